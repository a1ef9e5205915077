#pragma once

// The OS aggregate for tests: every facility a scripted, recording fake, reachable both as the
// platform::Os that components are given and by its fake type for scripting and inspection.
//
//     testing::FakeOs fakes;
//     fakes.windows->front_error = platform::OsError{5, "SetForegroundWindow", "denied"};
//     SingleInstanceManager manager("Dorvella", InstanceBackends::of(fakes.os()));

#include <memory>

#include "fake_compositor.h"
#include "fake_data_protection.h"
#include "fake_input_synthesis.h"
#include "fake_instance_backends.h"
#include "fake_keyboard.h"
#include "fake_native_renderer.h"
#include "fake_process_replacement.h"
#include "fake_quit_signals.h"
#include "fake_secret_storage.h"
#include "fake_selection_reader.h"
#include "fake_shell_registration.h"
#include "platform/os.h"

namespace dorvella::testing {

struct FakeOs {
    std::shared_ptr<FakeInstanceLock> lock =
        std::make_shared<FakeInstanceLock>(platform::LockState::Created);
    std::shared_ptr<FakeCallbackChannel> channel = std::make_shared<FakeCallbackChannel>();
    std::shared_ptr<FakeTopLevelWindows> windows =
        std::make_shared<FakeTopLevelWindows>(std::vector<FakeWindow>{});
    std::shared_ptr<FakeDataProtection> protection = std::make_shared<FakeDataProtection>();
    // A keyring that answers; the aggregate carries it only when `with_keyring` is set (most
    // tests stand for a system without one, where keys stay in the settings file).
    std::shared_ptr<FakeSecretStorage> keyring = std::make_shared<FakeSecretStorage>();
    bool with_keyring = false;
    std::shared_ptr<FakeNativeRenderer> renderer = std::make_shared<FakeNativeRenderer>();
    std::shared_ptr<FakeCompositor> compositor = std::make_shared<FakeCompositor>();
    std::shared_ptr<FakeInputSynthesis> input = std::make_shared<FakeInputSynthesis>();
    std::shared_ptr<FakeKeyboardHook> hook = std::make_shared<FakeKeyboardHook>();
    std::shared_ptr<FakeKeyState> key_state = std::make_shared<FakeKeyState>();
    std::shared_ptr<FakeProcessReplacement> replacement =
        std::make_shared<FakeProcessReplacement>();
    std::shared_ptr<FakeShellRegistration> shell = std::make_shared<FakeShellRegistration>();
    std::shared_ptr<FakeQuitSignals> quit_signals = std::make_shared<FakeQuitSignals>();
    std::shared_ptr<FakeSelectionReader> selection = std::make_shared<FakeSelectionReader>();

    // The aggregate over the fakes as they are now (replace a member before calling it to
    // script another answer).
    platform::Os os() const {
        platform::Os os;
        os.instance_lock = lock;
        os.callback_channel = channel;
        os.top_level_windows = windows;
        os.data_protection = protection;
        if (with_keyring) {
            os.secret_storage = keyring;
        }
        os.native_renderer = renderer;
        os.compositor = compositor;
        os.input_synthesis = input;
        os.keyboard_hook = hook;
        os.key_state = key_state;
        os.process_replacement = replacement;
        os.shell_registration = shell;
        os.quit_signals = quit_signals;
        os.selection_reader = selection;
        return os;
    }
};

}  // namespace dorvella::testing
