#include "services/user_messages.h"

#include <QCoreApplication>

#include <array>

namespace dorvella {

namespace {

// The texts with a part of their own: "%1" stands for it. A text is matched by the fixed
// beginning and end around "%1"; the longer beginnings come first, so that "... reached: HTTP
// 500" is not taken for the shorter "... reached: %1".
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
                      "Dictation is off: the gateway %1 is not encrypted (http), and the key would "
                      "travel in clear. Use an https gateway address."),
};

}  // namespace

QString shown_message(const QString& english) {
    const QByteArray source = english.toUtf8();
    const QString whole = QCoreApplication::translate(USER_MESSAGES_CONTEXT, source.constData());
    if (whole != english) {
        return whole;
    }
    for (const char* pattern : PATTERNS) {
        const QString text = QString::fromUtf8(pattern);
        const qsizetype at = text.indexOf(QLatin1String("%1"));
        const QStringView head = QStringView(text).left(at);
        const QStringView tail = QStringView(text).sliced(at + 2);
        if (english.size() >= head.size() + tail.size() && english.startsWith(head) &&
            english.endsWith(tail)) {
            const QString part =
                english.sliced(head.size(), english.size() - head.size() - tail.size());
            return QCoreApplication::translate(USER_MESSAGES_CONTEXT, pattern).arg(part);
        }
    }
    return english;
}

QString shown_message(std::string_view english) {
    return shown_message(QString::fromUtf8(english.data(), static_cast<qsizetype>(english.size())));
}

}  // namespace dorvella
