#pragma once

// The request/response exchange every desktop portal method that asks the user uses: the call
// names a handle token, and the portal answers later with a Response signal on the request
// object the caller's unique name and that token give (org.freedesktop.portal.Request).

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace dorvella::portal {

inline constexpr auto SERVICE = "org.freedesktop.portal.Desktop";
inline constexpr auto PATH = "/org/freedesktop/portal/desktop";

// A method call to the portal object's `interface`.
QDBusMessage method_call(const char* interface, const QString& method);

// A fresh token for a request or a session.
QString next_token();

// Calls `call` with `options` appended as its last argument (a handle token added), after
// listening for the answer on the request's path. `answered` gets the response code (0 granted,
// 1 cancelled by the user, 2 otherwise) and the results; `failed` gets the reason when the call
// itself fails. Both run on `context`'s thread, never after `context` is gone.
void request(QDBusConnection bus, QDBusMessage call, QVariantMap options, QObject* context,
             std::function<void(uint, const QVariantMap&)> answered,
             std::function<void(const QString&)> failed);

}  // namespace dorvella::portal
