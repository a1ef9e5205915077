#pragma once

// Texts the services and the window's own logic make for a user (why a model call or a
// dictation failed, where an answer went) are made and logged in English; the window, the
// tray and the notifications show them in the interface's language through `shown_message()`.
// A text is made whole, marked where it is made with
// QT_TRANSLATE_NOOP("dorvella::UserMessages", "...") (the form the translation tools read), or
// as one of the patterns of user_messages.cpp: a part of its own (a server's words, an
// address) after a fixed beginning.

#include <QString>
#include <QtGlobal>

#include <string>
#include <string_view>

namespace dorvella {

inline constexpr const char* USER_MESSAGES_CONTEXT = "dorvella::UserMessages";

// `english` in the interface's language: its translation when it is a marked text or fits a
// pattern (the variable part kept as it is), else `english` unchanged.
QString shown_message(const QString& english);
QString shown_message(std::string_view english);

}  // namespace dorvella
