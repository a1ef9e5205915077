/*
 * Builds the widgets and layouts of the floating window, gives them their style sheets and records
 * them by name. The create methods pass their named widgets through one registration step, and
 * theming and lookups later find them by those same names. Several widgets and the toolbar layout
 * are returned without a parent, so the caller has to place them in the window. Failures while
 * creating are logged and rethrown, whereas failures while filling the agent selector or applying
 * a theme are logged and swallowed.
 */
#include "ui/windows/floating_window/ui_component_manager.h"

#include <QPlainTextEdit>

#include <fmt/format.h>

#include <exception>
#include <stdexcept>

#include "config/config_manager.h"
#include "services/ai/ai_service_manager.h"
#include "ui/app_resources.h"
#include "ui/windows/floating_window/window_services.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {

constexpr LogCategory kCategory = LogCategory::UI;

// The style sheets of the window's contents, all in one place.
namespace style {

// The 16 px radius is half of the 32 px size set on the icon, which makes it a circle; a change to
// one needs the other. The toolbar buttons and the upload button pair the same two numbers.
const char* const ai_icon =
    "QLabel { background-color: rgba(59, 130, 246, 0.8); border-radius: 16px;"
    " border: 2px solid rgba(255, 255, 255, 0.2); color: white; font-weight: bold; }";

// The closed selector is only 32 px wide, so the list view gets a minimum width of its own to
// leave room for the agents' names.
const char* const function_selector =
    "QComboBox { background-color: rgba(75, 85, 99, 0.6);"
    " border: 1px solid rgba(255, 255, 255, 0.1); border-radius: 16px; color: white;"
    " font-size: 16px; font-weight: bold; padding: 0px; text-align: center; }"
    "QComboBox:hover { background-color: rgba(75, 85, 99, 0.8); }"
    "QComboBox:focus { background-color: rgba(59, 130, 246, 0.8);"
    " border: 1px solid rgba(59, 130, 246, 1.0); }"
    "QComboBox::drop-down { border: none; width: 12px; }"
    "QComboBox::down-arrow { image: none; width: 0px; height: 0px;"
    " border-left: 3px solid transparent; border-right: 3px solid transparent;"
    " border-top: 3px solid white; margin-right: 4px; }"
    "QComboBox QAbstractItemView { background-color: rgba(75, 85, 99, 0.95);"
    " border: 1px solid rgba(255, 255, 255, 0.2); border-radius: 8px; color: white;"
    " selection-background-color: rgba(59, 130, 246, 0.8); padding: 4px; min-width: 180px; }"
    "QComboBox QAbstractItemView::item { padding: 6px 12px; border-radius: 4px; margin: 1px; }"
    "QComboBox QAbstractItemView::item:hover { background-color: rgba(59, 130, 246, 0.6); }";

const char* const clear_button =
    "QPushButton { background-color: rgba(239, 68, 68, 0.6);"
    " border: 1px solid rgba(255, 255, 255, 0.1); border-radius: 16px; color: white;"
    " font-size: 16px; font-weight: bold; }"
    "QPushButton:hover { background-color: rgba(239, 68, 68, 0.8); }"
    "QPushButton:pressed { background-color: rgba(239, 68, 68, 1.0); }";

// The colours follow the button's dynamic property "dictation"; a value without a rule here keeps
// the base look. Qt does not re-evaluate such selectors by itself when a property changes, so
// whoever sets the property must have the style polished again. The property rules weigh the same
// as the hover rule and come after it, so a state's colour holds under the pointer.
const char* const voice_button =
    "QPushButton { background-color: rgba(75, 85, 99, 0.6);"
    " border: 1px solid rgba(255, 255, 255, 0.1); border-radius: 16px; color: white;"
    " font-size: 14px; }"
    "QPushButton:hover { background-color: rgba(75, 85, 99, 0.8); }"
    "QPushButton[dictation=\"connecting\"], QPushButton[dictation=\"processing\"] {"
    " background-color: rgba(59, 130, 246, 0.7); }"
    "QPushButton[dictation=\"recording\"] { background-color: rgba(220, 38, 38, 0.9);"
    " border: 2px solid rgba(254, 202, 202, 0.9); }"
    "QPushButton[dictation=\"error\"] { background-color: rgba(217, 119, 6, 0.8); }";

const char* const input_text =
    "QTextEdit { background-color: rgba(31, 41, 55, 0.9);"
    " border: 2px solid rgba(59, 130, 246, 0.3); border-radius: 16px; padding: 8px 16px;"
    " color: white; font-size: 14px; line-height: 1.4;"
    " selection-background-color: rgba(59, 130, 246, 0.3); }"
    "QTextEdit:focus { border-color: rgba(59, 130, 246, 0.6);"
    " background-color: rgba(31, 41, 55, 1.0); }";

const char* const result_separator =
    "QFrame { border: 1px solid rgba(255, 255, 255, 0.06); margin-top: 4px; margin-bottom: 4px; }";

// The QWidget rule matches subclasses and reaches the container's descendants, so the text field
// and the scroll bar have to take the background and border off again. The QPlainTextEdit rule
// weighs the same as the QWidget rule and wins by coming later, so their order matters. The
// dynamic property "outcome" recolours errors and progress; other values leave the text white, and
// a change needs the style polished again.
const char* const result_container =
    "QWidget { background-color: rgba(31, 41, 55, 0.8);"
    " border: 1px solid rgba(75, 85, 99, 0.3); border-radius: 8px; }"
    "QPlainTextEdit { background: transparent; border: none; color: white; font-size: 14px;"
    " selection-background-color: rgba(59, 130, 246, 0.35); }"
    "QPlainTextEdit[outcome=\"error\"] { color: rgb(252, 165, 165); }"
    "QPlainTextEdit[outcome=\"progress\"] { color: rgba(255, 255, 255, 0.6); }"
    "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; border: none; }"
    "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 0.3); border-radius: 4px;"
    " min-height: 24px; }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }";

const char* const upload_button =
    "QPushButton { background-color: rgba(59, 130, 246, 0.8);"
    " border: 1px solid rgba(59, 130, 246, 1.0); border-radius: 16px; color: white;"
    " font-size: 16px; font-weight: bold; }"
    "QPushButton:hover { background-color: rgba(59, 130, 246, 1.0); }"
    "QPushButton:pressed { background-color: rgba(37, 99, 235, 1.0); }";

}  // namespace style

// Falls back both for a missing entry (null) and for a value that is not a string; an empty string
// counts as a value and is returned. The fallback must not be null, since a std::string is built
// from it.
std::string text_of(const Value* value, const char* fallback) {
    if (value != nullptr) {
        if (const std::string* s = value->as_string()) {
            return *s;
        }
    }
    return fallback;
}

}  // namespace

// Creates no widgets; the setup and create methods do that when called. The configuration may be
// null, in which case the selector's names are derived from the agents' keys.
UIComponentManager::UIComponentManager(QWidget* parent_widget, const ConfigManager* config,
                                       QObject* parent)
    : QObject(parent),
      logger_(setup_logger("ui_component_manager", kCategory)),
      parent_widget_(parent_widget),
      config_(config) {
    log_info(logger_, "UIComponentManager initialized", kCategory);
}

// The object name and the map entry are set before the signal, so a listener can already look the
// widget up. Size, style and visibility are set by the caller afterwards, so the listener sees the
// widget without them. Registering a name again points the entry at the new widget and does not
// delete the earlier one. The template hands back the concrete type, which lets the callers go on
// configuring the widget without a cast.
template <typename W>
W* UIComponentManager::_register(const QString& name, W* widget) {
    widget->setObjectName(name);
    components_[name] = widget;
    emit component_created(name, widget);
    return widget;
}

QVBoxLayout* UIComponentManager::setup_main_layout() {
    try {
        // Without a parent there is nothing to install the layout on; the exception goes through
        // the handler below, so it is logged before it reaches the caller.
        if (parent_widget_ == nullptr) {
            throw std::runtime_error("no parent widget");
        }
        // Constructing the layout with the widget installs it there. Qt does not install a second
        // layout on a widget that has one, so this is to be called once per parent widget.
        auto* layout = new QVBoxLayout(parent_widget_);
        layout->setContentsMargins(12, 8, 12, 8);
        layout->setSpacing(6);
        main_layout_ = layout;
        layouts_[QStringLiteral("main")] = layout;
        emit layout_updated(QStringLiteral("main"));
        log_info(logger_, "Main layout created", kCategory);
        return layout;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to create main layout: {}", e.what()), kCategory);
        throw;
    }
}

// The layout and its widgets have no parent yet: adding the layout to one that is installed on a
// widget gives them theirs. Until then they belong to the caller.
QHBoxLayout* UIComponentManager::create_toolbar_layout() {
    try {
        auto* layout = new QHBoxLayout();
        layout->setSpacing(8);

        auto* icon = _register(QStringLiteral("ai_icon"), new QLabel(QStringLiteral("AI")));
        icon->setFixedSize(32, 32);
        icon->setAlignment(Qt::AlignCenter);
        icon->setStyleSheet(QString::fromUtf8(style::ai_icon));

        auto* selector = _register(QStringLiteral("function_selector"), new QComboBox());
        selector->setFixedSize(32, 32);
        selector->setStyleSheet(QString::fromUtf8(style::function_selector));

        auto* clear =
            _register(QStringLiteral("clear_button"), new QPushButton(QStringLiteral("×")));
        clear->setFixedSize(32, 32);
        clear->setToolTip(QStringLiteral("Clear content and return to initial state"));
        clear->setStyleSheet(QString::fromUtf8(style::clear_button));
        // Starts hidden and takes no room in the row until it is shown.
        clear->setVisible(false);

        auto* voice = _register(QStringLiteral("voice_button"),
                                new QPushButton(ui_icon(UiIcon::MICROPHONE), {}));
        voice->setFixedSize(32, 32);
        voice->setIconSize(QSize(18, 18));
        voice->setEnabled(true);
        voice->setToolTip(QStringLiteral("点击开始语音输入"));
        voice->setStyleSheet(QString::fromUtf8(style::voice_button));

        layout->addWidget(icon);
        layout->addWidget(selector);
        // The stretch takes the spare width, keeping the icon and selector at the start of the row
        // and the clear and voice buttons at its end, whether or not the clear button shows.
        layout->addStretch();
        layout->addWidget(clear);
        layout->addWidget(voice);
        layouts_[QStringLiteral("toolbar")] = layout;
        emit layout_updated(QStringLiteral("toolbar"));
        log_info(logger_, "Toolbar layout created", kCategory);
        return layout;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to create toolbar layout: {}", e.what()), kCategory);
        throw;
    }
}

QTextEdit* UIComponentManager::create_input_area() {
    try {
        auto* input = _register(QStringLiteral("input_text"), new QTextEdit());
        // Pasted formatting is dropped, so the field holds plain text only.
        input->setAcceptRichText(false);
        // The style sheet's 2 px border and 8 px vertical padding take 20 of the 56 px, leaving 36
        // px for the text view.
        input->setFixedHeight(56);
        input->setPlaceholderText(QStringLiteral("点击输入需要翻译的内容"));
        input->setStyleSheet(QString::fromUtf8(style::input_text));
        log_info(logger_, "Input area created", kCategory);
        return input;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to create input area: {}", e.what()), kCategory);
        throw;
    }
}

// Returns the separator and the container, both hidden and without a parent, for the caller to
// place and show. The text field and the upload button inside are not returned and are reached
// through get_component by name. The nesting is container, inner widget, then a row with the text
// field and a column for the button.
std::pair<QFrame*, QWidget*> UIComponentManager::create_result_area() {
    try {
        auto* separator = _register(QStringLiteral("result_separator"), new QFrame());
        separator->setFrameShape(QFrame::HLine);
        separator->setStyleSheet(QString::fromUtf8(style::result_separator));
        separator->setVisible(false);

        auto* container = _register(QStringLiteral("result_container"), new QWidget());
        container->setStyleSheet(QString::fromUtf8(style::result_container));
        auto* outer = new QVBoxLayout(container);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(0);
        auto* inner = new QWidget();
        auto* row = new QHBoxLayout(inner);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(8);

        // Plain text only (an answer's "<b>" is shown as typed, as it will be typed), read-only,
        // selectable, and scrolling when it is longer than the window can grow.
        auto* label = _register(QStringLiteral("result_label"), new QPlainTextEdit());
        label->setMinimumHeight(56);
        label->setReadOnly(true);
        label->setFrameShape(QFrame::NoFrame);
        label->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        label->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        label->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // Focus comes by click, for selecting and copying, while Tab passes the field by.
        label->setFocusPolicy(Qt::ClickFocus);
        // Has to follow setReadOnly, which sets interaction flags of its own and would replace
        // these, losing the selection by keyboard.
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

        auto* upload =
            _register(QStringLiteral("upload_button"), new QPushButton(QStringLiteral("↑")));
        upload->setFixedSize(32, 32);
        upload->setToolTip(QStringLiteral("Upload result (same as Enter key)"));
        upload->setStyleSheet(QString::fromUtf8(style::upload_button));
        // Hidden on its own account: showing the container does not reveal it, so it needs its own
        // setVisible(true).
        upload->setVisible(false);

        auto* button_column = new QVBoxLayout();
        // The stretch above the button holds it at the bottom of the column however tall the text
        // field grows.
        button_column->addStretch();
        button_column->addWidget(upload);
        // Stretch factor 1 gives the text field the spare width, so the button's column keeps to
        // the 32 px the button needs.
        row->addWidget(label, 1);
        row->addLayout(button_column);
        outer->addWidget(inner);
        container->setVisible(false);
        log_info(logger_, "Result area created", kCategory);
        return {separator, container};
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to create result area: {}", e.what()), kCategory);
        throw;
    }
}

// These two are parented at once and put in no layout here, so they live and die with the parent
// widget without being placed. They are registered like the others, which is how
// apply_theme_styling finds them.
std::pair<QLabel*, QPushButton*> UIComponentManager::create_hidden_controls() {
    try {
        auto* status = _register(QStringLiteral("status_label"),
                                 new QLabel(QStringLiteral("Ready"), parent_widget_));
        status->setVisible(false);
        auto* process = _register(QStringLiteral("process_button"),
                                  new QPushButton(QStringLiteral("Process"), parent_widget_));
        process->setMaximumWidth(80);
        process->setVisible(false);
        log_info(logger_, "Hidden controls created", kCategory);
        return {status, process};
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to create hidden controls: {}", e.what()),
                  kCategory);
        throw;
    }
}

// Any character that is not a letter starts a new word and is itself kept: "text-2go" becomes
// "Text-2Go". Letters inside a word are lowered, so "myOCR" becomes "Myocr".
QString UIComponentManager::title_case(const QString& key) {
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

// The match is exact and respects case: "chat" gets its own icon, while "Chat" or an unlisted key
// gets the note. The table is built at the first call and kept.
QIcon UIComponentManager::agent_icon(const QString& key) {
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

// Refills the selector from the first source that has something: the service's agents, named by
// the configuration where it can, then the caller's fallback, then the built-in defaults. Whatever
// the source, an item carries the agent's key as its data, so the displayed name can change
// without affecting code that reads the key. A null selector is ignored.
void UIComponentManager::populate_function_selector(QComboBox* selector,
                                                    const AgentTextService* agents,
                                                    std::optional<AgentFallback> fallback) {
    if (selector == nullptr) {
        return;
    }
    try {
        selector->clear();
        if (agents != nullptr) {
            // Has its own handler so that a service that throws leads on to the fallback; the
            // outer handler would end the method instead.
            try {
                const std::vector<std::string> keys = agents->get_available_agents();
                if (!keys.empty()) {
                    // Stays empty when there is no configuration or its "agents" value is not a
                    // map; the names then come from the keys.
                    ValueMap table;
                    if (config_ != nullptr) {
                        const Value v = config_->get("agents", Value(ValueMap{}));
                        if (const ValueMap* m = v.as_map()) {
                            table = *m;
                        }
                    }
                    for (const std::string& key : keys) {
                        const QString qkey = QString::fromStdString(key);
                        QString name = title_case(qkey);
                        // Only a string under "name" replaces the derived name. For the key
                        // "polish", an entry named "Rewrite" shows "Rewrite"; no entry, or a
                        // number as its name, shows "Polish".
                        if (const Value* entry = table.find(key)) {
                            if (const ValueMap* m = entry->as_map()) {
                                if (const Value* n = m->find("name"); n && n->is_string()) {
                                    name = QString::fromStdString(*n->as_string());
                                }
                            }
                        }
                        selector->addItem(agent_icon(qkey), name, qkey);
                    }
                    log_info(logger_,
                             fmt::format("Populated function selector with {} agents", keys.size()),
                             kCategory);
                    // Leaves before the fallback, which would otherwise be appended below the
                    // service's agents. A null service or an empty list of keys does not get here
                    // and goes on to it.
                    return;
                }
            } catch (const std::exception& e) {
                log_error(logger_,
                          fmt::format("Error getting agents from AI Service Manager: {}", e.what()),
                          kCategory);
            }
        }
        // Only an absent fallback brings in the defaults; one that was passed but is empty is
        // respected and adds no items. A default without a string "display_name" shows its key
        // unchanged, not title-cased.
        if (!fallback) {
            fallback = AgentFallback{};
            for (const auto& [key, record] : AIServiceManager::get_default_agents()) {
                const ValueMap* m = record.as_map();
                fallback->emplace_back(QString::fromStdString(key),
                                       QString::fromStdString(text_of(
                                           m ? m->find("display_name") : nullptr, key.c_str())));
            }
        }
        for (const auto& [key, text] : *fallback) {
            // The pairs hold the key first, while addItem takes the text first and the data
            // second. Items from this path have no icon.
            selector->addItem(text, key);
        }
        log_info(logger_,
                 fmt::format("Using fallback functions for function selector ({} agents)",
                             fallback->size()),
                 kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error populating function selector: {}", e.what()),
                  kCategory);
    }
}

// Works on the widgets registered so far, so it belongs after the create methods: one created
// later keeps the sheet it was built with until a theme is applied again. The separator, the
// container and the toolbar's widgets are given no new sheet of their own here.
void UIComponentManager::apply_theme_styling(const ValueMap& theme) {
    try {
        // Lets a theme be partial: a key that is missing or not a string takes the default given
        // beside it.
        const auto entry = [&](const char* key, const char* fallback) {
            return text_of(theme.find(key), fallback);
        };
        const std::string background = entry("background_color", "rgba(0, 0, 0, 0.8)");
        const std::string text = entry("text_color", "white");
        const std::string border = entry("border_color", "rgba(255, 255, 255, 0.3)");
        const std::string cursor = entry("cursor_color", "#3B82F6");
        const std::string name = entry("name", "custom");
        // Skips a widget that is not there. setStyleSheet replaces the widget's whole sheet, so
        // the earlier rules for the input field are gone, not merged. The sheet for the parent
        // widget names no selector, which makes Qt apply it to the descendants too, where their
        // own sheets do not say otherwise. In the sheets with selectors, doubled braces are fmt's
        // way of writing a literal brace.
        const auto set = [](QWidget* w, const std::string& sheet) {
            if (w != nullptr) {
                w->setStyleSheet(QString::fromStdString(sheet));
            }
        };
        set(parent_widget_,
            fmt::format("background-color: {}; border-radius: 12px; color: {};", background, text));
        set(get_component(QStringLiteral("input_text")),
            fmt::format("QTextEdit {{ background-color: rgba(0, 0, 0, 0.3); border: 1px solid {};"
                        " border-radius: 8px; padding: 8px; color: {};"
                        " selection-background-color: rgba(255, 255, 255, 0.3); }}"
                        "QTextEdit:focus {{ border: 2px solid {}; }}",
                        border, text, cursor));
        set(get_component(QStringLiteral("result_label")),
            fmt::format("QPlainTextEdit {{ background-color: rgba(0, 0, 0, 0.2);"
                        " border: 1px solid rgba(255, 255, 255, 0.2); border-radius: 6px;"
                        " padding: 8px; color: {}; }}",
                        text));
        set(get_component(QStringLiteral("process_button")),
            fmt::format("QPushButton {{ background-color: rgba(0, 0, 0, 0.4); border: 1px solid {};"
                        " border-radius: 6px; padding: 6px 12px; color: {}; }}"
                        "QPushButton:hover {{ background-color: rgba(255, 255, 255, 0.1); }}"
                        "QPushButton:pressed {{ background-color: rgba(255, 255, 255, 0.2); }}"
                        "QPushButton:disabled {{ background-color: rgba(0, 0, 0, 0.2);"
                        " color: rgba(255, 255, 255, 0.5); }}",
                        border, text));
        set(get_component(QStringLiteral("status_label")),
            fmt::format("QLabel {{ color: {}; font-size: 12px; padding: 4px; }}", text));
        // Announced only after the sheets are set, so a listener sees the finished look; an
        // exception on the way skips it. A theme without a name is announced as "custom".
        emit theme_applied(QString::fromStdString(name));
        log_info(logger_, fmt::format("Theme styling applied: {}", name), kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error applying theme styling: {}", e.what()), kCategory);
    }
}

// Gives null for an unknown name and also for a widget destroyed since it was registered, so
// callers have to test the result.
QWidget* UIComponentManager::get_component(const QString& name) const {
    auto it = components_.find(name);
    return it == components_.end() ? nullptr : it->second.data();
}

QLayout* UIComponentManager::get_layout(const QString& name) const {
    auto it = layouts_.find(name);
    return it == layouts_.end() ? nullptr : it->second.data();
}

// Only forgets the references: the widgets and layouts stay with their Qt parents and are not
// deleted. From then on lookups give null, and a theme reaches the parent widget alone until
// components are registered again.
void UIComponentManager::cleanup() {
    components_.clear();
    layouts_.clear();
    log_info(logger_, "UIComponentManager cleanup completed", kCategory);
}

}  // namespace dorvella::ui
