// The Linux set of backends: POSIX for files, locks, sockets and secrets; X11 for the desktop,
// all X11 backends over one shared connection. In a Wayland session (chosen once, here, from
// $WAYLAND_DISPLAY) the program's own windows still run through XWayland and keep the X11
// backends, and typing reaches Wayland-native windows through the wayland/ backend.

#include "platform/os.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/posix/callback_channel_posix.h"
#include "platform/posix/data_protection_posix.h"
#include "platform/posix/input_method_fcitx.h"
#include "platform/posix/input_method_ibus.h"
#include "platform/posix/input_synthesis_input_method.h"
#include "platform/posix/instance_lock_posix.h"
#include "platform/posix/native_renderer_posix.h"
#include "platform/posix/process_replacement_posix.h"
#include "platform/posix/quit_signals_posix.h"
#include "platform/posix/secret_storage_linux.h"
#include "platform/posix/shell_registration_posix.h"
#include "platform/wayland/input_synthesis_wayland.h"
#include "platform/wayland/virtual_keyboard_wayland.h"
#include "platform/x11/compositor_x11.h"
#include "platform/x11/input_synthesis_x11.h"
#include "platform/x11/keyboard_hook_x11.h"
#include "platform/x11/selection_reader_x11.h"
#include "platform/x11/top_level_windows_x11.h"

namespace dorvella::platform {

namespace {

bool wayland_session() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display != nullptr && *display != '\0';
}

}  // namespace

Os system_os(StepWait step_wait) {
    auto x = std::make_shared<XConnection>();
    Os os;
    os.instance_lock = std::make_shared<FlockInstanceLock>();
    os.callback_channel = std::make_shared<UnixCallbackChannel>();
    os.top_level_windows = std::make_shared<X11TopLevelWindows>(x);
    // The key file's path is fixed here, from the user's data folder (so XDG_DATA_HOME set
    // beforehand moves it); the key is read, or created, by the first call that needs it.
    os.data_protection = std::make_shared<SodiumDataProtection>(
        default_key_file().value_or(std::filesystem::path{}));
    // Whether a Secret Service answers is asked by the first call, on a worker thread.
    os.secret_storage = std::make_shared<SecretServiceStorage>();
    os.native_renderer = std::make_shared<NoNativeRenderer>();
    os.compositor = std::make_shared<X11Compositor>(x);
    // Typed past an input method that composes: fcitx5's Pinyin is switched off for the keys;
    // with an IBus engine composing the answer is pasted.
    os.input_synthesis = std::make_shared<InputMethodPassingSynthesis>(
        std::make_shared<X11InputSynthesis>(x, step_wait),
        std::vector<std::shared_ptr<InputMethodSwitch>>{std::make_shared<FcitxInputMethod>(),
                                                        std::make_shared<IbusInputMethod>()},
        step_wait);
    os.selection_reader = std::make_shared<X11SelectionReader>(step_wait);
    if (wayland_session()) {
        os.input_synthesis = std::make_shared<WaylandInputSynthesis>(
            os.input_synthesis, os.top_level_windows,
            std::make_shared<wayland::VirtualKeyboard>(std::move(step_wait)));
    }
    os.keyboard_hook = std::make_shared<X11KeyboardHook>(x);
    os.key_state = std::make_shared<X11KeyState>(x);
    os.process_replacement = std::make_shared<ExecProcessReplacement>();
    os.shell_registration = std::make_shared<XdgShellRegistration>();
    os.quit_signals = std::make_shared<SelfPipeQuitSignals>();
    return os;
}

}  // namespace dorvella::platform
