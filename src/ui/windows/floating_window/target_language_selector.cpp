/*
 * Turns the window model's state into what a tool button shows: its visibility, label, tooltip and
 * checkable menu. A render reads the model afresh, works out the languages to offer, rebuilds the
 * menu only when its entries differ, and then sets the check marks. The texts are looked up in the
 * translator during the render, so rendering again after a language change, which an event filter
 * arranges, is enough to retranslate them. The button must come with its menu already set.
 */
#include "ui/windows/floating_window/target_language_selector.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QToolButton>

#include <array>
#include <utility>

#include "ui/windows/floating_window/floating_window_model.h"

namespace dorvella::ui {

namespace {

// Must equal the context written in the QT_TRANSLATE_NOOP marks: the translator looks a text up by
// context and source together, and returns the source text when they do not match.
constexpr const char* kContext = "dorvella::ui::TargetLanguageSelector";

// Offered after the pair's languages; the names are those a request names.
constexpr std::array<const char*, 7> kCommon = {
    QT_TRANSLATE_NOOP("dorvella::ui::TargetLanguageSelector", "English"),
    QT_TRANSLATE_NOOP("dorvella::ui::TargetLanguageSelector", "Chinese"),
    QT_TRANSLATE_NOOP("dorvella::ui::TargetLanguageSelector", "Japanese"),
    QT_TRANSLATE_NOOP("dorvella::ui::TargetLanguageSelector", "Korean"),
    QT_TRANSLATE_NOOP("dorvella::ui::TargetLanguageSelector", "French"),
    QT_TRANSLATE_NOOP("dorvella::ui::TargetLanguageSelector", "German"),
    QT_TRANSLATE_NOOP("dorvella::ui::TargetLanguageSelector", "Spanish"),
};

// The selector's texts.
constexpr const char* kAutomaticInto =
    QT_TRANSLATE_NOOP("dorvella::ui::TargetLanguageSelector", "Automatic (%1)");
constexpr const char* kAutomaticPair =
    QT_TRANSLATE_NOOP("dorvella::ui::TargetLanguageSelector", "Automatic (%1 ⇄ %2)");
constexpr const char* kInto = QT_TRANSLATE_NOOP("dorvella::ui::TargetLanguageSelector", "→ %1");
constexpr const char* kChosenTip =
    QT_TRANSLATE_NOOP("dorvella::ui::TargetLanguageSelector",
                      "Translating into %1 for this session. Click to choose another language.");
constexpr const char* kPickedTip =
    QT_TRANSLATE_NOOP("dorvella::ui::TargetLanguageSelector",
                      "Translating into %1, chosen by the text's language. Click to choose a "
                      "language for this session.");
constexpr const char* kBetween =
    QT_TRANSLATE_NOOP("dorvella::ui::TargetLanguageSelector", "%1 ⇄ %2");
constexpr const char* kBetweenTip =
    QT_TRANSLATE_NOOP("dorvella::ui::TargetLanguageSelector",
                      "Translating between %1 and %2, by the text's language. Click to choose a "
                      "language for this session.");

// The property holding the languages the menu was built for.
constexpr const char* kBuiltFor = "targetLanguages";

// Hears the LanguageChange every widget is sent when a translator is installed or removed.
class LanguageChangeFilter final : public QObject {
public:
    LanguageChangeFilter(QObject* parent, std::function<void()> render)
        : QObject(parent), render_(std::move(render)) {}

protected:
    // Only listens: the base class's result lets the event go on to the button, which handles it
    // after the render.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::LanguageChange) {
            render_();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> render_;
};

QString text(const char* source) {
    return QCoreApplication::translate(kContext, source);
}

// The first spelling wins: "english" after "English" is dropped. The empty string is skipped
// because the model's choice is empty while "Automatic" is in force.
void add_once(QStringList& languages, const QString& language) {
    if (!language.isEmpty() && !languages.contains(language, Qt::CaseInsensitive)) {
        languages.append(language);
    }
}

QString automatic_entry(const std::optional<ai::LanguagePair>& pair) {
    if (!pair) {
        return text(kAutomaticInto).arg(language_display_name(QStringLiteral("English")));
    }
    return text(kAutomaticPair)
        .arg(language_display_name(QString::fromStdString(pair->first)),
             language_display_name(QString::fromStdString(pair->second)));
}

// Builds the menu's entries for `languages` ("Automatic" first) when they changed.
void build_menu(QToolButton& selector, const QStringList& languages,
                const std::optional<ai::LanguagePair>& pair) {
    QMenu* menu = selector.menu();
    const QString automatic = automatic_entry(pair);
    // The key mixes the translated "Automatic" text with untranslated language names, so a new
    // pair or a newly translated "Automatic" text both cause a rebuild. For the pair English and
    // Chinese in an English interface it is "Automatic (English ⇄ Chinese)", "English", "Chinese",
    // "Japanese" and so on.
    const QStringList built_for = QStringList{automatic} + languages;
    if (menu->property(kBuiltFor).toStringList() == built_for) {
        return;
    }
    menu->clear();
    // clear() removes the actions but not the groups, which are children of the menu and would
    // pile up with each rebuild.
    for (QActionGroup* old : menu->findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly)) {
        delete old;
    }
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    QAction* automatic_action = menu->addAction(automatic);
    // Empty data stands for "Automatic" and equals the model's empty choice when the check marks
    // are set.
    automatic_action->setData(QString());
    automatic_action->setCheckable(true);
    group->addAction(automatic_action);
    menu->addSeparator();
    for (const QString& language : languages) {
        QAction* action = menu->addAction(language_display_name(language));
        action->setData(language);
        action->setCheckable(true);
        group->addAction(action);
    }
    menu->setProperty(kBuiltFor, built_for);
}

}  // namespace

// The pair leads, and a common language already in it is not repeated: German and Italian give
// German, Italian, English, Chinese, Japanese, Korean, French, Spanish.
QStringList offered_target_languages(const std::optional<ai::LanguagePair>& pair) {
    QStringList languages;
    if (pair) {
        add_once(languages, QString::fromStdString(pair->first));
        add_once(languages, QString::fromStdString(pair->second));
    }
    for (const char* language : kCommon) {
        add_once(languages, QString::fromLatin1(language));
    }
    return languages;
}

QString language_display_name(const QString& language) {
    for (const char* known : kCommon) {
        if (language.compare(QLatin1String(known), Qt::CaseInsensitive) == 0) {
            return text(known);
        }
    }
    return language;
}

void render_target_selector(QToolButton& selector, const FloatingWindowModel& model) {
    selector.setVisible(model.target_offered());
    if (!model.target_offered()) {
        return;
    }
    const std::optional<ai::LanguagePair>& pair = model.language_pair();
    QStringList languages = offered_target_languages(pair);
    // A choice stays offered after the settings name other languages.
    add_once(languages, model.target_choice());
    build_menu(selector, languages, pair);

    QString label;
    QString tip;
    const QString target = language_display_name(model.target());
    // The user's choice comes before the language picked from the text; both show the same label
    // and differ only in the tooltip.
    if (!model.target_choice().isEmpty()) {
        label = text(kInto).arg(target);
        tip = text(kChosenTip).arg(target);
    } else if (!model.target().isEmpty()) {
        label = text(kInto).arg(target);
        tip = text(kPickedTip).arg(target);
    } else if (pair) {
        // The text cannot tell yet (none typed, or the pair's languages share a script).
        const QString first = language_display_name(QString::fromStdString(pair->first));
        const QString second = language_display_name(QString::fromStdString(pair->second));
        label = text(kBetween).arg(first, second);
        tip = text(kBetweenTip).arg(first, second);
    }
    // The mark that a menu opens here.
    label += QStringLiteral("  ▾");
    if (selector.text() != label) {
        selector.setText(label);
    }
    // setToolTip sends the widget a change event even for an equal text, so an unchanged tip is
    // left alone.
    if (selector.toolTip() != tip) {
        selector.setToolTip(tip);
    }
    // The separator is passed over as it is not checkable. Case is ignored because add_once may
    // have kept another spelling: the choice "english" still checks "English".
    for (QAction* action : selector.menu()->actions()) {
        if (action->isCheckable()) {
            action->setChecked(
                action->data().toString().compare(model.target_choice(), Qt::CaseInsensitive) == 0);
        }
    }
}

void follow_interface_language(QToolButton& selector, std::function<void()> render) {
    // As a child of the button, the filter is deleted with it, and the callback goes at the same
    // time. Whatever the callback captures must live as long as the button.
    selector.installEventFilter(new LanguageChangeFilter(&selector, std::move(render)));
}

}  // namespace dorvella::ui
