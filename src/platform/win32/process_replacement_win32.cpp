/*
 * Runs another program in place of this one as far as Windows allows: it starts a child process,
 * waits for it to end and returns its exit code.
 */
#include "platform/win32/process_replacement_win32.h"

#include "platform/win32/unique_handle.h"
#include "platform/win32/win32_error.h"

namespace dorvella::platform {

namespace win32 {

std::wstring quote_argument(const std::wstring& arg) {
    // An empty argument needs quotes too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    // Backslashes are counted and written once the next character is known. In a\"b the one before
    // the quote becomes 1 * 2 + 1 = 3.
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // The closing quote follows: the backslashes before it are doubled too.
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

}  // namespace win32

Result<int> CreateProcessReplacement::replace_with(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args) {
    const std::wstring path = program.wstring();
    // The program's path comes first, as its argv[0]. CreateProcessW may write to this buffer, so
    // it must be a modifiable string.
    std::wstring command_line = win32::quote_argument(path);
    for (const std::string& arg : args) {
        command_line += L' ';
        command_line += win32::quote_argument(win32::to_wide(arg));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // No handles are inherited: the program opens what it needs, the instance mutex included.
    if (!CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
        return win32::last_error("CreateProcessW", GetLastError());
    }
    win32::UniqueHandle process(info.hProcess);
    win32::UniqueHandle thread(info.hThread);
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
        return win32::last_error("WaitForSingleObject", GetLastError());
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) {
        return win32::last_error("GetExitCodeProcess", GetLastError());
    }
    // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
    return static_cast<int>(code);
}

}  // namespace dorvella::platform
