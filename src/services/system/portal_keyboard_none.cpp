#include "services/system/portal_keyboard.h"

// No desktop portal here (Windows): typing is the session's own.

namespace dorvella {

struct PortalKeyboard::Private {
    std::shared_ptr<platform::InputSynthesis> session_typing;
};

PortalKeyboard::PortalKeyboard(std::shared_ptr<platform::InputSynthesis> session_typing,
                               std::shared_ptr<InjectionWaiter>, QObject* parent)
    : QObject(parent), d_(std::make_unique<Private>(Private{std::move(session_typing)})) {}

PortalKeyboard::~PortalKeyboard() = default;

void PortalKeyboard::probe() {
    emit offer_known();
}

bool PortalKeyboard::offered() const {
    return false;
}

platform::Result<std::size_t> PortalKeyboard::send_input(
    std::span<const platform::KeyEvent> events) {
    return d_->session_typing->send_input(events);
}

void PortalKeyboard::keybd_event(std::uint16_t virtual_key, std::uint16_t scan,
                                 std::uint32_t flags) {
    d_->session_typing->keybd_event(virtual_key, scan, flags);
}

unsigned PortalKeyboard::map_virtual_key(unsigned virtual_key) {
    return d_->session_typing->map_virtual_key(virtual_key);
}

bool PortalKeyboard::types_in_one_batch(std::span<const platform::KeyEvent> events) {
    return d_->session_typing->types_in_one_batch(events);
}

bool PortalKeyboard::available() {
    return d_->session_typing->available();
}

void PortalKeyboard::restore_keyboard() {
    d_->session_typing->restore_keyboard();
}

platform::TypingReach PortalKeyboard::reach() {
    return d_->session_typing->reach();
}

}  // namespace dorvella
