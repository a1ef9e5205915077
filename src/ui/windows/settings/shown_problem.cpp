#include "ui/windows/settings/shown_problem.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <optional>
#include <vector>

namespace dorvella::ui {

namespace {

constexpr const char* kContext = "dorvella::ui::SettingsProblems";

// The forms, the more particular before the more general: the first that matches the whole
// text is used.
constexpr const char* FORMS[] = {
    // The settings table's own messages and the checks of a value's type or range.
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems",
                      "Language must be 'system', 'en' or 'zh_CN'"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "Theme must be 'dark' or 'light'"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "Transparency must be between 0 and 100"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "Font size must be between 8 and 24"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "Auto focus must be true or false"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems",
                      "System tray settings must be true or false"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "System settings must be true or false"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "is not allowed"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "must be true or false"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "must be a text"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "must be a number from %1 to %2"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "must be a whole number from %1 to %2"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "must be one of %1"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "must be a table"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "API key must be a text"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "The proxy must be a text"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "Hotkey must be a string"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "Invalid hotkey format"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "API key cannot be empty"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "Invalid URL format"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "Model name cannot be empty"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "Validation error: %1"),
    // Hotkeys pressing the same combination, and their owners.
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems",
                      "Hotkey conflict: '%1' is assigned to both '%2' and '%3'"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems",
                      "Hotkey conflict: '%1' is used by both %2 and %3"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "the voice hotkey"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "the main hotkey"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "the hotkey of agent %1"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "the hotkey %1"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems",
                      "Gateway URL conflict: '%1' is used by both '%2' and '%3'"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "Conflict detection error: %1"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "Validation system error: %1"),
    // The General page.
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "Auto-start setting must be true or false"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems",
                      "Minimize to tray setting must be true or false"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems",
                      "Invalid voice hotkey: %1 (a modifier and a key, such as %2)"),
    QT_TRANSLATE_NOOP(
        "dorvella::ui::SettingsProblems",
        "The proxy must be \"system\", \"none\", or an address such as http://host:3128 or "
        "socks5h://host:1080"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "General settings validation error: %1"),
    // Addresses (proxy, model servers).
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems",
                      "Port could not be cast to integer value as '%1'"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "Port out of range 0-65535"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems",
                      "The address must look like https://host/v1"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems",
                      "The address must not carry a user name or password"),
    QT_TRANSLATE_NOOP(
        "dorvella::ui::SettingsProblems",
        "Plain http:// is only allowed to this computer (127.0.0.1, localhost); use https:// "
        "for other addresses"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems",
                      "The address must start with https:// (or http:// for this computer)"),
    // The Agents page.
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems",
                      "Temperature for %1 must be between 0.0 and 1.0"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems",
                      "Max tokens for %1 must be between 100 and 4000"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems",
                      "System prompt for %1 cannot be empty when agent is enabled"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems",
                      "Invalid hotkey for %1: %2 (a modifier and a key, such as ctrl+alt+p)"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "Agent settings validation error: %1"),
    // The Hotkeys page.
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "Invalid hotkey format for %1: %2"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "Hotkey settings validation error: %1"),
    // The Provider Keys page.
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "OpenAI API key should start with 'sk-'"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "%1 API key seems too short"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "A model server needs a name (address %1)"),
    // Storing the draft.
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "Could not set %1"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "The settings file could not be saved"),
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "Error applying settings: %1"),
    // A setting's key, then the problem with its value.
    QT_TRANSLATE_NOOP("dorvella::ui::SettingsProblems", "%1: %2"),
};

struct Form {
    const char* source;
    QRegularExpression pattern;
};

const std::vector<Form>& forms() {
    static const std::vector<Form> built = [] {
        static const QRegularExpression place(QStringLiteral("%(\\d)"));
        std::vector<Form> out;
        for (const char* source : FORMS) {
            const QString text = QString::fromUtf8(source);
            QString pattern = QStringLiteral("^");
            qsizetype at = 0;
            for (auto it = place.globalMatch(text); it.hasNext();) {
                const QRegularExpressionMatch found = it.next();
                pattern += QRegularExpression::escape(text.mid(at, found.capturedStart() - at));
                pattern += QStringLiteral("(.+?)");
                at = found.capturedEnd();
            }
            pattern += QRegularExpression::escape(text.mid(at)) + QStringLiteral("$");
            out.push_back({source, QRegularExpression(
                                       pattern, QRegularExpression::DotMatchesEverythingOption)});
        }
        return out;
    }();
    return built;
}

std::optional<QString> translated(const QString& text) {
    static const QRegularExpression place(QStringLiteral("%(\\d)"));
    for (const Form& form : forms()) {
        const QRegularExpressionMatch match = form.pattern.match(text);
        if (!match.hasMatch()) {
            continue;
        }
        const QString shown = QCoreApplication::translate(kContext, form.source);
        // Each %N of the translation by its part, in one pass, so that a part's own text is
        // never read as a place.
        QString out;
        qsizetype at = 0;
        for (auto it = place.globalMatch(shown); it.hasNext();) {
            const QRegularExpressionMatch found = it.next();
            out += shown.mid(at, found.capturedStart() - at);
            const QString part = match.captured(found.captured(1).toInt());
            out += translated(part).value_or(part);
            at = found.capturedEnd();
        }
        return out + shown.mid(at);
    }
    return std::nullopt;
}

}  // namespace

QString shown_problem(const std::string& problem) {
    const QString text = QString::fromStdString(problem);
    return translated(text).value_or(text);
}

}  // namespace dorvella::ui
