#pragma once

// The small selector beside the agent selector that shows the language the translation asks
// for and lets the user choose another for the rest of the run: "Automatic" (the language the
// pair picks for the text), the pair's two languages, and a few common ones. It only shows the
// window's model; a choice is forwarded to the model by the window (the menu's actions carry the
// language, empty for "Automatic").

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "services/ai/translation_target.h"

class QToolButton;

namespace dorvella::ui {

class FloatingWindowModel;

// The languages offered, in order: the pair's, then the common ones, each once.
QStringList offered_target_languages(const std::optional<ai::LanguagePair>& pair);

// A language's name as the user reads it: translated where the program knows the language,
// else as the settings write it.
QString language_display_name(const QString& language);

// Shows the model on `selector` (built by FloatingWindowWidgets): hidden unless the model
// offers the choice; otherwise "→ language" (the pair, when the text cannot tell yet), the
// tooltip, and the menu with the current choice checked.
void render_target_selector(QToolButton& selector, const FloatingWindowModel& model);

// Calls `render` whenever the interface's language changes (the selector's texts are then set
// anew), for as long as `selector` lives.
void follow_interface_language(QToolButton& selector, std::function<void()> render);

}  // namespace dorvella::ui
