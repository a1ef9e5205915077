/*
 * Sets up the shortcuts by a chain of asynchronous D-Bus calls: a version query, CreateSession,
 * then BindShortcuts, each sent from the answer to the one before. start() stores the wanted list,
 * and the steps share it and the session's path through Private. A step that fails ends the chain
 * in fail(), which emits unavailable(); the last step emits bound(). Key presses take another way:
 * the Activated signal reaches an ActivationListener, which compares the session and emits the
 * owner's activated().
 */
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QVariantMap>

#include <functional>
#include <utility>

#include "services/system/portal_global_shortcuts.h"
#include "services/system/portal_request.h"
#include "utils/logging.h"

namespace {

constexpr auto SHORTCUTS_INTERFACE = "org.freedesktop.portal.GlobalShortcuts";

// One entry of a(sa{sv}): a shortcut's id and its properties.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
using PortalShortcuts = QList<PortalShortcut>;

}  // namespace

// These stand outside the namespaces because the macro specialises a Qt template of the global
// namespace. QVariant::fromValue and qDBusRegisterMetaType below need both.
Q_DECLARE_METATYPE(PortalShortcut)
Q_DECLARE_METATYPE(PortalShortcuts)

namespace {

// Qt derives the D-Bus signature of the type from what this operator writes, so the order (id,
// then properties) and the enclosing structure must stay as they are, or the portal would see
// another type than (sa{sv}).
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// Has to read the fields in the order in which the operator above writes them.
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// Receives the portal's Activated signals of one session.
class ActivationListener : public QObject {
    Q_OBJECT

public:
    ActivationListener(QString session, std::function<void(const QString&)> activated,
                       QObject* parent)
        : QObject(parent), session_(std::move(session)), activated_(std::move(activated)) {}

public slots:
    // The parameter list follows the arguments of Activated; the unnamed ones, a timestamp and
    // options, are there only so that the slot fits the signal. The subscription is not limited to
    // one session, hence the comparison of paths.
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
    // Empty until CreateSession is answered. The listener takes a copy when it is made, and
    // BindShortcuts names the session by it.
    QString session;

    // Ends the chain: no further step is sent after it, and nothing is tried again until start()
    // is called.
    void fail(const QString& reason) {
        log_warning(logger, "Global shortcuts portal unavailable: " + reason.toStdString());
        emit owner.unavailable(reason);
    }

    // Calls `method` with `arguments` and then the options; `answered` gets the portal's
    // answer.
    void request(const QString& method, QList<QVariant> arguments, QVariantMap options,
                 std::function<void(uint, const QVariantMap&)> answered) {
        // Two ways to fail meet here: a failure that portal::request reports goes straight to
        // fail(), while a refusal by the desktop reaches `answered` as a response other than 0,
        // which each caller has to check itself.
        QDBusMessage call = portal::method_call(SHORTCUTS_INTERFACE, method);
        call.setArguments(arguments);
        portal::request(bus, call, std::move(options), &owner, std::move(answered),
                        [this](const QString& reason) { fail(reason); });
    }

    void create_session() {
        QVariantMap options;
        options.insert(QStringLiteral("session_handle_token"), portal::next_token());
        request(QStringLiteral("CreateSession"), {}, options,
                [this](uint response, const QVariantMap& results) {
                    if (response != 0) {
                        fail(QStringLiteral("the desktop refused a shortcuts session"));
                        return;
                    }
                    const QVariant handle = results.value(QStringLiteral("session_handle"));
                    // The handle is taken as an object path or as plain text, whichever type the
                    // portal puts into the variant.
                    session = handle.canConvert<QDBusObjectPath>()
                                  ? handle.value<QDBusObjectPath>().path()
                                  : handle.toString();
                    if (session.isEmpty()) {
                        fail(QStringLiteral("the desktop gave no session"));
                        return;
                    }
                    // Subscribing comes before binding, so that a press right after the desktop
                    // has bound the keys is not lost.
                    listen_for_activations();
                    bind_shortcuts();
                });
    }

    void listen_for_activations() {
        // A child of the owner, so it lives as long as the owner does, and its destruction ends
        // the D-Bus subscription.
        auto* listener = new ActivationListener(
            session, [this](const QString& id) { emit owner.activated(id); }, &owner);
        // The slot is named by text: a changed parameter type in on_activated() would still
        // compile, but the connection would fail at run time.
        bus.connect(QString::fromLatin1(portal::SERVICE), QString::fromLatin1(portal::PATH),
                    QString::fromLatin1(SHORTCUTS_INTERFACE), QStringLiteral("Activated"), listener,
                    SLOT(on_activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    }

    void bind_shortcuts() {
        PortalShortcuts wanted;
        for (const Shortcut& shortcut : shortcuts) {
            QVariantMap properties;
            properties.insert(QStringLiteral("description"), shortcut.description);
            // Without a wish the property is left out altogether, and the choice of the key is the
            // desktop's.
            if (!shortcut.preferred_trigger.isEmpty()) {
                properties.insert(QStringLiteral("preferred_trigger"), shortcut.preferred_trigger);
            }
            wanted.push_back({shortcut.id, properties});
        }
        request(
            QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(wanted), QString()},
            {}, [this](uint response, const QVariantMap& results) {
                if (response != 0) {
                    fail(QStringLiteral("the shortcuts were not bound"));
                    return;
                }
                QList<Bound> bound;
                // A nested D-Bus container arrives in the variant still packed, as a
                // QDBusArgument; the operator>> above unpacks each entry.
                const auto argument =
                    results.value(QStringLiteral("shortcuts")).value<QDBusArgument>();
                PortalShortcuts given;
                argument >> given;
                // What is reported is the desktop's list, not the wanted one: it may differ in
                // length and in keys. A missing description gives an empty trigger.
                for (const PortalShortcut& shortcut : given) {
                    bound.push_back({shortcut.id, shortcut.properties
                                                      .value(QStringLiteral("trigger_description"))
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
    // Both types must be registered before the first value of them is sent or read, which the
    // constructor ensures, as it runs before start().
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<PortalShortcuts>();
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() = default;

void PortalGlobalShortcuts::start(std::vector<Shortcut> shortcuts) {
    d_->shortcuts = std::move(shortcuts);
    // Here unavailable() is emitted before start() returns, so a receiver must be connected before
    // calling it.
    if (!d_->bus.isConnected()) {
        d_->fail(QStringLiteral("no session bus"));
        return;
    }
    // The portal's version property tells whether the desktop has the interface at all.
    QDBusMessage call =
        portal::method_call("org.freedesktop.DBus.Properties", QStringLiteral("Get"));
    call << QString::fromLatin1(SHORTCUTS_INTERFACE) << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(d_->bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                // Only the success of the query counts; the version number itself is not read.
                if (finished->isError()) {
                    d_->fail(QStringLiteral("this desktop has no global shortcuts portal (") +
                             finished->error().message() + QStringLiteral(")"));
                    return;
                }
                d_->create_session();
            });
}

// Works on the lower-cased text piece by piece and keeps the order: "Win+Space" becomes
// "LOGO+space". Empty pieces are dropped, so "ctrl++o" reads like "ctrl+o".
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
            // For "f12" the rest "12" is a number above 0, so it becomes "F12". A lone "f" is too
            // short and "fn" converts to 0; both stay in lower case as ordinary keys.
            parts << name.toUpper();
        } else {
            parts << name;
        }
    }
    return parts.join(QLatin1Char('+'));
}

}  // namespace dorvella

#include "portal_global_shortcuts_dbus.moc"
