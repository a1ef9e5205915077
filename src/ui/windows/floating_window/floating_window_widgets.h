#pragma once

// The floating window's widgets, built in code: the toolbar (icon, agent selector, the
// translation's target language, clear and microphone buttons), the input box, and the result
// area (a separator, the read-only answer and the button that does what Enter does). Every text,
// size and style sheet of the window's contents is fixed here (their style sheet at the top of
// the source file).

#include <QIcon>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include "ui/windows/floating_window/answer_view.h"

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QTextEdit;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace dorvella {

class SettingsReader;

namespace ui {

class AgentTextService;

// Agent key and display text, in order.
using AgentFallback = std::vector<std::pair<QString, QString>>;

// The widgets, owned by the window they were built in.
struct FloatingWindowWidgets {
    QVBoxLayout* layout = nullptr;
    QLabel* ai_icon = nullptr;
    QComboBox* agent_selector = nullptr;
    // The translation's target language, with its menu (target_language_selector.h); hidden
    // while another agent is current.
    QToolButton* target_selector = nullptr;
    QPushButton* clear_button = nullptr;
    QPushButton* voice_button = nullptr;
    QTextEdit* input = nullptr;
    QFrame* result_separator = nullptr;
    QWidget* result_container = nullptr;
    AnswerView* result = nullptr;
    QPushButton* upload_button = nullptr;

    // Builds them into `window`'s new layout, the result area hidden. They carry no style
    // sheet of their own: their look is style_sheet(), which the window sets on itself.
    static FloatingWindowWidgets build(QWidget& window);
    // The fixed texts (placeholder, tooltips) in the interface's language.
    void retranslate();
    // The rules of every widget above, each selected by the widget's object name.
    static QString style_sheet();
};

// Fills `selector` with the running agents ("icon name", the agent key as item data), named
// from the settings' `agents` table where it names them; without agents, the `fallback` (the
// built-in agents when not given).
void populate_agent_selector(QComboBox& selector, const AgentTextService* agents,
                             const SettingsReader* settings,
                             std::optional<AgentFallback> fallback = std::nullopt);

// "translation" -> "Translation", "my_agent" -> "My_Agent".
QString title_case(const QString& key);
// The globe for translation ... a note for any other key.
QIcon agent_icon(const QString& key);

}  // namespace ui
}  // namespace dorvella
