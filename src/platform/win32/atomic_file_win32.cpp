#include "platform/atomic_file.h"

#include <windows.h>

#include <atomic>
#include <string>

namespace dorvella::platform {

namespace {

std::string last_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer) {
        int len = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr,
                                      nullptr);
        text.resize(static_cast<std::size_t>(len));
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), text.data(), len, nullptr,
                            nullptr);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
    }
    if (buffer) {
        LocalFree(buffer);
    }
    if (text.empty()) {
        text = "error " + std::to_string(code);
    }
    return text;
}

AtomicWriteResult failure(const std::string& what, DWORD code) {
    return AtomicWriteResult{false, what + ": " + last_error_text(code)};
}

}  // namespace

AtomicWriteResult write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                        unsigned /*new_file_mode*/) {
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    std::filesystem::path target = path;
    if (std::filesystem::is_symlink(path, ec)) {
        target = std::filesystem::canonical(path, ec);
        if (ec) {
            return AtomicWriteResult{false,
                                     "cannot resolve link " + path.string() + ": " + ec.message()};
        }
    }
    DWORD attributes = GetFileAttributesW(target.c_str());
    bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return AtomicWriteResult{false, target.string() + " is not a regular file"};
    }

    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) {
        dir = ".";
    }
    std::wstring temp_name = L"." + target.filename().wstring() + L".tmp-" +
                             std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(counter.fetch_add(1));
    std::filesystem::path temp = dir / temp_name;

    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return failure("cannot create a temporary file in " + dir.string(), GetLastError());
    }
    auto abandon = [&](const std::string& what) {
        DWORD code = GetLastError();
        CloseHandle(file);
        DeleteFileW(temp.c_str());
        return failure(what, code);
    };
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file, p, chunk, &written, nullptr)) {
            return abandon("cannot write " + temp.string());
        }
        p += written;
        left -= written;
    }
    if (!FlushFileBuffers(file)) {
        return abandon("cannot flush " + temp.string());
    }
    CloseHandle(file);

    // ReplaceFileW keeps the old file's attributes and security descriptor.
    BOOL replaced = FALSE;
    if (exists) {
        replaced = ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                                REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    }
    if (!replaced && !MoveFileExW(temp.c_str(), target.c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD code = GetLastError();
        DeleteFileW(temp.c_str());
        return failure("cannot replace " + target.string(), code);
    }
    return AtomicWriteResult{true, {}};
}

}  // namespace dorvella::platform
