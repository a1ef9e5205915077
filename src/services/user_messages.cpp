#include "services/user_messages.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <array>
#include <vector>

namespace dorvella {

namespace {

// The texts with parts of their own: "%1", "%2", ... stand for them. A text fits a pattern when
// it is the pattern's fixed pieces in order with something between them; the parts are shown
// as they are, or translated themselves where they are texts of this kind (the hotkey's owner
// of a hotkey message). Of two patterns a text could fit, the one listed first is taken: the
// longer fixed beginnings come first.
constexpr std::array PATTERNS = {
    QT_TRANSLATE_NOOP("dorvella::UserMessages", "The model could not be reached: HTTP %1"),
    QT_TRANSLATE_NOOP("dorvella::UserMessages", "The model could not be reached: %1"),
    QT_TRANSLATE_NOOP("dorvella::UserMessages", "The model broke off its answer: %1"),
    QT_TRANSLATE_NOOP("dorvella::UserMessages", "The model is not set up correctly: %1"),
    QT_TRANSLATE_NOOP("dorvella::UserMessages", "The model call failed: %1"),
    QT_TRANSLATE_NOOP("dorvella::UserMessages", "Missing provider credentials: %1"),
    QT_TRANSLATE_NOOP("dorvella::UserMessages", "The speech server could not be reached: %1"),
    QT_TRANSLATE_NOOP("dorvella::UserMessages", "The speech server reported an error: %1"),
    QT_TRANSLATE_NOOP("dorvella::UserMessages",
                      "Dictation is off: the gateway %1 is not encrypted (http), and the key "
                      "would travel in clear. Use an https gateway address."),
    // Hotkeys that cannot be used, and their owners.
    QT_TRANSLATE_NOOP("dorvella::UserMessages",
                      "%1 %2 cannot be used: it needs a modifier and a key (such as win+alt+v). "
                      "Choose another in Settings > %3."),
    QT_TRANSLATE_NOOP("dorvella::UserMessages",
                      "The hotkey %1 cannot be used: \"%2\" is not a modifier. Choose another in "
                      "Settings > Hotkeys."),
    QT_TRANSLATE_NOOP("dorvella::UserMessages",
                      "The hotkey %1 cannot be used: \"%2\" is not a key name. Choose another in "
                      "Settings > Hotkeys."),
    QT_TRANSLATE_NOOP("dorvella::UserMessages",
                      "The hotkey %1 cannot be used: it names no key. Choose another in Settings "
                      "> Hotkeys."),
    QT_TRANSLATE_NOOP("dorvella::UserMessages", "The hotkey %1 could not be registered."),
    QT_TRANSLATE_NOOP("dorvella::UserMessages",
                      "The hotkey %1 is used by both %2 and %3; %4 does not work. Choose another "
                      "in Settings."),
    QT_TRANSLATE_NOOP("dorvella::UserMessages",
                      "The hotkey setting of %1 (%2) is not a hotkey text; choose one in Settings "
                      "> Hotkeys."),
    QT_TRANSLATE_NOOP("dorvella::UserMessages",
                      "Another application already uses %1; the hotkey does not work until that "
                      "application releases it."),
    QT_TRANSLATE_NOOP("dorvella::UserMessages",
                      "The keyboard layout has no key for %1; the hotkey does not work with this "
                      "layout."),
    QT_TRANSLATE_NOOP("dorvella::UserMessages", "the hotkey of agent %1"),
    QT_TRANSLATE_NOOP("dorvella::UserMessages", "The hotkey of agent %1"),
    QT_TRANSLATE_NOOP("dorvella::UserMessages", "the hotkey %1"),
    QT_TRANSLATE_NOOP("dorvella::UserMessages", "The hotkey %1"),
};

// Owners and pages named inside the hotkey messages, whole.
[[maybe_unused]] constexpr std::array PARTS = {
    QT_TRANSLATE_NOOP("dorvella::UserMessages", "the main hotkey"),
    QT_TRANSLATE_NOOP("dorvella::UserMessages", "The main hotkey"),
    QT_TRANSLATE_NOOP("dorvella::UserMessages", "the voice hotkey"),
    QT_TRANSLATE_NOOP("dorvella::UserMessages", "The voice hotkey"),
    QT_TRANSLATE_NOOP("dorvella::UserMessages", "General"),
    QT_TRANSLATE_NOOP("dorvella::UserMessages", "Agents"),
};

struct Pattern {
    const char* source;
    QRegularExpression match;  // the fixed pieces, one group for each part
    std::vector<int> numbers;  // the part's number ("%2": 2) of each group, in order
};

std::vector<Pattern> compile_patterns() {
    static const QRegularExpression marker(QStringLiteral("%([1-9])"));
    std::vector<Pattern> out;
    for (const char* source : PATTERNS) {
        const QString text = QString::fromUtf8(source);
        QString expression = QStringLiteral("^");
        std::vector<int> numbers;
        qsizetype at = 0;
        for (const QRegularExpressionMatch& m : marker.globalMatch(text)) {
            expression += QRegularExpression::escape(text.mid(at, m.capturedStart() - at)) +
                          QStringLiteral("(.+)");
            numbers.push_back(m.captured(1).toInt());
            at = m.capturedEnd();
        }
        expression += QRegularExpression::escape(text.mid(at)) + QStringLiteral("$");
        out.push_back(
            {source, QRegularExpression(expression, QRegularExpression::DotMatchesEverythingOption),
             std::move(numbers)});
    }
    return out;
}

// `text` with each "%n" replaced by `parts[n - 1]` in one pass (a part's own "%1" stays).
QString substitute(const QString& text, const std::vector<QString>& parts) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('%') && i + 1 < text.size() && text[i + 1] >= QLatin1Char('1') &&
            text[i + 1] <= QLatin1Char('9')) {
            const auto n = static_cast<std::size_t>(text[i + 1].unicode() - '1');
            if (n < parts.size()) {
                out += parts[n];
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

QString shown_message(const QString& english) {
    const QByteArray source = english.toUtf8();
    const QString whole = QCoreApplication::translate(USER_MESSAGES_CONTEXT, source.constData());
    if (whole != english) {
        return whole;
    }
    static const std::vector<Pattern> patterns = compile_patterns();
    for (const Pattern& pattern : patterns) {
        const QRegularExpressionMatch m = pattern.match.match(english);
        if (!m.hasMatch()) {
            continue;
        }
        // The parts in the order of their numbers, each shorter than the text: the nesting
        // ends.
        std::vector<QString> parts(9);
        for (std::size_t i = 0; i < pattern.numbers.size(); ++i) {
            parts[static_cast<std::size_t>(pattern.numbers[i] - 1)] =
                shown_message(m.captured(static_cast<int>(i) + 1));
        }
        return substitute(QCoreApplication::translate(USER_MESSAGES_CONTEXT, pattern.source),
                          parts);
    }
    return english;
}

QString shown_message(std::string_view english) {
    return shown_message(QString::fromUtf8(english.data(), static_cast<qsizetype>(english.size())));
}

}  // namespace dorvella
