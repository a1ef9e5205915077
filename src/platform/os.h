#pragma once

// Every OS facility of the program, built once. The program's entry point asks for the system
// set (system_os()) and hands each component the facilities it needs by reference; no
// component builds a system backend itself. Tests build the same aggregate from scripted fakes
// (tests/support/fake_os).
//
// The backends are chosen by folder at link time: win32/ on Windows, posix/ and x11/ on Linux,
// where the X11 backends share one connection to the display.
//
// Members are shared so that a facility can outlive the aggregate where a thread needs it (the
// callback server runs on a detached thread that holds on to its channel).

#include <chrono>
#include <functional>
#include <memory>

#include "platform/callback_channel.h"
#include "platform/clipboard_formats.h"
#include "platform/compositor.h"
#include "platform/data_protection.h"
#include "platform/input_synthesis.h"
#include "platform/instance_lock.h"
#include "platform/keyboard_hook.h"
#include "platform/native_renderer.h"
#include "platform/process_replacement.h"
#include "platform/quit_signals.h"
#include "platform/secret_storage.h"
#include "platform/selection_reader.h"
#include "platform/shell_registration.h"
#include "platform/top_level_windows.h"

namespace dorvella::platform {

struct Os {
    std::shared_ptr<InstanceLock> instance_lock;
    std::shared_ptr<CallbackChannel> callback_channel;
    std::shared_ptr<TopLevelWindows> top_level_windows;
    std::shared_ptr<DataProtection> data_protection;
    // The desktop's keyring where the platform has one (Linux: the Secret Service, which may
    // or may not answer in a given session); null where it has none (Windows).
    std::shared_ptr<SecretStorage> secret_storage;
    std::shared_ptr<NativeRenderer> native_renderer;
    std::shared_ptr<Compositor> compositor;
    std::shared_ptr<InputSynthesis> input_synthesis;
    std::shared_ptr<KeyboardHook> keyboard_hook;
    std::shared_ptr<KeyState> key_state;
    std::shared_ptr<ProcessReplacement> process_replacement;
    std::shared_ptr<ShellRegistration> shell_registration;
    std::shared_ptr<QuitSignals> quit_signals;
    std::shared_ptr<SelectionReader> selection_reader;
    // Every clipboard format as bytes where Qt's clipboard does not keep them all (Windows);
    // null where it does (Linux).
    std::shared_ptr<ClipboardFormats> clipboard_formats;
};

// How a backend waits between two steps that must be apart in time (typing on Linux pauses
// before it remaps a key the target may not have read yet). The program passes a wait that
// keeps its event loop serving, because typing runs on the main thread; empty: a plain sleep,
// for tools and tests without an event loop.
using StepWait = std::function<void(std::chrono::milliseconds)>;

// The backends of this OS. Opens nothing yet: each facility reaches the OS on first use (on
// Linux the X connection is opened by the first call that needs the display).
Os system_os(StepWait step_wait = {});

}  // namespace dorvella::platform
