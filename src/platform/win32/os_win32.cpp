// The Windows set of backends.

#include <utility>

#include "platform/os.h"
#include "platform/win32/callback_channel_win32.h"
#include "platform/win32/clipboard_formats_win32.h"
#include "platform/win32/compositor_win32.h"
#include "platform/win32/data_protection_win32.h"
#include "platform/win32/input_synthesis_win32.h"
#include "platform/win32/instance_lock_win32.h"
#include "platform/win32/keyboard_hook_win32.h"
#include "platform/win32/native_renderer_win32.h"
#include "platform/win32/process_replacement_win32.h"
#include "platform/win32/quit_signals_win32.h"
#include "platform/win32/selection_reader_win32.h"
#include "platform/win32/shell_registration_win32.h"
#include "platform/win32/top_level_windows_win32.h"

namespace dorvella::platform {

// Typing on Windows needs no pause between steps: SendInput carries the characters themselves.
// The selection reader waits for its UI Automation thread through `step_wait`, the clipboard's
// formats between two attempts to open it.
Os system_os(StepWait step_wait) {
    Os os;
    os.instance_lock = std::make_shared<NamedMutexInstanceLock>();
    os.callback_channel = std::make_shared<NamedPipeCallbackChannel>();
    os.top_level_windows = std::make_shared<Win32TopLevelWindows>();
    os.data_protection = std::make_shared<DpapiDataProtection>();
    os.native_renderer = std::make_shared<D2dNativeRenderer>();
    os.compositor = std::make_shared<DwmCompositor>();
    os.input_synthesis = std::make_shared<Win32InputSynthesis>();
    os.keyboard_hook = std::make_shared<Win32KeyboardHook>();
    os.key_state = std::make_shared<Win32KeyState>();
    os.process_replacement = std::make_shared<CreateProcessReplacement>();
    os.shell_registration = std::make_shared<RegistryShellRegistration>();
    os.quit_signals = std::make_shared<Win32QuitSignals>();
    os.clipboard_formats = std::make_shared<Win32ClipboardFormats>(step_wait);
    os.selection_reader = std::make_shared<Win32SelectionReader>(std::move(step_wait));
    return os;
}

}  // namespace dorvella::platform
