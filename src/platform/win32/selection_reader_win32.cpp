#include "platform/win32/selection_reader_win32.h"

#include <windows.h>

#include <oleauto.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/error_codes.h"
#include "platform/win32/ui_automation_win32.h"
#include "platform/win32/win32_error.h"

namespace dorvella::platform {

namespace {

using win32::uia::ComRef;
using Answer = Result<std::optional<std::string>>;

std::string hresult_text(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

OsError not_offered(const char* function, const std::string& message) {
    return OsError{ERROR_CODE_NOT_SUPPORTED, function, message};
}

OsError failed_call(const char* function, HRESULT result) {
    return not_offered(function, "UI Automation answered " + hresult_text(result));
}

// The selection of the focused element, when it belongs to the process of `foreground` and that
// window is still in front. Nothing when nothing is selected there; ERROR_CODE_NOT_SUPPORTED
// when UI Automation cannot tell (no TextPattern, a call refused), so the caller copies.
Answer read_focused_selection(win32::uia::IUIAutomation& automation, HWND foreground) {
    if (GetForegroundWindow() != foreground) {
        return std::optional<std::string>();  // the user has moved on: nothing to take
    }
    DWORD front_process = 0;
    if (GetWindowThreadProcessId(foreground, &front_process) == 0) {
        return OsError{ERROR_CODE_INVALID_WINDOW_HANDLE, "GetWindowThreadProcessId",
                       "The window in front is gone"};
    }

    ComRef<win32::uia::IUIAutomationElement> element;
    HRESULT result = automation.GetFocusedElement(element.put());
    if (FAILED(result) || !element) {
        return failed_call("IUIAutomation::GetFocusedElement", result);
    }
    VARIANT process;
    VariantInit(&process);
    result = element->GetCurrentPropertyValue(win32::uia::UIA_ProcessIdPropertyId, &process);
    const bool same_process = SUCCEEDED(result) && process.vt == VT_I4 &&
                              static_cast<DWORD>(process.lVal) == front_process;
    VariantClear(&process);
    if (!same_process) {
        // The focus UI Automation sees is not in the window in front: its text is not the
        // selection the user means. The window in front is asked by a copy instead.
        return not_offered("IUIAutomationElement::GetCurrentPropertyValue",
                           "The focused element is not in the window in front");
    }

    ComRef<IUnknown> pattern_object;
    result = element->GetCurrentPattern(win32::uia::UIA_TextPatternId, pattern_object.put());
    if (FAILED(result) || !pattern_object) {
        return not_offered("IUIAutomationElement::GetCurrentPattern",
                           "The focused element offers no TextPattern");
    }
    ComRef<win32::uia::IUIAutomationTextPattern> pattern;
    result = pattern_object->QueryInterface(win32::uia::IID_IUIAutomationTextPattern,
                                            reinterpret_cast<void**>(pattern.put()));
    if (FAILED(result) || !pattern) {
        return failed_call("QueryInterface(IUIAutomationTextPattern)", result);
    }
    ComRef<win32::uia::IUIAutomationTextRangeArray> ranges;
    result = pattern->GetSelection(ranges.put());
    if (FAILED(result) || !ranges) {
        return failed_call("IUIAutomationTextPattern::GetSelection", result);
    }
    int count = 0;
    result = ranges->get_Length(&count);
    if (FAILED(result)) {
        return failed_call("IUIAutomationTextRangeArray::get_Length", result);
    }
    if (count <= 0) {
        return std::optional<std::string>();
    }
    // The first range: the one selection of an ordinary text field (a control with several
    // gives its primary one first).
    ComRef<win32::uia::IUIAutomationTextRange> range;
    result = ranges->GetElement(0, range.put());
    if (FAILED(result) || !range) {
        return failed_call("IUIAutomationTextRangeArray::GetElement", result);
    }
    BSTR text = nullptr;
    result = range->GetText(-1, &text);
    if (FAILED(result)) {
        return failed_call("IUIAutomationTextRange::GetText", result);
    }
    std::wstring wide = text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring();
    SysFreeString(text);
    if (wide.empty()) {
        return std::optional<std::string>();  // an empty range: the caret, nothing selected
    }
    return std::optional<std::string>(win32::to_utf8(wide));
}

}  // namespace

// One thread that owns the UI Automation client. A read hands it the window in front and waits
// for its answer until the read's time-out; an answer that comes later is dropped, and until it
// has come the thread is busy and further reads are refused at once.
struct Win32SelectionReader::Worker {
    std::mutex mutex;
    std::condition_variable wake;      // a request or the end, for the thread
    std::condition_variable answered;  // an answer, for a read that blocks
    bool stopping = false;
    bool busy = false;         // a request handed over and not answered yet
    bool unavailable = false;  // UI Automation could not be created on this system
    std::string unavailable_reason;
    unsigned long long generation = 0;
    std::optional<HWND> request;
    std::optional<std::pair<unsigned long long, Answer>> answer;
    std::thread thread;

    void run() {
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ComRef<win32::uia::IUIAutomation> automation;
        const HRESULT created = CoCreateInstance(
            win32::uia::CLSID_CUIAutomation, nullptr, CLSCTX_INPROC_SERVER,
            win32::uia::IID_IUIAutomation, reinterpret_cast<void**>(automation.put()));
        std::unique_lock lock(mutex);
        if (FAILED(created) || !automation) {
            unavailable = true;
            unavailable_reason =
                "CoCreateInstance(CUIAutomation) answered " + hresult_text(created);
        }
        for (;;) {
            wake.wait(lock, [&] { return stopping || request.has_value(); });
            if (stopping) {
                break;
            }
            const HWND window = *std::exchange(request, std::nullopt);
            const unsigned long long asked = generation;
            Answer result = unavailable
                                ? Answer(not_offered("CoCreateInstance", unavailable_reason))
                                : Answer(std::optional<std::string>());
            if (!unavailable) {
                lock.unlock();
                result = read_focused_selection(*automation.get(), window);
                lock.lock();
            }
            busy = false;
            answer.emplace(asked, std::move(result));
            answered.notify_all();
        }
        lock.unlock();
        automation.reset();
        if (SUCCEEDED(com)) {
            CoUninitialize();
        }
    }
};

Win32SelectionReader::Win32SelectionReader(StepWait step_wait)
    : step_wait_(std::move(step_wait)), worker_(std::make_unique<Worker>()) {}

Win32SelectionReader::~Win32SelectionReader() {
    {
        std::lock_guard lock(worker_->mutex);
        worker_->stopping = true;
    }
    worker_->wake.notify_all();
    if (worker_->thread.joinable()) {
        worker_->thread.join();
    }
}

Result<std::optional<std::string>> Win32SelectionReader::read(WindowId foreground,
                                                              std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (foreground == 0) {
        return std::optional<std::string>();
    }
    Worker& worker = *worker_;
    unsigned long long asked = 0;
    {
        std::lock_guard lock(worker.mutex);
        if (worker.unavailable) {
            return not_offered("CoCreateInstance", worker.unavailable_reason);
        }
        if (worker.busy) {
            return OsError{ERROR_CODE_SEM_TIMEOUT, "IUIAutomation",
                           "An earlier reading of the selection is still unanswered"};
        }
        if (!worker.thread.joinable()) {
            worker.thread = std::thread([&worker] { worker.run(); });
        }
        asked = ++worker.generation;
        worker.busy = true;
        worker.answer.reset();
        worker.request = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(foreground));
    }
    worker.wake.notify_all();

    const auto take = [&]() -> std::optional<Answer> {
        if (worker.answer && worker.answer->first == asked) {
            Answer result = std::move(worker.answer->second);
            worker.answer.reset();
            return result;
        }
        return std::nullopt;
    };
    for (;;) {
        {
            std::unique_lock lock(worker.mutex);
            if (!step_wait_) {
                worker.answered.wait_until(
                    lock, deadline, [&] { return worker.answer && worker.answer->first == asked; });
            }
            if (std::optional<Answer> result = take()) {
                return std::move(*result);
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                break;
            }
        }
        step_wait_(STEP);
    }
    return OsError{ERROR_CODE_SEM_TIMEOUT, "IUIAutomation",
                   "The application in front did not answer in time"};
}

Result<std::uint32_t> Win32SelectionReader::clipboard_sequence() {
    const DWORD sequence = GetClipboardSequenceNumber();
    if (sequence == 0) {
        return OsError{ERROR_CODE_ACCESS_DENIED, "GetClipboardSequenceNumber",
                       "This process may not use the clipboard"};
    }
    return static_cast<std::uint32_t>(sequence);
}

}  // namespace dorvella::platform
