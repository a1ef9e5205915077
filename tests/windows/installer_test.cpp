// The Windows installer under Wine, in the fresh prefix of its own run, as a user runs it:
//
//   an older version installed silently (/S, with start at login): the files of the program
//   folder, the Start-menu shortcut, the uninstall entry, the zondrel: handler and the Run
//   value, all of the current user; the program started from the shortcut's target is an
//   installed one (settings in %APPDATA%\Dorvella, logs in %LOCALAPPDATA%\Dorvella\log, nothing
//   written beside it) and rewrites the same Run value; a zondrel: URL reaches it through the
//   handler the installer wrote;
//   the current version installed over it while it runs: the program is asked to quit, the
//   entry carries the new version (the programs' own), the user's settings are kept;
//   a silent uninstall: none of the installer's files, shortcuts or registry values remain, the
//   user's settings do;
//   a second installation into a folder of the user's choice with a desktop shortcut, then a
//   silent uninstall with "Remove my settings": the settings and logs go too;
//   the installer's and the uninstaller's pages, clicked through as a person does.
//
// run_under_wine.sh --installer gives the installers and the program folder they were built from
// in DORVELLA_INSTALLER, DORVELLA_OLDER_INSTALLER (DORVELLA_OLDER_VERSION) and
// DORVELLA_PROGRAM_DIR. With DORVELLA_SCREENSHOT_DIR set, the pages are saved there.

#include <windows.h>
// After windows.h, whose types they use.
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "local_chat_server.h"
#include "platform/win32/win32_error.h"
#include "program_test_support.h"
#include "temp_dir/temp_dir.h"
#include "win32_test_support.h"

namespace dorvella::testing {
namespace {

namespace fs = std::filesystem;

const std::wstring UNINSTALL_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Dorvella Tool";
const std::wstring RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring URL_KEY = L"Software\\Classes\\zondrel";

std::string utf8(const std::wstring& text) {
    return platform::win32::to_utf8(text);
}

// A value of HKEY_CURRENT_USER: a string (REG_SZ) or a number (REG_DWORD); nothing when absent.
std::optional<std::wstring> reg_string(const std::wstring& key, const wchar_t* name) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(),
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.resize(wcslen(value.c_str()));
    return value;
}

std::optional<DWORD> reg_dword(const std::wstring& key, const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

bool reg_key_exists(const std::wstring& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(handle);
    return true;
}

fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    fs::path result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) {
        result = path;
    }
    CoTaskMemFree(path);
    return result;
}

// The target of a shortcut (.lnk), read through the shell's IShellLink; empty when it cannot
// be read.
fs::path shortcut_target(const fs::path& link) {
    fs::path target;
    IShellLinkW* shell_link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&shell_link)))) {
        return target;
    }
    IPersistFile* file = nullptr;
    if (SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        if (SUCCEEDED(file->Load(link.c_str(), STGM_READ))) {
            wchar_t path[MAX_PATH] = {};
            if (SUCCEEDED(shell_link->GetPath(path, MAX_PATH, nullptr, 0))) {
                target = path;
            }
        }
        file->Release();
    }
    shell_link->Release();
    return target;
}

// The ProductVersion of a program's version resource.
std::wstring product_version(const fs::path& program) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
    if (size == 0) {
        return L"";
    }
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(program.c_str(), 0, size, data.data())) {
        return L"";
    }
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                        reinterpret_cast<void**>(&value), &length)) {
        return L"";
    }
    return std::wstring(value, length > 0 ? length - 1 : 0);
}

// Every file of a folder, relative to it.
std::vector<fs::path> files_of(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
        if (entry.is_regular_file(ec)) {
            files.push_back(fs::relative(entry.path(), dir));
        }
    }
    return files;
}

// The text of every log file in a folder and below.
std::string logs_in(const fs::path& dir) {
    std::string text;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        return text;
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
        if (entry.is_regular_file(ec)) {
            text += read_file(entry.path());
        }
    }
    return text;
}

class Installer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    static void TearDownTestSuite() { CoUninitialize(); }

    void SetUp() override {
        installer_ = environment(L"DORVELLA_INSTALLER");
        older_installer_ = environment(L"DORVELLA_OLDER_INSTALLER");
        older_version_ = environment(L"DORVELLA_OLDER_VERSION");
        program_dir_ = environment(L"DORVELLA_PROGRAM_DIR");
        ASSERT_TRUE(fs::exists(installer_)) << "DORVELLA_INSTALLER: " << installer_;
        ASSERT_TRUE(fs::exists(older_installer_)) << "DORVELLA_OLDER_INSTALLER";
        ASSERT_FALSE(older_version_.empty()) << "DORVELLA_OLDER_VERSION";
        ASSERT_TRUE(fs::exists(program_dir_ / "dorvella.exe")) << "DORVELLA_PROGRAM_DIR";
        appdata_ = environment(L"APPDATA");
        local_ = environment(L"LOCALAPPDATA");
        ASSERT_FALSE(appdata_.empty());
        ASSERT_FALSE(local_.empty());
        default_dir_ = local_ / "Programs" / "Dorvella Tool";
        start_menu_link_ = known_folder(FOLDERID_Programs) / "Dorvella Tool.lnk";
        desktop_link_ = known_folder(FOLDERID_Desktop) / "Dorvella Tool.lnk";
        ASSERT_TRUE(chat_.listening());
    }

    fs::path settings_dir() const { return appdata_ / "Dorvella"; }
    fs::path log_dir() const { return local_ / "Dorvella" / "log"; }
    std::string user_logs() const { return logs_in(log_dir()); }

    // Runs an installer or uninstaller with `arguments` to its end; its exit code.
    static std::optional<DWORD> run(const fs::path& program, const std::wstring& arguments) {
        ChildProcess process = ChildProcess::start(L"\"" + program.wstring() + L"\" " + arguments);
        EXPECT_TRUE(process.started()) << utf8(program.wstring());
        return process.wait(120000);
    }

    // The uninstaller copies itself into the temporary folder and ends at once; the copy
    // removes the installation. Waits (60 s at most) until the uninstall entry and the folder
    // are gone.
    bool uninstall(const fs::path& dir, const std::wstring& arguments) {
        EXPECT_EQ(run(dir / "uninstall.exe", arguments), std::optional<DWORD>(0));
        return pump_until(
            [&] {
                std::error_code ec;
                return !reg_key_exists(UNINSTALL_KEY) && !fs::exists(dir / "dorvella.exe", ec) &&
                       !fs::exists(dir / "uninstall.exe", ec);
            },
            60000);
    }

    // Settings of the user's own, for the local chat server, with a key.
    void write_user_settings(const std::string& extra) const {
        fs::create_directories(settings_dir());
        write_file(settings_dir() / "settings.toml",
                   "[ai_services]\nai_gateway_url = \"" + chat_.base_url() + "/v1\"\n" +
                       "ai_gateway_api_key = \"cfg-installed-key-0815\"\n" + "[auth]\n" +
                       "frontend_url = \"" + chat_.base_url() + "\"\n" +
                       "[hotkeys]\nshow_floating_window = \"ctrl+alt+o\"\n" + extra);
    }

    // What an installation in `dir` writes, all there.
    void expect_installed(const fs::path& dir, const std::wstring& version) {
        const std::vector<fs::path> files = files_of(program_dir_);
        ASSERT_FALSE(files.empty());
        for (const fs::path& file : files) {
            std::error_code ec;
            EXPECT_TRUE(fs::exists(dir / file, ec)) << file;
            EXPECT_EQ(fs::file_size(dir / file, ec), fs::file_size(program_dir_ / file, ec))
                << file;
        }
        EXPECT_TRUE(fs::exists(dir / "uninstall.exe"));

        const std::wstring exe = (dir / "dorvella.exe").wstring();
        const std::wstring uninstaller = L"\"" + (dir / "uninstall.exe").wstring() + L"\"";
        EXPECT_EQ(reg_string(UNINSTALL_KEY, L"DisplayName"), L"Dorvella Tool");
        EXPECT_EQ(reg_string(UNINSTALL_KEY, L"DisplayVersion"), version);
        EXPECT_EQ(reg_string(UNINSTALL_KEY, L"Publisher"), L"Dorvella Tool developers");
        EXPECT_EQ(reg_string(UNINSTALL_KEY, L"DisplayIcon"), L"\"" + exe + L"\",0");
        EXPECT_EQ(reg_string(UNINSTALL_KEY, L"UninstallString"), uninstaller);
        EXPECT_EQ(reg_string(UNINSTALL_KEY, L"QuietUninstallString"), uninstaller + L" /S");
        const std::optional<DWORD> size = reg_dword(UNINSTALL_KEY, L"EstimatedSize");
        ASSERT_TRUE(size.has_value());
        // The folder's size in KB: the programs and Qt alone are more than 20 MB.
        EXPECT_GT(*size, 20u * 1024u);
        EXPECT_LT(*size, 500u * 1024u);
        EXPECT_EQ(reg_dword(UNINSTALL_KEY, L"NoModify"), std::optional<DWORD>(1));
        EXPECT_EQ(reg_dword(UNINSTALL_KEY, L"NoRepair"), std::optional<DWORD>(1));

        EXPECT_EQ(reg_string(URL_KEY, nullptr), L"URL:Zondrel Protocol");
        EXPECT_EQ(reg_string(URL_KEY, L"URL Protocol"), L"");
        EXPECT_EQ(reg_string(URL_KEY + L"\\shell\\open\\command", nullptr),
                  L"\"" + exe + L"\" --url-callback \"%1\"");

        EXPECT_TRUE(fs::exists(start_menu_link_)) << start_menu_link_;
        expect_shortcut_target(start_menu_link_, exe);
    }

    static void expect_shortcut_target(const fs::path& link, const std::wstring& expected) {
        const std::wstring target = shortcut_target(link).wstring();
        std::wstring in_ansi = expected;
        for (wchar_t& c : in_ansi) {
            if (c > 0x7f) {
                c = L'?';
            }
        }
        if (running_under_wine() && target != expected && target == in_ansi) {
            note_wine_difference(
                "a shortcut keeps its target's path in the ANSI code page only: the test reads "
                "'?' for each character outside it");
            return;
        }
        EXPECT_EQ(utf8(target), utf8(expected));
    }

    // None of what the installer wrote remains; the folder itself only when it is not empty
    // (`user_files`: the user's own files left in it).
    void expect_uninstalled(const fs::path& dir, bool user_files = false) {
        std::error_code ec;
        for (const fs::path& file : files_of(program_dir_)) {
            EXPECT_FALSE(fs::exists(dir / file, ec)) << file;
        }
        EXPECT_FALSE(fs::exists(dir / "uninstall.exe", ec));
        EXPECT_EQ(fs::exists(dir, ec), user_files) << dir;
        EXPECT_FALSE(fs::exists(start_menu_link_, ec));
        EXPECT_FALSE(fs::exists(desktop_link_, ec));
        EXPECT_FALSE(reg_key_exists(UNINSTALL_KEY));
        EXPECT_FALSE(reg_key_exists(URL_KEY));
        EXPECT_EQ(reg_string(RUN_KEY, L"Dorvella Tool"), std::nullopt);
    }

    fs::path installer_;
    fs::path older_installer_;
    std::wstring older_version_;
    fs::path program_dir_;
    fs::path appdata_;
    fs::path local_;
    fs::path default_dir_;
    fs::path start_menu_link_;
    fs::path desktop_link_;
    LocalChatServer chat_;
};

TEST_F(Installer, SilentInstallUpgradeOverTheRunningProgramAndUninstall) {
    // --- an older version, with start at login ---
    ASSERT_EQ(run(older_installer_, L"/S /AUTOSTART"), std::optional<DWORD>(0));
    expect_installed(default_dir_, older_version_);
    const std::wstring exe = (default_dir_ / "dorvella.exe").wstring();
    EXPECT_EQ(reg_string(RUN_KEY, L"Dorvella Tool"), L"\"" + exe + L"\"");
    EXPECT_FALSE(fs::exists(desktop_link_));

    // --- the program, started from the Start-menu shortcut's target ---
    write_user_settings("[system]\nauto_start = true\n");
    const fs::path target = shortcut_target(start_menu_link_);
    ASSERT_FALSE(target.empty());
    std::optional<ChildProcess> program = ChildProcess::start(L"\"" + target.wstring() + L"\"");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(pump_until(
        [&] { return user_logs().find("Dorvella Tool started") != std::string::npos; }, 60000))
        << user_logs() << describe_windows();
    std::string logs = user_logs();
    // The log file is JSON: its backslashes are escaped.
    std::string folder = utf8(settings_dir().wstring());
    for (std::size_t at = folder.find('\\'); at != std::string::npos;
         at = folder.find('\\', at + 2)) {
        folder.insert(at, 1, '\\');
    }
    EXPECT_NE(logs.find("Using the user's settings folder " + folder), std::string::npos) << logs;
    EXPECT_NE(logs.find("the program is installed in"), std::string::npos) << logs;
    EXPECT_NE(logs.find("URL scheme is declared by the installed"), std::string::npos) << logs;
    EXPECT_FALSE(fs::exists(default_dir_ / "log"));
    EXPECT_FALSE(fs::exists(default_dir_ / "settings.toml"));
    // The setting's Run value is the one the installer wrote.
    EXPECT_EQ(reg_string(RUN_KEY, L"Dorvella Tool"), L"\"" + exe + L"\"");

    // --- a zondrel: URL, through the handler the installer registered ---
    if (running_under_wine()) {
        // As in the program run: Wine's HKEY_CLASSES_ROOT lacks the per-user classes.
        note_wine_difference(
            "HKEY_CLASSES_ROOT lacks the per-user classes: the installer's zondrel: "
            "registration is copied into the machine's classes before the URL is opened");
        HKEY machine = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, URL_KEY.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &machine, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegCopyTreeW(HKEY_CURRENT_USER, URL_KEY.c_str(), machine), ERROR_SUCCESS);
        RegCloseKey(machine);
    }
    const auto opened = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open",
                      L"zondrel://auth/callback?api_key=sk-handler-1234&username=installed-user",
                      nullptr, nullptr, SW_SHOWNORMAL));
    EXPECT_GT(opened, 32);
    EXPECT_TRUE(pump_until(
        [&] {
            return user_logs().find(
                       "Processing authentication callback for user: installed-user") !=
                   std::string::npos;
        },
        30000))
        << user_logs();

    // --- the current version over the running program ---
    const std::string settings_before = read_file(settings_dir() / "settings.toml");
    ASSERT_NE(settings_before.find("show_floating_window = \"ctrl+alt+o\""), std::string::npos);
    const std::size_t logs_before = user_logs().size();
    ASSERT_EQ(run(installer_, L"/S"), std::optional<DWORD>(0));
    EXPECT_EQ(program->wait(10000), std::optional<DWORD>(0)) << "the program still runs";
    EXPECT_NE(user_logs().find("Application shutdown complete", logs_before), std::string::npos);
    const std::wstring version = product_version(default_dir_ / "dorvella.exe");
    ASSERT_FALSE(version.empty());
    EXPECT_NE(version, older_version_);
    EXPECT_EQ(product_version(default_dir_ / "dorvella-app.exe"), version);
    expect_installed(default_dir_, version);
    // Start at login as it was: the box was preset from the Run value.
    EXPECT_EQ(reg_string(RUN_KEY, L"Dorvella Tool"), L"\"" + exe + L"\"");
    const std::string settings_after = read_file(settings_dir() / "settings.toml");
    EXPECT_NE(settings_after.find("show_floating_window = \"ctrl+alt+o\""), std::string::npos)
        << settings_after;
    EXPECT_NE(settings_after.find("cfg-installed-key-0815"), std::string::npos);

    // The upgraded program starts with those settings.
    program.emplace(ChildProcess::start(L"\"" + exe + L"\""));
    ASSERT_TRUE(pump_until(
        [&] { return user_logs().find("Dorvella Tool started", logs_before) != std::string::npos; },
        60000))
        << user_logs().substr(logs_before);

    // --- a silent uninstall, while it runs ---
    ASSERT_TRUE(uninstall(default_dir_, L"/S"));
    EXPECT_EQ(program->wait(10000), std::optional<DWORD>(0)) << "the program still runs";
    expect_uninstalled(default_dir_);
    EXPECT_TRUE(fs::exists(settings_dir() / "settings.toml"));
    EXPECT_EQ(read_file(settings_dir() / "settings.toml"), settings_after);
    EXPECT_TRUE(fs::exists(log_dir()));
}

TEST_F(Installer, ChosenFolderDesktopShortcutAndRemoveMySettings) {
    // A folder of the user's choice (/D=, the directory page's field), with a name outside the
    // ANSI code page.
    ScratchDir scratch;
    const fs::path dir = scratch.path() / L"Dorvella 工具";
    write_user_settings("");
    ASSERT_EQ(run(installer_, L"/S /DESKTOPSHORTCUT /D=" + dir.wstring()), std::optional<DWORD>(0));
    expect_installed(dir, product_version(dir / "dorvella.exe"));
    EXPECT_TRUE(fs::exists(desktop_link_));
    expect_shortcut_target(desktop_link_, (dir / "dorvella.exe").wstring());
    EXPECT_EQ(reg_string(RUN_KEY, L"Dorvella Tool"), std::nullopt);

    // A file of the user's own in the folder stays, and so does the folder with it.
    write_file(dir / "notes.txt", "mine\n");
    ASSERT_TRUE(uninstall(dir, L"/S /REMOVESETTINGS"));
    EXPECT_EQ(read_file(dir / "notes.txt"), "mine\n");
    expect_uninstalled(dir, true);
    EXPECT_FALSE(fs::exists(dir / "platforms"));
    EXPECT_FALSE(fs::exists(settings_dir()));
    EXPECT_FALSE(fs::exists(local_ / "Dorvella"));
}

// A control's text, asked of its window (WM_GETTEXT), as another program reads it.
std::wstring control_text(HWND control) {
    wchar_t text[512] = {};
    DWORD_PTR ignored = 0;
    if (control == nullptr ||
        SendMessageTimeoutW(control, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text),
                            SMTO_ABORTIFHUNG, 5000, &ignored) == 0) {
        return L"";
    }
    return text;
}

// The first child of `window` of this class and text (any text when empty).
HWND child(HWND window, const wchar_t* class_name, const std::wstring& text = L"") {
    struct Search {
        const wchar_t* class_name;
        const std::wstring* text;
        HWND found = nullptr;
    } search{class_name, &text};
    EnumChildWindows(
        window,
        [](HWND candidate, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t name[64] = {};
            GetClassNameW(candidate, name, 64);
            if (_wcsicmp(name, s->class_name) == 0 &&
                (s->text->empty() || control_text(candidate) == *s->text)) {
                s->found = candidate;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The wizard of an installer or uninstaller: its window, and its button of id 1 (Next, Install,
// Finish, Uninstall, Close), clicked as a person does once it reads `label`.
class Wizard {
public:
    explicit Wizard(const std::wstring& title) : title_(title) {}

    // Modern UI's pages add a space to the title as their subcaption.
    bool shown() {
        return pump_until(
            [&] {
                window_ = visible_window(title_);
                if (window_ == nullptr) {
                    window_ = visible_window(title_ + L" ");
                }
                return window_ != nullptr;
            },
            60000);
    }
    HWND window() const { return window_; }

    // Waits until the main button reads `label` (the page has changed to the one that shows
    // it).
    bool reads(const std::wstring& label) {
        return pump_until([&] { return control_text(GetDlgItem(window_, 1)) == label; }, 60000);
    }
    std::string button_text() const { return utf8(control_text(GetDlgItem(window_, 1))); }

    void click(HWND control) const { PostMessageW(control, BM_CLICK, 0, 0); }
    void next() const { click(GetDlgItem(window_, 1)); }

private:
    std::wstring title_;
    HWND window_ = nullptr;
};

// As a person installs: the directory page with the default folder, the components, the
// installation, the finish page (its "Start" box unticked); then the uninstaller's pages. The
// pages are saved as screenshots along the way.
TEST_F(Installer, PagesOfTheInstallerAndTheUninstaller) {
    ChildProcess setup = ChildProcess::start(L"\"" + installer_.wstring() + L"\"");
    ASSERT_TRUE(setup.started());
    Wizard wizard(L"Dorvella Tool Setup");
    ASSERT_TRUE(wizard.shown()) << describe_windows();
    ASSERT_TRUE(wizard.reads(L"&Next >")) << wizard.button_text();
    pump_for(500);
    screenshot("installer_directory");
    const HWND folder = child(wizard.window(), L"Edit");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(utf8(control_text(folder)), utf8(default_dir_.wstring()));

    wizard.next();
    ASSERT_TRUE(wizard.reads(L"&Install")) << wizard.button_text();
    pump_for(500);
    screenshot("installer_components");

    wizard.next();
    ASSERT_TRUE(wizard.reads(L"&Finish")) << wizard.button_text();
    const HWND start = child(wizard.window(), L"Button", L"Start Dorvella Tool");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(SendMessageW(start, BM_GETCHECK, 0, 0), BST_CHECKED);
    wizard.click(start);
    ASSERT_TRUE(
        pump_until([&] { return SendMessageW(start, BM_GETCHECK, 0, 0) == BST_UNCHECKED; }, 5000));
    pump_for(500);
    screenshot("installer_finish");
    wizard.next();
    EXPECT_EQ(setup.wait(30000), std::optional<DWORD>(0));
    expect_installed(default_dir_, product_version(default_dir_ / "dorvella.exe"));
    EXPECT_EQ(quit_window(), nullptr) << "the program started though its box was unticked";

    // The uninstaller runs as a copy of itself, whose window this is.
    ChildProcess uninstaller =
        ChildProcess::start(L"\"" + (default_dir_ / "uninstall.exe").wstring() + L"\"");
    ASSERT_TRUE(uninstaller.started());
    Wizard removal(L"Dorvella Tool Uninstall");
    ASSERT_TRUE(removal.shown()) << describe_windows();
    ASSERT_TRUE(removal.reads(L"&Next >")) << removal.button_text();
    pump_for(500);
    screenshot("uninstaller_confirm");
    removal.next();
    ASSERT_TRUE(removal.reads(L"&Uninstall")) << removal.button_text();
    EXPECT_NE(child(removal.window(), L"SysTreeView32"), nullptr) << "no list of choices";
    pump_for(500);
    screenshot("uninstaller_components");
    removal.next();
    ASSERT_TRUE(removal.reads(L"&Close")) << removal.button_text();
    removal.next();
    ASSERT_TRUE(pump_until([&] { return !reg_key_exists(UNINSTALL_KEY); }, 30000));
    expect_uninstalled(default_dir_);
}

}  // namespace
}  // namespace dorvella::testing
