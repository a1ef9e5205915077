#pragma once

// The problems that stop the settings dialog's draft from being applied are written in English
// by the checks that find them (the settings layer, the validator, the pages): they are logged
// as they are. The dialog shows them in the interface's language: each form of problem the
// checks write is a translatable text here, with %1, %2, ... for the parts the check fills in
// (a setting's key, a hotkey, a name); a part that is itself one of these forms (the owner of a
// hotkey, the problem after a setting's key) is shown translated too. A text of no known form
// is shown as it is.

#include <QString>

#include <string>

namespace dorvella::ui {

QString shown_problem(const std::string& problem);

}  // namespace dorvella::ui
