#pragma once

// Typing through the desktop's portal (org.freedesktop.portal.RemoteDesktop's keyboard on the
// session bus: GNOME and KDE Plasma on Wayland), for Wayland-native windows where the
// compositor offers no virtual keyboard. It stands in front of the session's own typing: what
// that types (X11 windows through XTest, Wayland windows through a virtual keyboard) goes
// there; what it cannot type (error 50, not supported) goes through the portal, one keysym
// press and release per character.
//
// The portal's session is made on the first such typing: CreateSession, SelectDevices (the
// keyboard), Start, where the desktop asks the user once; the restore token it gives (portal
// version 2 and later) lets a later session of this run start without asking again. A refusal
// stands for the rest of the run: typing then fails with error 50 as without a portal, and the
// caller leaves the text on the clipboard. Every D-Bus call is asynchronous; the waits for the
// portal's answers go through the waiter, which keeps the event loop serving.

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

#include "platform/input_synthesis.h"
#include "platform_integration/injection_waiter.h"

namespace dorvella {

class PortalKeyboard final : public QObject, public platform::InputSynthesis {
    Q_OBJECT

public:
    // How long the first typing waits for the portal's session, the user's answer to the
    // desktop's question included.
    static constexpr std::chrono::seconds SESSION_TIMEOUT{120};
    // How long the typed keys' calls may take to be answered.
    static constexpr std::chrono::seconds KEYS_TIMEOUT{10};
    // How long the first typing waits to learn whether there is a portal keyboard at all.
    static constexpr std::chrono::seconds PROBE_TIMEOUT{5};

    PortalKeyboard(std::shared_ptr<platform::InputSynthesis> session_typing,
                   std::shared_ptr<InjectionWaiter> waiter, QObject* parent = nullptr);
    ~PortalKeyboard() override;

    // Asks the portal whether it offers a keyboard; offer_known() follows.
    void probe();
    // The portal offers a keyboard (and the user has not refused it in this run).
    bool offered() const;

    platform::Result<std::size_t> send_input(std::span<const platform::KeyEvent> events) override;
    void keybd_event(std::uint16_t virtual_key, std::uint16_t scan, std::uint32_t flags) override;
    unsigned map_virtual_key(unsigned virtual_key) override;
    bool types_in_one_batch(std::span<const platform::KeyEvent> events) override;
    bool available() override;
    void restore_keyboard() override;
    platform::TypingReach reach() override;

signals:
    // Whether the portal offers a keyboard is known, or has changed (the user refused it).
    void offer_known();

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

}  // namespace dorvella
