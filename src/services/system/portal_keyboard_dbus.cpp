/*
 * Offers key events to the session's own typing first and, when that reports them as not
 * supported, turns them into keysyms and sends each by a D-Bus call. Private holds the state: the
 * probe leads to Idle or Absent, and the first typing that needs the portal leads from Idle
 * through Starting to Ready, or to Refused or Absent. The handlers of the answers change the state
 * while send_input() waits, so the waiter must keep the event loop running, or the wait could end
 * only by its timeout. keybd_event() never waits and uses the portal only when a session is Ready.
 */
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/error_codes.h"
#include "services/system/portal_keyboard.h"
#include "services/system/portal_request.h"
#include "utils/logging.h"

namespace {

constexpr auto REMOTE_DESKTOP_INTERFACE = "org.freedesktop.portal.RemoteDesktop";
constexpr auto SESSION_INTERFACE = "org.freedesktop.portal.Session";

// A bit of the portal's device mask, used to read what is offered, to ask for it and to check what
// was granted. A mask of 3 (keyboard and pointer) passes the test, since 3 & 1 is 1.
constexpr uint DEVICE_KEYBOARD = 1;
// Persistence of the granted session: while the program runs.
constexpr uint PERSIST_WHILE_RUNNING = 1;

// Receives one D-Bus signal and hands on its message.
class SignalListener : public QObject {
    Q_OBJECT

public:
    explicit SignalListener(QObject* parent) : QObject(parent) {}

    // Set after construction, because the handler may need the listener itself, as
    // listen_for_closing() does to delete it. While it is empty, signals are ignored.
    std::function<void(const QDBusMessage&)> heard;

public slots:
    void on_signal(const QDBusMessage& message) {
        if (heard) {
            heard(message);
        }
    }
};

struct Keysym {
    int keysym = 0;
    bool pressed = false;
};

// The keysym of a character: Return and Tab for newline and tab, Latin-1 as itself, any other
// code point as 0x01000000 + the code point.
int keysym_of_character(char32_t code_point) {
    if (code_point == U'\n') {
        return 0xff0d;
    }
    if (code_point == U'\t') {
        return 0xff09;
    }
    // The codes 0x7f to 0x9f between the two ranges are control characters without a Latin-1
    // keysym. "é" (0xe9) stays 0xe9.
    if ((code_point >= 0x20 && code_point <= 0x7e) || (code_point >= 0xa0 && code_point <= 0xff)) {
        return static_cast<int>(code_point);
    }
    // The euro sign, U+20AC, becomes 0x010020ac.
    return static_cast<int>(0x01000000U | code_point);
}

// The keysym of a virtual key the program sends (the paste and selection chords); 0 for
// another.
int keysym_of_virtual_key(std::uint16_t virtual_key) {
    switch (virtual_key) {
        case dorvella::platform::VIRTUAL_KEY_SHIFT:
            return 0xffe1;  // Shift_L
        case dorvella::platform::VIRTUAL_KEY_CONTROL:
            return 0xffe3;  // Control_L
        case dorvella::platform::VIRTUAL_KEY_INSERT:
            return 0xff63;  // Insert
        default:
            break;
    }
    // Virtual keys of letters carry the upper-case code, but the keysym has to be the lower-case
    // one, as the capital would stand for the shifted key: 'V' (0x56) gives 'v' (0x76). Shift,
    // where wanted, comes as an event of its own.
    if (virtual_key >= 'A' && virtual_key <= 'Z') {
        return virtual_key - 'A' + 'a';
    }
    if (virtual_key >= '0' && virtual_key <= '9') {
        return virtual_key;
    }
    // keysyms_of() leaves such a key out.
    return 0;
}

// The key events as keysym presses and releases. A surrogate pair (high down, high up, low
// down, low up) is one character, pressed with its low half and released with it.
std::vector<Keysym> keysyms_of(std::span<const dorvella::platform::KeyEvent> events) {
    using dorvella::platform::KEY_EVENT_KEYUP;
    using dorvella::platform::KEY_EVENT_UNICODE;
    std::vector<Keysym> keysyms;
    // The high half of a surrogate pair, kept until the low half has been released; 0 when there
    // is none.
    char16_t high = 0;
    for (const dorvella::platform::KeyEvent& event : events) {
        const bool pressed = (event.flags & KEY_EVENT_KEYUP) == 0;
        if ((event.flags & KEY_EVENT_UNICODE) == 0) {
            if (const int keysym = keysym_of_virtual_key(event.virtual_key); keysym != 0) {
                keysyms.push_back({keysym, pressed});
            }
            continue;
        }
        const auto unit = static_cast<char16_t>(event.scan);
        // The high half alone yields no key. Its release is skipped without clearing `high`, since
        // the low half is still to come.
        if (unit >= 0xd800 && unit <= 0xdbff) {
            if (pressed) {
                high = unit;
            }
            continue;
        }
        char32_t code_point = unit;
        if (unit >= 0xdc00 && unit <= 0xdfff) {
            // A low half without a high one is no character and is dropped.
            if (high == 0) {
                continue;
            }
            // For U+1F600, sent as 0xd83d and 0xde00: 0x3d << 10 is 0xf400, the low half adds
            // 0x200, and with 0x10000 the sum is 0x1f600.
            code_point = 0x10000 + ((static_cast<char32_t>(high) - 0xd800) << 10) +
                         (static_cast<char32_t>(unit) - 0xdc00);
            // Press and release must name the same keysym, so the high half is forgotten only
            // after the release has been computed.
            if (!pressed) {
                high = 0;
            }
        }
        keysyms.push_back({keysym_of_character(code_point), pressed});
    }
    return keysyms;
}

// Gives a failure of the portal the same code as typing that is not supported, so callers need to
// handle only one case.
dorvella::platform::OsError portal_error(std::string message) {
    return dorvella::platform::OsError{dorvella::platform::ERROR_CODE_NOT_SUPPORTED,
                                       "NotifyKeyboardKeysym", std::move(message)};
}

}  // namespace

namespace dorvella {

struct PortalKeyboard::Private {
    // Idle means that a keyboard is offered but no session exists; Starting spans CreateSession,
    // SelectDevices and Start. ensure_session() begins something only from Unknown or Idle, so
    // Absent and Refused are not tried again.
    enum class State { Unknown, Probing, Absent, Idle, Starting, Ready, Refused };

    Private(PortalKeyboard& owner, std::shared_ptr<platform::InputSynthesis> session_typing,
            std::shared_ptr<InjectionWaiter> waiter)
        : owner(owner),
          logger(setup_logger("portal_keyboard", LogCategory::SYSTEM)),
          bus(QDBusConnection::sessionBus()),
          session_typing(std::move(session_typing)),
          waiter(std::move(waiter)) {}

    PortalKeyboard& owner;
    Logger& logger;
    QDBusConnection bus;
    std::shared_ptr<platform::InputSynthesis> session_typing;
    std::shared_ptr<InjectionWaiter> waiter;
    State state = State::Unknown;
    // 0 until the probe is answered; select_devices() decides by it which options to send.
    uint version = 0;
    QString session;
    // Outlives the session: neither a failure nor a closing clears it, so the next session can
    // present it.
    QString restore_token;

    static QDBusMessage portal_call(const QString& method) {
        return portal::method_call(REMOTE_DESKTOP_INTERFACE, method);
    }

    // Announces only the states in which the offer becomes known or may change. Moves among Idle,
    // Starting and Ready leave offered() true, so the code elsewhere assigns `state` directly for
    // them and emits nothing.
    void set_state(State next) {
        state = next;
        if (next == State::Absent || next == State::Idle || next == State::Refused) {
            emit owner.offer_known();
        }
    }

    // The session could not be had; `refused` when the user (or the desktop) said no.
    void session_failed(const QString& reason, bool refused) {
        log_warning(logger,
                    "Typing through the desktop's portal unavailable: " + reason.toStdString());
        session.clear();
        // Both states end the offer and announce it.
        set_state(refused ? State::Refused : State::Absent);
    }

    void probe() {
        if (!bus.isConnected()) {
            // Without a bus offer_known() is emitted before probe() returns.
            set_state(State::Absent);
            return;
        }
        state = State::Probing;
        // GetAll brings the version and the device types in one round trip.
        QDBusMessage call =
            portal::method_call("org.freedesktop.DBus.Properties", QStringLiteral("GetAll"));
        call << QString::fromLatin1(REMOTE_DESKTOP_INTERFACE);
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), &owner);
        QObject::connect(
            watcher, &QDBusPendingCallWatcher::finished, &owner,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusMessage reply = finished->reply();
                // A desktop without this interface answers with an error, which counts as no
                // keyboard and not as a refusal.
                if (finished->isError() || reply.arguments().isEmpty()) {
                    set_state(State::Absent);
                    return;
                }
                const auto properties = qdbus_cast<QVariantMap>(reply.arguments()[0]);
                version = properties.value(QStringLiteral("version")).toUInt();
                // A missing property reads as 0, hence as no keyboard.
                const uint devices =
                    properties.value(QStringLiteral("AvailableDeviceTypes")).toUInt();
                set_state((devices & DEVICE_KEYBOARD) != 0 ? State::Idle : State::Absent);
            });
    }

    // Calls `call` with `options` appended; `answered` gets the portal's answer.
    void request(QDBusMessage call, QVariantMap options,
                 std::function<void(uint, const QVariantMap&)> answered) {
        // A failure reported here is not the user's decision, so it leads to Absent; the handlers
        // of the single steps decide for themselves about a response other than 0.
        portal::request(bus, std::move(call), std::move(options), &owner, std::move(answered),
                        [this](const QString& reason) { session_failed(reason, false); });
    }

    void create_session() {
        // Set before the call goes out: ensure_session() waits on this state, and another typing
        // that arrives while the event loop is served finds Starting and makes no second session.
        state = State::Starting;
        QVariantMap options;
        options.insert(QStringLiteral("session_handle_token"), portal::next_token());
        request(portal_call(QStringLiteral("CreateSession")), options,
                [this](uint response, const QVariantMap& results) {
                    if (response != 0) {
                        session_failed(QStringLiteral("the desktop refused a session"), true);
                        return;
                    }
                    const QVariant handle = results.value(QStringLiteral("session_handle"));
                    session = handle.canConvert<QDBusObjectPath>()
                                  ? handle.value<QDBusObjectPath>().path()
                                  : handle.toString();
                    if (session.isEmpty()) {
                        session_failed(QStringLiteral("the desktop gave no session"), false);
                        return;
                    }
                    // Listening starts before the next step, so that a session closed while the
                    // desktop is still asking is noticed too.
                    listen_for_closing();
                    select_devices();
                });
    }

    // A session the desktop (or the user) closes is gone: the next typing makes another.
    void listen_for_closing() {
        auto* listener = new SignalListener(&owner);
        // A copy of the path, to tell this session from a later one: a late Closed of an old
        // session must not clear the new one.
        const QString closed = session;
        listener->heard = [this, listener, closed](const QDBusMessage&) {
            // The running handler belongs to the listener, so the deletion has to wait until
            // control is back in the event loop.
            listener->deleteLater();
            if (session == closed) {
                log_info(logger, "The desktop closed the portal's typing session");
                session.clear();
                // After a refusal or a failure the state stays as it is; a closing must not bring
                // the offer back.
                if (state == State::Ready || state == State::Starting) {
                    state = State::Idle;
                }
            }
        };
        bus.connect(QString::fromLatin1(portal::SERVICE), closed,
                    QString::fromLatin1(SESSION_INTERFACE), QStringLiteral("Closed"), listener,
                    SLOT(on_signal(QDBusMessage)));
    }

    void select_devices() {
        QDBusMessage call = portal_call(QStringLiteral("SelectDevices"));
        call << QVariant::fromValue(QDBusObjectPath(session));
        QVariantMap options;
        options.insert(QStringLiteral("types"), DEVICE_KEYBOARD);
        // The options for persistence exist from version 2 of the interface. The first session has
        // no token yet; later ones pass the last one received.
        if (version >= 2) {
            options.insert(QStringLiteral("persist_mode"), PERSIST_WHILE_RUNNING);
            if (!restore_token.isEmpty()) {
                options.insert(QStringLiteral("restore_token"), restore_token);
            }
        }
        request(call, options, [this](uint response, const QVariantMap&) {
            if (response != 0) {
                session_failed(QStringLiteral("the keyboard was not given"), true);
                return;
            }
            start();
        });
    }

    void start() {
        QDBusMessage call = portal_call(QStringLiteral("Start"));
        call << QVariant::fromValue(QDBusObjectPath(session)) << QString();
        request(call, {}, [this](uint response, const QVariantMap& results) {
            if (response != 0) {
                session_failed(QStringLiteral("the user did not allow typing"), true);
                return;
            }
            // Start can succeed without granting the keyboard, as the choice of devices is the
            // user's. That counts as a refusal.
            if ((results.value(QStringLiteral("devices")).toUInt() & DEVICE_KEYBOARD) == 0) {
                session_failed(QStringLiteral("the desktop gave no keyboard"), true);
                return;
            }
            // An answer without a token keeps the earlier one.
            if (const QString token = results.value(QStringLiteral("restore_token")).toString();
                !token.isEmpty()) {
                restore_token = token;
            }
            log_info(logger, "Typing through the desktop's portal keyboard");
            state = State::Ready;
        });
    }

    // Waits, with the event loop serving, while `busy` holds, at most `timeout`.
    template <typename Busy>
    void wait_while(Busy busy, std::chrono::milliseconds timeout) {
        // The condition is tested before the first wait, so nothing is lost when it is already
        // settled. It can change only because the waiter lets the handlers of D-Bus answers run in
        // between.
        const auto start = waiter->now();
        while (busy() && waiter->now() - start < timeout) {
            waiter->wait(std::chrono::milliseconds(10));
        }
    }

    // Has a started session, making one if there is none.
    bool ensure_session() {
        // Typing may come before anyone has called probe(), so the probe is made up for here. Each
        // step looks at the state the one before left, and the two waits add up to at most about
        // 125 s.
        if (state == State::Unknown) {
            probe();
        }
        wait_while([this] { return state == State::Probing; }, PROBE_TIMEOUT);
        if (state == State::Idle) {
            create_session();
        }
        // Also joins a start that an earlier typing began and gave up waiting for.
        wait_while([this] { return state == State::Starting; }, SESSION_TIMEOUT);
        if (state == State::Starting) {
            // No answer in time: the session may still come, for the next answer.
            log_warning(logger, "The desktop's portal has not answered; typing falls back");
        }
        // After a timeout the state remains Starting, so a late answer can still make the session
        // Ready for the next typing.
        return state == State::Ready;
    }

    // Sends the keysyms in order; with `wait`, waits for the answers and gives how many were
    // taken.
    platform::Result<std::size_t> type(const std::vector<Keysym>& keysyms, std::size_t events,
                                       bool wait) {
        // Shared with the handlers, not held on the stack: without `wait`, or after a timeout,
        // this function has returned before the last answers arrive, and they still write here.
        auto answered = std::make_shared<std::size_t>(0);
        auto failure = std::make_shared<std::optional<QString>>();
        // All the calls go out without waiting for one another; messages of one connection to one
        // receiver keep their order, so presses and releases do not overtake each other.
        for (const Keysym& key : keysyms) {
            QDBusMessage call = portal_call(QStringLiteral("NotifyKeyboardKeysym"));
            call << QVariant::fromValue(QDBusObjectPath(session)) << QVariantMap() << key.keysym
                 << uint(key.pressed ? 1 : 0);
            auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), &owner);
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &owner,
                             [answered, failure](QDBusPendingCallWatcher* finished) {
                                 finished->deleteLater();
                                 // An error counts as an answer too, otherwise the wait below
                                 // would run to its timeout. Only the first message is kept.
                                 ++*answered;
                                 if (finished->isError() && !*failure) {
                                     *failure = finished->error().message();
                                 }
                             });
        }
        if (!wait) {
            return events;
        }
        wait_while([&] { return *answered < keysyms.size(); }, KEYS_TIMEOUT);
        // Some keys may have been typed by then; the error does not say how many.
        if (*failure) {
            log_warning(logger, "The portal's keyboard failed: " + (*failure)->toStdString());
            return portal_error((*failure)->toStdString());
        }
        if (*answered < keysyms.size()) {
            return portal_error("the portal did not answer the keys in time");
        }
        // Counts the caller's events, not the keysyms: a surrogate pair is four events but only
        // two calls.
        return events;
    }
};

PortalKeyboard::PortalKeyboard(std::shared_ptr<platform::InputSynthesis> session_typing,
                               std::shared_ptr<InjectionWaiter> waiter, QObject* parent)
    : QObject(parent),
      d_(std::make_unique<Private>(*this, std::move(session_typing), std::move(waiter))) {}

PortalKeyboard::~PortalKeyboard() = default;

void PortalKeyboard::probe() {
    // Only the first call asks the portal; later ones neither ask again nor disturb a session.
    if (d_->state == Private::State::Unknown) {
        d_->probe();
    }
}

bool PortalKeyboard::offered() const {
    using State = Private::State;
    return d_->state == State::Idle || d_->state == State::Starting || d_->state == State::Ready;
}

platform::Result<std::size_t> PortalKeyboard::send_input(
    std::span<const platform::KeyEvent> events) {
    platform::Result<std::size_t> typed = d_->session_typing->send_input(events);
    // Success and every other error are returned as they are. ensure_session() stands last, so the
    // user is asked only when the session's typing cannot do it; if no session comes of it, the
    // caller gets the original error.
    if (typed || typed.error().code != platform::ERROR_CODE_NOT_SUPPORTED ||
        !d_->ensure_session()) {
        return typed;
    }
    return d_->type(keysyms_of(events), events.size(), true);
}

void PortalKeyboard::keybd_event(std::uint16_t virtual_key, std::uint16_t scan,
                                 std::uint32_t flags) {
    // Goes through send_input() of the session's typing, because its result tells whether the
    // portal is needed.
    const platform::KeyEvent event{virtual_key, scan, flags};
    const platform::Result<std::size_t> typed =
        d_->session_typing->send_input(std::span(&event, 1));
    // Starts no session, since that could wait for the user's answer; a key that comes before
    // Ready is not sent through the portal. With `wait` false the result says nothing about the
    // answers, so it is discarded.
    if (!typed && typed.error().code == platform::ERROR_CODE_NOT_SUPPORTED &&
        d_->state == Private::State::Ready) {
        static_cast<void>(d_->type(keysyms_of(std::span(&event, 1)), 1, false));
    }
}

unsigned PortalKeyboard::map_virtual_key(unsigned virtual_key) {
    return d_->session_typing->map_virtual_key(virtual_key);
}

bool PortalKeyboard::types_in_one_batch(std::span<const platform::KeyEvent> events) {
    return d_->session_typing->types_in_one_batch(events);
}

bool PortalKeyboard::available() {
    // Before the probe is answered, and after a refusal, only the session's own typing counts.
    return d_->session_typing->available() || offered();
}

void PortalKeyboard::restore_keyboard() {
    d_->session_typing->restore_keyboard();
}

platform::TypingReach PortalKeyboard::reach() {
    return d_->session_typing->reach();
}

}  // namespace dorvella

#include "portal_keyboard_dbus.moc"
