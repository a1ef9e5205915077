#pragma once

// What the tests of the whole Windows program share: the environment the run script sets, the
// other processes' windows (a visible one by title, the program's hidden quit window, a list
// for failure messages) and the screenshots.

#include <windows.h>

#include <string>

namespace dorvella::testing {

// An environment variable, read as UTF-16 (a path outside the ANSI code page stays whole).
std::wstring environment(const wchar_t* name);

// A visible top-level window with this title that belongs to another process.
HWND visible_window(const std::wstring& title);

// Every top-level window of other processes: its title, class, process and whether it is
// visible, for the messages of failed checks.
std::string describe_windows();

// Saves the screen as <DORVELLA_SCREENSHOT_DIR>/<name>.bmp when that variable is set.
void screenshot(const std::string& name);

// The hidden window that takes requests to quit, of another process; null when none.
HWND quit_window();

}  // namespace dorvella::testing
