/*
 * Creates the floating window's widgets, lays them out, styles them, sets their translated texts
 * and fills the agent selector. build() gives the widgets object names that the style sheet's
 * selectors match, hides the parts that depend on the window's state, and ends with retranslate(),
 * which can run again after a change of language. populate_agent_selector() works on the finished
 * selector: it takes the agents from the service and turns to a fallback list when that yields
 * none. Agent keys travel as item data beside the displayed names. No signal is connected here;
 * that is left to the user of the returned struct.
 */
#include "ui/windows/floating_window/floating_window_widgets.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>

#include <fmt/format.h>

#include <exception>
#include <map>

#include "config/settings_reader.h"
#include "services/ai/ai_service_manager.h"
#include "ui/app_resources.h"
#include "ui/windows/floating_window/answer_view.h"
#include "ui/windows/floating_window/window_services.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {

constexpr LogCategory kCategory = LogCategory::UI;

// The style sheet of the window's contents, all in one place: one sheet, set on the window
// with its own background's rules (WindowRenderer), parsed once and matched once per widget,
// rather than one sheet per widget, each parsed and each widget polished again whenever an
// ancestor's sheet changes. Each widget's rules name it by its object name, and those of a
// widget's parts (the agent list, the answer's scroll bar) by a descendant selector under it,
// so that they are more specific than the window's own "QWidget" rule, as a widget's own sheet
// took precedence over the window's.
const char* const contents_style_sheet =
    "QLabel#ai_icon { background-color: rgba(59, 130, 246, 0.8); border-radius: 16px;"
    " border: 2px solid rgba(255, 255, 255, 0.2); color: white; font-weight: bold; }"

    "QComboBox#function_selector { background-color: rgba(75, 85, 99, 0.6);"
    " border: 1px solid rgba(255, 255, 255, 0.1); border-radius: 16px; color: white;"
    " font-size: 16px; font-weight: bold; padding: 0px; text-align: center; }"
    "QComboBox#function_selector:hover { background-color: rgba(75, 85, 99, 0.8); }"
    "QComboBox#function_selector:focus { background-color: rgba(59, 130, 246, 0.8);"
    " border: 1px solid rgba(59, 130, 246, 1.0); }"
    "QComboBox#function_selector::drop-down { border: none; width: 12px; }"
    "QComboBox#function_selector::down-arrow { image: none; width: 0px; height: 0px;"
    " border-left: 3px solid transparent; border-right: 3px solid transparent;"
    " border-top: 3px solid white; margin-right: 4px; }"
    "QComboBox#function_selector QAbstractItemView { background-color: rgba(75, 85, 99, 0.95);"
    " border: 1px solid rgba(255, 255, 255, 0.2); border-radius: 8px; color: white;"
    " selection-background-color: rgba(59, 130, 246, 0.8); padding: 4px; min-width: 180px; }"
    "QComboBox#function_selector QAbstractItemView::item { padding: 6px 12px;"
    " border-radius: 4px; margin: 1px; }"
    "QComboBox#function_selector QAbstractItemView::item:hover {"
    " background-color: rgba(59, 130, 246, 0.6); }"

    "QToolButton#target_selector { background-color: rgba(75, 85, 99, 0.6);"
    " border: 1px solid rgba(255, 255, 255, 0.1); border-radius: 16px; color: white;"
    " font-size: 13px; font-weight: bold; padding: 0px 12px; }"
    "QToolButton#target_selector:hover { background-color: rgba(75, 85, 99, 0.8); }"
    "QToolButton#target_selector:focus, QToolButton#target_selector:open {"
    " background-color: rgba(59, 130, 246, 0.8); border: 1px solid rgba(59, 130, 246, 1.0); }"
    "QToolButton#target_selector::menu-indicator { image: none; width: 0px; }"

    "QMenu#target_menu { background-color: rgba(55, 65, 81, 0.98);"
    " border: 1px solid rgba(255, 255, 255, 0.2); border-radius: 8px; color: white; padding: 4px;"
    " font-size: 13px; }"
    "QMenu#target_menu::item { padding: 6px 16px 6px 24px; border-radius: 4px; margin: 1px; }"
    "QMenu#target_menu::item:selected { background-color: rgba(59, 130, 246, 0.8); }"
    "QMenu#target_menu::indicator { width: 12px; height: 12px; left: 6px; }"
    "QMenu#target_menu::separator { height: 1px; background: rgba(255, 255, 255, 0.15);"
    " margin: 4px 8px; }"

    "QPushButton#clear_button { background-color: rgba(239, 68, 68, 0.6);"
    " border: 1px solid rgba(255, 255, 255, 0.1); border-radius: 16px; color: white;"
    " font-size: 16px; font-weight: bold; }"
    "QPushButton#clear_button:hover { background-color: rgba(239, 68, 68, 0.8); }"
    "QPushButton#clear_button:pressed { background-color: rgba(239, 68, 68, 1.0); }"

    "QPushButton#voice_button { background-color: rgba(75, 85, 99, 0.6);"
    " border: 1px solid rgba(255, 255, 255, 0.1); border-radius: 16px; color: white;"
    " font-size: 14px; }"
    "QPushButton#voice_button:hover { background-color: rgba(75, 85, 99, 0.8); }"
    "QPushButton#voice_button[dictation=\"connecting\"],"
    " QPushButton#voice_button[dictation=\"processing\"] {"
    " background-color: rgba(59, 130, 246, 0.7); }"
    "QPushButton#voice_button[dictation=\"recording\"] {"
    " background-color: rgba(220, 38, 38, 0.9); border: 2px solid rgba(254, 202, 202, 0.9); }"
    "QPushButton#voice_button[dictation=\"error\"] { background-color: rgba(217, 119, 6, 0.8); }"

    "QTextEdit#input_text { background-color: rgba(31, 41, 55, 0.9);"
    " border: 2px solid rgba(59, 130, 246, 0.3); border-radius: 16px; padding: 8px 16px;"
    " color: white; font-size: 14px; line-height: 1.4;"
    " selection-background-color: rgba(59, 130, 246, 0.3); }"
    "QTextEdit#input_text:focus { border-color: rgba(59, 130, 246, 0.6);"
    " background-color: rgba(31, 41, 55, 1.0); }"

    "QFrame#result_separator { border: 1px solid rgba(255, 255, 255, 0.06); margin-top: 4px;"
    " margin-bottom: 4px; }"

    "QWidget#result_container, #result_container QWidget {"
    " background-color: rgba(31, 41, 55, 0.8); border: 1px solid rgba(75, 85, 99, 0.3);"
    " border-radius: 8px; }"
    "#result_container QPlainTextEdit { background: transparent; border: none; color: white;"
    " font-size: 14px; selection-background-color: rgba(59, 130, 246, 0.35); }"
    "#result_container QPlainTextEdit[outcome=\"error\"] { color: rgb(252, 165, 165); }"
    "#result_container QPlainTextEdit[outcome=\"progress\"] {"
    " color: rgba(255, 255, 255, 0.6); }"
    "#result_container QScrollBar:vertical { background: transparent; width: 8px; margin: 0;"
    " border: none; }"
    "#result_container QScrollBar::handle:vertical { background: rgba(255, 255, 255, 0.3);"
    " border-radius: 4px; min-height: 24px; }"
    "#result_container QScrollBar::add-line:vertical,"
    " #result_container QScrollBar::sub-line:vertical { height: 0; border: none; }"
    "#result_container QScrollBar::add-page:vertical,"
    " #result_container QScrollBar::sub-page:vertical { background: none; }"

    // Inside the result container: after its rules, so that the button's own win.
    "QPushButton#upload_button { background-color: rgba(59, 130, 246, 0.8);"
    " border: 1px solid rgba(59, 130, 246, 1.0); border-radius: 16px; color: white;"
    " font-size: 16px; font-weight: bold; }"
    "QPushButton#upload_button:hover { background-color: rgba(59, 130, 246, 1.0); }"
    "QPushButton#upload_button:pressed { background-color: rgba(37, 99, 235, 1.0); }";

// The fallback stands in both for a missing value and for one that is not a string; an empty
// string counts as a value and is returned as it is. `fallback` must not be null, as a std::string
// is made from it.
std::string text_of(const Value* value, const char* fallback) {
    if (value != nullptr) {
        if (const std::string* s = value->as_string()) {
            return *s;
        }
    }
    return fallback;
}

Logger& widgets_logger() {
    return setup_logger("floating_window_widgets", kCategory);
}

}  // namespace

// These rules find their widgets by the object names set in build(), so a name and its selectors
// have to change together: a mismatch raises no error, the widget just loses its look.
QString FloatingWindowWidgets::style_sheet() {
    return QString::fromUtf8(contents_style_sheet);
}

// The widgets are created without a parent; adding them to the layout installed on `window` hands
// them to the window, which deletes them. The returned struct merely points at them and must not
// be used after the window is gone. `window` must not have a layout yet, as Qt does not install a
// second one.
FloatingWindowWidgets FloatingWindowWidgets::build(QWidget& window) {
    FloatingWindowWidgets w;
    w.layout = new QVBoxLayout(&window);
    // Heights have to fit the model's constants: margins 8 + 8, toolbar 32, spacing 6 and input
    // box 56 make 110, within the initial state's 120. Adding more than 10 here would no longer
    // fit.
    w.layout->setContentsMargins(12, 8, 12, 8);
    w.layout->setSpacing(6);

    auto* toolbar = new QHBoxLayout();
    toolbar->setSpacing(8);
    w.ai_icon = new QLabel(QStringLiteral("AI"));
    // The sheet's 16px radius is half of these 32 pixels, which turns the square into a circle;
    // size and radius have to change together. The same holds for the other 32 by 32 buttons.
    w.ai_icon->setFixedSize(32, 32);
    w.ai_icon->setAlignment(Qt::AlignCenter);
    w.ai_icon->setObjectName(QStringLiteral("ai_icon"));

    w.agent_selector = new QComboBox();
    // At 32 pixels there is hardly room for a name in the closed selector; names are read in the
    // opened list, which the sheet makes at least 180px wide.
    w.agent_selector->setFixedSize(32, 32);
    w.agent_selector->setObjectName(QStringLiteral("function_selector"));

    w.target_selector = new QToolButton();
    // The width stays free, so that the button can follow the length of its text, which is not set
    // here.
    w.target_selector->setFixedHeight(32);
    // The menu opens on the press itself, and the button's own action is not triggered; react to
    // the menu's actions rather than to a click on the button.
    w.target_selector->setPopupMode(QToolButton::InstantPopup);
    w.target_selector->setFocusPolicy(Qt::TabFocus);
    w.target_selector->setObjectName(QStringLiteral("target_selector"));
    // setMenu() does not take ownership, so the button is made the menu's parent: it deletes the
    // menu, and the window's style sheet reaches the menu through it.
    auto* target_menu = new QMenu(w.target_selector);
    target_menu->setObjectName(QStringLiteral("target_menu"));
    w.target_selector->setMenu(target_menu);
    // An explicit hide lasts when the window is shown later; without it Qt would show this child
    // together with its parent.
    w.target_selector->setVisible(false);

    w.clear_button = new QPushButton(QStringLiteral("×"));
    w.clear_button->setFixedSize(32, 32);
    w.clear_button->setObjectName(QStringLiteral("clear_button"));
    w.clear_button->setVisible(false);

    // The empty second argument is the button's text, so just the icon shows: 18 pixels in 32,
    // leaving 7 on each side. Its colours for dictation depend on the "dictation" property, which
    // is not set here, so the plain grey rule applies at first. After changing the property the
    // widget has to be polished again for the sheet to notice.
    w.voice_button = new QPushButton(ui_icon(UiIcon::MICROPHONE), {});
    w.voice_button->setFixedSize(32, 32);
    w.voice_button->setIconSize(QSize(18, 18));
    w.voice_button->setObjectName(QStringLiteral("voice_button"));
    // Reached by Tab, but a click leaves the cursor in the input box.
    w.voice_button->setFocusPolicy(Qt::TabFocus);

    toolbar->addWidget(w.ai_icon);
    toolbar->addWidget(w.agent_selector);
    toolbar->addWidget(w.target_selector);
    // The stretch pushes what follows to the right edge. The voice button comes last and so stays
    // in its place when the clear button to its left appears or disappears.
    toolbar->addStretch();
    toolbar->addWidget(w.clear_button);
    toolbar->addWidget(w.voice_button);
    w.layout->addLayout(toolbar);

    w.input = new QTextEdit();
    // Pasted or dropped text loses its formatting, so the box holds the plain text that is sent to
    // the agent.
    w.input->setAcceptRichText(false);
    // Longer text scrolls inside the box instead of pushing the result area down.
    w.input->setFixedHeight(56);
    w.input->setObjectName(QStringLiteral("input_text"));
    w.layout->addWidget(w.input);

    w.result_separator = new QFrame();
    w.result_separator->setFrameShape(QFrame::HLine);
    w.result_separator->setObjectName(QStringLiteral("result_separator"));
    w.result_separator->setVisible(false);

    w.result_container = new QWidget();
    w.result_container->setObjectName(QStringLiteral("result_container"));
    auto* outer = new QVBoxLayout(w.result_container);
    // The padding is on the inner row alone, 8 pixels a side; a margin here would add to it and
    // take room from the answer.
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* inner = new QWidget();
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);

    // Plain text only (an answer's "<b>" is shown as typed, as it will be typed), read-only,
    // selectable, and scrolling when it is longer than the window can grow.
    w.result = new AnswerView();
    // With the row's margins the open result area needs 8 + 56 + 8 = 72. Added to the 110 above
    // and one more spacing of 6 that makes 188, which leaves 44 of the complete state's 232 for
    // the separator and its spacing.
    w.result->setMinimumHeight(56);
    w.result->setReadOnly(true);
    w.result->setFrameShape(QFrame::NoFrame);
    // Lines wrap at the view's own width, so no horizontal scroll bar is needed.
    w.result->setLineWrapMode(AnswerView::WidgetWidth);
    w.result->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    w.result->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    w.result->setFocusPolicy(Qt::ClickFocus);
    // This has to follow setReadOnly(true), which sets the interaction flags itself and would
    // leave selection by mouse alone. Selecting by keyboard needs the focus, which the view gets
    // from a click, not from Tab.
    w.result->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    w.upload_button = new QPushButton(QStringLiteral("↑"));
    w.upload_button->setFixedSize(32, 32);
    w.upload_button->setObjectName(QStringLiteral("upload_button"));
    w.upload_button->setVisible(false);

    auto* button_column = new QVBoxLayout();
    // The stretch above the button keeps it at the bottom of the row, beside the answer's last
    // lines, as the area grows.
    button_column->addStretch();
    button_column->addWidget(w.upload_button);
    row->addWidget(w.result, 1);
    row->addLayout(button_column);
    outer->addWidget(inner);
    // Hiding the container hides its children whatever their own setting, so the upload button
    // appears only when both it and the container are made visible.
    w.result_container->setVisible(false);

    w.layout->addWidget(w.result_separator);
    // The result area takes whatever height the window has beyond the rest. While it is
    // hidden (the window, 184 high, waits for a first answer) a spacer at the bottom takes
    // that height instead, so the input box keeps its place under the toolbar in every state
    // rather than sliding down while the user types and back up with the answer.
    w.layout->addWidget(w.result_container, 1);
    // Factor 0 against the container's 1 means that a visible container gets the spare height.
    // With the container and the separator hidden, a window 184 high leaves 184 - 110 = 74 to this
    // spacer.
    w.layout->addStretch(0);
    // Comes after the widgets are created, as it dereferences the input box and three of the
    // buttons.
    w.retranslate();
    return w;
}

// Safe to repeat, since it overwrites the texts. The context is spelled out because it is part of
// the lookup key: if it or an English source text differs from the translation catalogue, the
// English text is shown. Agent names in the selector are not refreshed here.
void FloatingWindowWidgets::retranslate() {
    // The window's texts: the placeholder and the microphone's tooltip read 点击输入需要翻译的内容
    // and 点击开始语音输入 in Chinese.
    input->setPlaceholderText(QCoreApplication::translate(
        "dorvella::ui::ModularFloatingWindow", "Click here and type the text to translate"));
    voice_button->setToolTip(QCoreApplication::translate("dorvella::ui::ModularFloatingWindow",
                                                         "Click to start dictation"));
    clear_button->setToolTip(QCoreApplication::translate(
        "dorvella::ui::ModularFloatingWindow", "Clear content and return to initial state"));
    upload_button->setToolTip(QCoreApplication::translate("dorvella::ui::ModularFloatingWindow",
                                                          "Upload result (same as Enter key)"));
}

// Any character that is not a letter starts a new word and is kept, digits and apostrophes
// included: "gpt4all" becomes "Gpt4All" and "my_AGENT" becomes "My_Agent". An empty key stays
// empty.
QString title_case(const QString& key) {
    QString out = key;
    bool start = true;
    for (QChar& c : out) {
        if (c.isLetter()) {
            c = start ? c.toUpper() : c.toLower();
            start = false;
        } else {
            start = true;
        }
    }
    return out;
}

// The lookup is exact, case included; a key without an entry, such as that of an agent the user
// added, gets the same note icon as "summary".
QIcon agent_icon(const QString& key) {
    static const std::map<QString, UiIcon> icons{{QStringLiteral("translation"), UiIcon::GLOBE},
                                                 {QStringLiteral("polish"), UiIcon::SPARKLES},
                                                 {QStringLiteral("correction"), UiIcon::PENCIL},
                                                 {QStringLiteral("grammar"), UiIcon::PENCIL},
                                                 {QStringLiteral("summary"), UiIcon::NOTE},
                                                 {QStringLiteral("chat"), UiIcon::CHAT},
                                                 {QStringLiteral("ocr"), UiIcon::CAMERA},
                                                 {QStringLiteral("voice"), UiIcon::MICROPHONE}};
    auto it = icons.find(key);
    return ui_icon(it == icons.end() ? UiIcon::NOTE : it->second);
}

// Replaces the selector's items without keeping the selection: Qt makes the first item added
// current and emits currentIndexChanged, as signals are not blocked here. A caller that must keep
// the agent has to select it again by its key. `agents` and `settings` may both be null.
void populate_agent_selector(QComboBox& selector, const AgentTextService* agents,
                             const SettingsReader* settings,
                             std::optional<AgentFallback> fallback) {
    Logger& logger = widgets_logger();
    try {
        selector.clear();
        if (agents != nullptr) {
            // An exception from the service or the settings is logged and goes no further, so the
            // fallback below still gets its turn.
            try {
                const std::vector<std::string> keys = agents->get_available_agents();
                // An empty list counts as no answer and also leads to the fallback.
                if (!keys.empty()) {
                    // Without settings the table is empty, and the names come from the keys alone.
                    const ValueMap table =
                        settings != nullptr ? settings->get<keys::AgentTable>() : ValueMap{};
                    for (const std::string& key : keys) {
                        const QString qkey = QString::fromStdString(key);
                        // The title-cased key stands unless the agent's record is a map with a
                        // name that passes the check: "polish" without a record is shown as
                        // "Polish".
                        QString name = title_case(qkey);
                        if (const Value* entry = table.find(key)) {
                            if (const ValueMap* m = entry->as_map()) {
                                if (auto named = keys::checked_in<keys::AgentName>(*m)) {
                                    name = QString::fromStdString(*named);
                                }
                            }
                        }
                        // The key goes in as item data and is what identifies the agent; the name
                        // is for display and may be changed freely.
                        selector.addItem(agent_icon(qkey), name, qkey);
                    }
                    log_info(logger,
                             fmt::format("Populated function selector with {} agents", keys.size()),
                             kCategory);
                    // Leaving here keeps the fallback entries from being appended to the service's
                    // agents.
                    return;
                }
            } catch (const std::exception& e) {
                log_error(logger,
                          fmt::format("Error getting agents from AI Service Manager: {}", e.what()),
                          kCategory);
            }
        }
        // Built-in defaults are used when the caller passes no list at all. A list that is given
        // but empty is taken as it is and leaves the selector empty.
        if (!fallback) {
            fallback = AgentFallback{};
            for (const auto& [key, record] : AIServiceManager::get_default_agents()) {
                const ValueMap* m = record.as_map();
                // A default record without a usable display name shows its bare key, not
                // title-cased as above.
                fallback->emplace_back(QString::fromStdString(key),
                                       QString::fromStdString(text_of(
                                           m ? m->find("display_name") : nullptr, key.c_str())));
            }
        }
        for (const auto& [key, text] : *fallback) {
            // The pair holds the key first, while addItem() takes the displayed text first. These
            // entries have no icon.
            selector.addItem(text, key);
        }
        log_info(logger,
                 fmt::format("Using fallback functions for function selector ({} agents)",
                             fallback->size()),
                 kCategory);
    } catch (const std::exception& e) {
        // Failures outside the inner block, such as in reading the defaults, end here: the
        // selector keeps the items added so far and the caller sees no exception.
        log_error(logger, fmt::format("Error populating function selector: {}", e.what()),
                  kCategory);
    }
}

}  // namespace dorvella::ui
