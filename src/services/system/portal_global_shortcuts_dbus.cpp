#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QRandomGenerator>
#include <QVariantMap>

#include <functional>
#include <utility>

#include "services/system/portal_global_shortcuts.h"
#include "utils/logging.h"

namespace {

constexpr auto PORTAL_SERVICE = "org.freedesktop.portal.Desktop";
constexpr auto PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr auto SHORTCUTS_INTERFACE = "org.freedesktop.portal.GlobalShortcuts";
constexpr auto REQUEST_INTERFACE = "org.freedesktop.portal.Request";

// One entry of a(sa{sv}): a shortcut's id and its properties.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
using PortalShortcuts = QList<PortalShortcut>;

}  // namespace

Q_DECLARE_METATYPE(PortalShortcut)
Q_DECLARE_METATYPE(PortalShortcuts)

namespace {

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// Receives a request's Response signal once and hands it on.
class ResponseListener : public QObject {
    Q_OBJECT

public:
    explicit ResponseListener(std::function<void(uint, const QVariantMap&)> answered)
        : answered_(std::move(answered)) {}

public slots:
    void on_response(uint response, const QVariantMap& results) {
        if (answered_) {
            auto answered = std::exchange(answered_, nullptr);
            answered(response, results);
        }
        deleteLater();
    }

private:
    std::function<void(uint, const QVariantMap&)> answered_;
};

// Receives the portal's Activated signals of one session.
class ActivationListener : public QObject {
    Q_OBJECT

public:
    ActivationListener(QString session, std::function<void(const QString&)> activated,
                       QObject* parent)
        : QObject(parent), session_(std::move(session)), activated_(std::move(activated)) {}

public slots:
    void on_activated(const QDBusObjectPath& session, const QString& id, qulonglong,
                      const QVariantMap&) {
        if (session.path() == session_) {
            activated_(id);
        }
    }

private:
    QString session_;
    std::function<void(const QString&)> activated_;
};

}  // namespace

namespace dorvella {

struct PortalGlobalShortcuts::Private {
    explicit Private(PortalGlobalShortcuts& owner)
        : owner(owner),
          logger(setup_logger("portal_shortcuts", LogCategory::HOTKEY)),
          bus(QDBusConnection::sessionBus()) {}

    PortalGlobalShortcuts& owner;
    Logger& logger;
    QDBusConnection bus;
    std::vector<Shortcut> shortcuts;
    QString session;

    // A token for a request, and the path the portal answers it on.
    QString next_token() {
        return QStringLiteral("dorvella%1").arg(QRandomGenerator::global()->generate());
    }
    QString request_path(const QString& token) const {
        QString sender = bus.baseService().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    }

    void fail(const QString& reason) {
        log_warning(logger, "Global shortcuts portal unavailable: " + reason.toStdString());
        emit owner.unavailable(reason);
    }

    // Calls `method` with `arguments` after listening for the answer on the request path of
    // `token`; `answered` gets the response code and the results.
    void request(const QString& method, const QList<QVariant>& arguments, const QString& token,
                 std::function<void(uint, const QVariantMap&)> answered) {
        const QString path = request_path(token);
        auto* listener = new ResponseListener(std::move(answered));
        listener->setParent(&owner);
        bus.connect(QString::fromLatin1(PORTAL_SERVICE), path,
                    QString::fromLatin1(REQUEST_INTERFACE), QStringLiteral("Response"), listener,
                    SLOT(on_response(uint, QVariantMap)));
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(PORTAL_SERVICE), QString::fromLatin1(PORTAL_PATH),
            QString::fromLatin1(SHORTCUTS_INTERFACE), method);
        call.setArguments(arguments);
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), &owner);
        QObject::connect(
            watcher, &QDBusPendingCallWatcher::finished, &owner,
            [this, method, listener](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                if (finished->isError()) {
                    listener->deleteLater();
                    fail(method + QStringLiteral(" failed: ") + finished->error().message());
                }
            });
    }

    void create_session() {
        QVariantMap options;
        const QString token = next_token();
        options.insert(QStringLiteral("handle_token"), token);
        options.insert(QStringLiteral("session_handle_token"), next_token());
        request(QStringLiteral("CreateSession"), {options}, token,
                [this](uint response, const QVariantMap& results) {
                    if (response != 0) {
                        fail(QStringLiteral("the desktop refused a shortcuts session"));
                        return;
                    }
                    const QVariant handle = results.value(QStringLiteral("session_handle"));
                    session = handle.canConvert<QDBusObjectPath>()
                                  ? handle.value<QDBusObjectPath>().path()
                                  : handle.toString();
                    if (session.isEmpty()) {
                        fail(QStringLiteral("the desktop gave no session"));
                        return;
                    }
                    listen_for_activations();
                    bind_shortcuts();
                });
    }

    void listen_for_activations() {
        auto* listener = new ActivationListener(
            session, [this](const QString& id) { emit owner.activated(id); }, &owner);
        bus.connect(QString::fromLatin1(PORTAL_SERVICE), QString::fromLatin1(PORTAL_PATH),
                    QString::fromLatin1(SHORTCUTS_INTERFACE), QStringLiteral("Activated"), listener,
                    SLOT(on_activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    }

    void bind_shortcuts() {
        PortalShortcuts wanted;
        for (const Shortcut& shortcut : shortcuts) {
            QVariantMap properties;
            properties.insert(QStringLiteral("description"), shortcut.description);
            if (!shortcut.preferred_trigger.isEmpty()) {
                properties.insert(QStringLiteral("preferred_trigger"), shortcut.preferred_trigger);
            }
            wanted.push_back({shortcut.id, properties});
        }
        QVariantMap options;
        const QString token = next_token();
        options.insert(QStringLiteral("handle_token"), token);
        request(QStringLiteral("BindShortcuts"),
                {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(wanted),
                 QString(), options},
                token, [this](uint response, const QVariantMap& results) {
                    if (response != 0) {
                        fail(QStringLiteral("the shortcuts were not bound"));
                        return;
                    }
                    QList<Bound> bound;
                    const auto argument =
                        results.value(QStringLiteral("shortcuts")).value<QDBusArgument>();
                    PortalShortcuts given;
                    argument >> given;
                    for (const PortalShortcut& shortcut : given) {
                        bound.push_back(
                            {shortcut.id,
                             shortcut.properties.value(QStringLiteral("trigger_description"))
                                 .toString()});
                    }
                    log_info(logger, "Global shortcuts bound through the portal: " +
                                         std::to_string(bound.size()));
                    emit owner.bound(bound);
                });
    }
};

PortalGlobalShortcuts::PortalGlobalShortcuts(QObject* parent)
    : QObject(parent), d_(std::make_unique<Private>(*this)) {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<PortalShortcuts>();
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() = default;

void PortalGlobalShortcuts::start(std::vector<Shortcut> shortcuts) {
    d_->shortcuts = std::move(shortcuts);
    if (!d_->bus.isConnected()) {
        d_->fail(QStringLiteral("no session bus"));
        return;
    }
    // The portal's version property tells whether the desktop has the interface at all.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(PORTAL_SERVICE), QString::fromLatin1(PORTAL_PATH),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QString::fromLatin1(SHORTCUTS_INTERFACE) << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(d_->bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                if (finished->isError()) {
                    d_->fail(QStringLiteral("this desktop has no global shortcuts portal (") +
                             finished->error().message() + QStringLiteral(")"));
                    return;
                }
                d_->create_session();
            });
}

QString PortalGlobalShortcuts::preferred_trigger_of(const QString& hotkey) {
    QStringList parts;
    for (const QString& part : hotkey.toLower().split(QLatin1Char('+'), Qt::SkipEmptyParts)) {
        const QString name = part.trimmed();
        if (name == QLatin1String("ctrl")) {
            parts << QStringLiteral("CTRL");
        } else if (name == QLatin1String("alt")) {
            parts << QStringLiteral("ALT");
        } else if (name == QLatin1String("shift")) {
            parts << QStringLiteral("SHIFT");
        } else if (name == QLatin1String("win")) {
            parts << QStringLiteral("LOGO");
        } else if (name.size() > 1 && name.startsWith(QLatin1Char('f')) &&
                   name.mid(1).toInt() > 0) {
            parts << name.toUpper();
        } else {
            parts << name;
        }
    }
    return parts.join(QLatin1Char('+'));
}

}  // namespace dorvella

#include "portal_global_shortcuts_dbus.moc"
