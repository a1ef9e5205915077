#include "services/system/portal_request.h"

#include <QDBusArgument>
#include <QDBusPendingCallWatcher>
#include <QPointer>
#include <QRandomGenerator>

#include <utility>

namespace dorvella::portal {

namespace {

constexpr auto REQUEST_INTERFACE = "org.freedesktop.portal.Request";

// Receives a request's Response signal once and hands it on.
class ResponseListener : public QObject {
    Q_OBJECT

public:
    ResponseListener(std::function<void(uint, const QVariantMap&)> answered, QObject* parent)
        : QObject(parent), answered_(std::move(answered)) {}

public slots:
    void on_response(const QDBusMessage& message) {
        if (!answered_) {
            return;
        }
        auto answered = std::exchange(answered_, nullptr);
        const QList<QVariant> arguments = message.arguments();
        const uint response = arguments.isEmpty() ? 2U : arguments[0].toUInt();
        const QVariantMap results =
            arguments.size() > 1 ? qdbus_cast<QVariantMap>(arguments[1]) : QVariantMap{};
        deleteLater();
        answered(response, results);
    }

private:
    std::function<void(uint, const QVariantMap&)> answered_;
};

// The path the portal answers a request of this connection's on.
QString request_path(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

}  // namespace

QDBusMessage method_call(const char* interface, const QString& method) {
    return QDBusMessage::createMethodCall(QString::fromLatin1(SERVICE), QString::fromLatin1(PATH),
                                          QString::fromLatin1(interface), method);
}

QString next_token() {
    return QStringLiteral("dorvella%1").arg(QRandomGenerator::global()->generate());
}

void request(QDBusConnection bus, QDBusMessage call, QVariantMap options, QObject* context,
             std::function<void(uint, const QVariantMap&)> answered,
             std::function<void(const QString&)> failed) {
    const QString token = next_token();
    options.insert(QStringLiteral("handle_token"), token);
    // Listening before the call: the portal may answer before the call's reply arrives.
    QPointer<ResponseListener> listener = new ResponseListener(std::move(answered), context);
    bus.connect(QString::fromLatin1(SERVICE), request_path(bus, token),
                QString::fromLatin1(REQUEST_INTERFACE), QStringLiteral("Response"), listener,
                SLOT(on_response(QDBusMessage)));
    QList<QVariant> arguments = call.arguments();
    arguments.push_back(options);
    call.setArguments(arguments);
    const QString method = call.member();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, context,
        [method, listener, failed = std::move(failed)](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            if (finished->isError()) {
                if (listener) {
                    listener->deleteLater();
                }
                failed(method + QStringLiteral(" failed: ") + finished->error().message());
            }
        });
}

}  // namespace dorvella::portal

#include "portal_request.moc"
