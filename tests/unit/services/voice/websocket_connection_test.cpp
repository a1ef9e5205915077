// The WebSocket client connection against two peers on the test's thread (the nested waits
// serve both ends): Qt WebSockets' server, an independent implementation of the protocol, and
// a raw TCP server the test scripts byte by byte for answers no correct server gives.

#include <QCryptographicHash>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "realtime_test_server.h"
#include "services/voice/event_wait.h"
#include "services/voice/realtime_client.h"
#include "services/voice/websocket_connection.h"
#include "test_certificate.h"

namespace dorvella::voice {
namespace {

using namespace std::chrono_literals;
using testing::RealtimeTestServer;

// The bearer key of each handshake that sends auth_headers(). One failure case has the server echo
// it in the status line, a header and the body, and error_string() must not contain it.
constexpr const char* kSecret = "sk-handshake-secret-42";

// Returns true as soon as `done` holds and false when the time is over. Both ends of the
// connection live on this thread, so a wait that blocked without serving events would stop the
// peer as well and nothing would arrive.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    return wait_with_events(done, timeout);
}

// The condition is never true, so the whole time passes with events served. Tests use it to give
// an unwanted second signal or connection the time to show up before they check that there is
// none.
void spin_for(std::chrono::milliseconds time) {
    wait_with_events([] { return false; }, time);
}

// What a connection told its user, signal by signal.
struct Events {
    int connected = 0;
    std::vector<QString> texts;
    std::vector<QByteArray> binaries;
    std::vector<QByteArray> pongs;
    int disconnected = 0;
    std::vector<QAbstractSocket::SocketError> errors;

    // The lambdas keep `this`, so an Events object must stay where it is once it watches a
    // connection; a copy or a moved object would not receive the later signals.
    void watch(WebSocketConnection& connection) {
        QObject::connect(&connection, &WebSocketConnection::connected, [this] { ++connected; });
        QObject::connect(&connection, &WebSocketConnection::text_message_received,
                         [this](const QString& text) { texts.push_back(text); });
        QObject::connect(&connection, &WebSocketConnection::binary_message_received,
                         [this](const QByteArray& data) { binaries.push_back(data); });
        QObject::connect(&connection, &WebSocketConnection::pong,
                         [this](const QByteArray& payload) { pongs.push_back(payload); });
        QObject::connect(&connection, &WebSocketConnection::disconnected,
                         [this] { ++disconnected; });
        QObject::connect(&connection, &WebSocketConnection::error_occurred,
                         [this](QAbstractSocket::SocketError error) { errors.push_back(error); });
    }
};

// The client under test with its events.
struct Client {
    WebSocketConnection connection;
    Events events;

    // Watching starts before any open(), because a refused address or header reports its error
    // inside open() itself; connected later, the lambdas would miss that signal.
    Client() { events.watch(connection); }

    WebSocketConnection::Headers auth_headers() const {
        return {{"Authorization", QByteArray("Bearer ") + kSecret}, {"OpenAI-Beta", "realtime=v1"}};
    }

    // True means that the attempt has an outcome, not that it succeeded: an error ends the wait
    // just as a connection does. Callers therefore check events.connected next, and the untrusted
    // certificate test expects true together with zero connections. False means the five seconds
    // ran out.
    bool open(const QUrl& url) {
        connection.open(url, auth_headers());
        return spin_until([&] { return events.connected > 0 || !events.errors.empty(); });
    }

    // Both halves are needed. The state is also UnconnectedState before the first open() and after
    // a failed handshake, and in those cases `disconnected` stays 0, so the state alone would
    // report an end where no session existed.
    bool ended() const {
        return connection.state() == QAbstractSocket::UnconnectedState && events.disconnected > 0;
    }
};

// ---------------------------------------------------------------------------------------------
// Qt WebSockets' server as the peer.

class QtPeer {
public:
    // Listens on a port the system picks, so parallel test runs do not collide. A TLS
    // configuration switches the server to secure mode, and url() then gives wss instead of ws.
    explicit QtPeer(std::optional<QSslConfiguration> tls = std::nullopt)
        : server_(QStringLiteral("test"),
                  tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode) {
        if (tls) {
            server_.setSslConfiguration(*tls);
        }
        QObject::connect(&server_, &QWebSocketServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so the loop takes them until
            // none is left. The caller owns the returned socket; socket_ holds the latest one and
            // deletes its predecessor.
            while (QWebSocket* socket = server_.nextPendingConnection()) {
                socket_.reset(socket);
                QObject::connect(socket, &QWebSocket::textMessageReceived,
                                 [this](const QString& text) { texts.push_back(text); });
                QObject::connect(
                    socket, &QWebSocket::pong,
                    [this](quint64, const QByteArray& payload) { pongs.push_back(payload); });
                // Code and reason are copied when the connection ends, so a test can compare them
                // later without asking the socket again.
                QObject::connect(socket, &QWebSocket::disconnected, [this, socket] {
                    close_code = static_cast<int>(socket->closeCode());
                    close_reason = socket->closeReason();
                    disconnected = true;
                });
            }
        });
        if (!server_.listen(QHostAddress::LocalHost)) {
            throw std::runtime_error("the test WebSocket server cannot listen");
        }
    }

    QUrl url() const {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2/v1/realtime?model=m")
                        .arg(server_.secureMode() == QWebSocketServer::SecureMode ? "wss" : "ws")
                        .arg(server_.serverPort()));
    }

    // Dereferences the pointer without a check: call it once has_socket() is true, as the
    // fixture's open() ensures.
    QWebSocket& socket() { return *socket_; }
    bool has_socket() const { return socket_ != nullptr; }

    std::vector<QString> texts;
    std::vector<QByteArray> pongs;
    bool disconnected = false;
    int close_code = 0;
    QString close_reason;

private:
    QWebSocketServer server_;
    std::unique_ptr<QWebSocket> socket_;
};

class WebSocketWithQtPeer : public ::testing::Test {
protected:
    void open() {
        ASSERT_TRUE(client_.open(peer_.url()));
        ASSERT_EQ(client_.events.connected, 1) << client_.connection.error_string().toStdString();
        // The client may learn of the connection before the server has handed its socket to the
        // lambda in QtPeer. Without this second wait, a test that calls peer_.socket() right after
        // open() could dereference null.
        ASSERT_TRUE(spin_until([&] { return peer_.has_socket(); }));
    }

    QtPeer peer_;
    Client client_;
};

struct TextCase {
    const char* name;
    QString text;
};

// The lengths sit on both sides of each change in the frame's length field: up to 125 in seven
// bits, up to 65535 in two more bytes, above that in eight. The cases share one connection, so a
// length written or read wrongly would also shift the frames of the cases that follow.
TEST_F(WebSocketWithQtPeer, TextsOfEveryLengthFormArriveWholeEachWay) {
    const std::vector<TextCase> cases = {
        {"empty", QString()},
        {"one byte", QStringLiteral("a")},
        {"125 bytes, the largest 7-bit length", QString(125, QLatin1Char('b'))},
        {"126 bytes, the smallest 16-bit length", QString(126, QLatin1Char('c'))},
        {"65535 bytes, the largest 16-bit length", QString(65535, QLatin1Char('d'))},
        {"65536 bytes, the smallest 64-bit length", QString(65536, QLatin1Char('e'))},
        {"1 MiB", QString(1024 * 1024, QLatin1Char('f'))},
        {"non-ASCII", QString::fromUtf8("Grüße, 翻译 😀 \"q\"\n\t")},
    };
    open();
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied on both sides before each case, so front() is the text of this case and not one
        // left from the case before.
        peer_.texts.clear();
        client_.events.texts.clear();
        // The result counts UTF-8 bytes, not characters: "ü" is one QChar but two bytes, and the
        // emoji is two QChars but four bytes.
        EXPECT_EQ(client_.connection.send_text_message(c.text), c.text.toUtf8().size());
        ASSERT_TRUE(spin_until([&] { return !peer_.texts.empty(); }));
        EXPECT_TRUE(peer_.texts.front() == c.text);
        peer_.socket().sendTextMessage(c.text);
        ASSERT_TRUE(spin_until([&] { return !client_.events.texts.empty(); }));
        ASSERT_EQ(client_.events.texts.size(), 1u);
        EXPECT_TRUE(client_.events.texts.front() == c.text);
    }
    EXPECT_EQ(client_.connection.state(), QAbstractSocket::ConnectedState);
}

TEST_F(WebSocketWithQtPeer, BinaryMessagesArriveAsBinary) {
    open();
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end. Three escaped bytes and the seven characters of " binary" make 10.
    const QByteArray data("\x00\x01\xFF binary", 10);
    peer_.socket().sendBinaryMessage(data);
    ASSERT_TRUE(spin_until([&] { return !client_.events.binaries.empty(); }));
    EXPECT_EQ(client_.events.binaries.front(), data);
    EXPECT_TRUE(client_.events.texts.empty());
}

TEST_F(WebSocketWithQtPeer, PingsAreAnsweredBothWays) {
    open();
    // Nothing in the test replies for the client, so the pong the server sees comes from the
    // connection itself and must carry the ping's payload unchanged.
    peer_.socket().ping("from server");
    ASSERT_TRUE(spin_until([&] { return !peer_.pongs.empty(); }));
    EXPECT_EQ(peer_.pongs.front(), "from server");

    EXPECT_TRUE(client_.connection.ping("from client"));
    ASSERT_TRUE(spin_until([&] { return !client_.events.pongs.empty(); }));
    EXPECT_EQ(client_.events.pongs.front(), "from client");
}

TEST_F(WebSocketWithQtPeer, ClosingFromTheClientTellsTheServerCodeAndReason) {
    open();
    client_.connection.close(4002, QStringLiteral("bye ✓"));
    // From close() on, sending is refused with -1 although the closing handshake is still running.
    // The empty peer_.texts at the end confirms that no text frame followed the close frame.
    EXPECT_EQ(client_.connection.send_text_message(QStringLiteral("too late")), -1);
    // The two ends finish in separate events, so the test waits for both; after the client's end
    // alone, the server's code and reason might not be set yet.
    ASSERT_TRUE(spin_until([&] { return client_.ended() && peer_.disconnected; }));
    EXPECT_EQ(peer_.close_code, 4002);
    EXPECT_TRUE(peer_.close_reason == QStringLiteral("bye ✓"));
    EXPECT_EQ(client_.events.disconnected, 1);
    EXPECT_TRUE(client_.events.errors.empty());
    EXPECT_TRUE(peer_.texts.empty());
}

TEST_F(WebSocketWithQtPeer, ClosingFromTheServerGivesItsCodeAndReason) {
    open();
    peer_.socket().close(QWebSocketProtocol::CloseCode(4004), QStringLiteral("model gone"));
    ASSERT_TRUE(spin_until([&] { return client_.ended(); }));
    // Code and reason stay readable after the connection has ended. An orderly close by the server
    // counts as one `disconnected` and not as an error.
    EXPECT_EQ(client_.connection.close_code(), 4004);
    EXPECT_TRUE(client_.connection.close_reason() == QStringLiteral("model gone"));
    EXPECT_EQ(client_.events.disconnected, 1);
    EXPECT_TRUE(client_.events.errors.empty());
    // The client answered the close: the server saw a clean closing handshake.
    ASSERT_TRUE(spin_until([&] { return peer_.disconnected; }));
    EXPECT_EQ(peer_.close_code, 4004);
}

TEST_F(WebSocketWithQtPeer, AMessageOverTheCapClosesWith1009AndIsNotDelivered) {
    // The cap is inclusive: the message of 1000 bytes arrives, the one of 1001 closes the
    // connection. Both are sent without a pause, so the test also shows that the good message
    // before the oversized one is still delivered.
    client_.connection.set_max_incoming_message_size(1000);
    open();
    peer_.socket().sendTextMessage(QString(1000, QLatin1Char('a')));
    peer_.socket().sendTextMessage(QString(1001, QLatin1Char('b')));
    ASSERT_TRUE(spin_until([&] { return client_.ended(); }));
    ASSERT_EQ(client_.events.texts.size(), 1u);
    EXPECT_EQ(client_.events.texts.front().size(), 1000);
    EXPECT_EQ(client_.connection.close_code(), WS_CLOSE_TOO_BIG);
    ASSERT_TRUE(spin_until([&] { return peer_.disconnected; }));
    EXPECT_EQ(peer_.close_code, WS_CLOSE_TOO_BIG);
}

// ---------------------------------------------------------------------------------------------
// TLS: Qt WebSockets' server under the test certificate.

QSslConfiguration server_tls(const testing::TestCertificate& made) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(made.certificate_pem)));
    // The algorithm must match the PEM text, otherwise QSslKey is null. The check below turns that
    // into a clear exception here instead of a TLS handshake that fails later for no visible
    // reason.
    const QSslKey key(QByteArray::fromStdString(made.private_key_pem), QSsl::Ec);
    if (key.isNull()) {
        throw std::runtime_error("the test certificate's key does not load");
    }
    tls.setPrivateKey(key);
    // As the server, this end asks the client for no certificate. It has no effect on the client's
    // own check of the server.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

TEST(WebSocketTls, RoundTripOverWssWithTheTestCaTrusted) {
    const testing::TestCertificate made = testing::make_test_certificate();
    QtPeer peer(server_tls(made));
    Client client;
    QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    // The certificate the server presents is itself added as a CA, on top of the default ones, so
    // the client can verify it without switching verification off. The configuration has to be set
    // before open(), where the handshake starts.
    trusted.addCaCertificate(QSslCertificate(QByteArray::fromStdString(made.certificate_pem)));
    client.connection.set_ssl_configuration(trusted);
    ASSERT_TRUE(client.open(peer.url()));
    ASSERT_EQ(client.events.connected, 1) << client.connection.error_string().toStdString();
    ASSERT_TRUE(spin_until([&] { return peer.has_socket(); }));
    client.connection.send_text_message(QStringLiteral("über TLS"));
    ASSERT_TRUE(spin_until([&] { return !peer.texts.empty(); }));
    EXPECT_TRUE(peer.texts.front() == QStringLiteral("über TLS"));
    peer.socket().sendTextMessage(QStringLiteral("back"));
    ASSERT_TRUE(spin_until([&] { return !client.events.texts.empty(); }));
    EXPECT_TRUE(client.events.texts.front() == QStringLiteral("back"));
}

// A certificate the client does not trust fails the connection, even when the configuration
// given asks for no verification.
TEST(WebSocketTls, AnUntrustedCertificateFailsTheOpen) {
    const testing::TestCertificate made = testing::make_test_certificate();
    QSslConfiguration lax = QSslConfiguration::defaultConfiguration();
    lax.setPeerVerifyMode(QSslSocket::VerifyNone);
    // nullopt leaves the connection's configuration untouched, while `lax` asks for VerifyNone.
    // Both must fail alike, which shows that the connection does not take over the caller's wish
    // to skip verification.
    const std::vector<std::optional<QSslConfiguration>> configurations = {std::nullopt, lax};
    for (const auto& configuration : configurations) {
        SCOPED_TRACE(configuration ? "verification switched off" : "default configuration");
        // A new server and client for each configuration, so the counts of errors and connections
        // start at zero.
        QtPeer peer(server_tls(made));
        Client client;
        if (configuration) {
            client.connection.set_ssl_configuration(*configuration);
        }
        ASSERT_TRUE(client.open(peer.url()));
        EXPECT_EQ(client.events.connected, 0);
        EXPECT_EQ(client.events.errors, std::vector<QAbstractSocket::SocketError>{
                                            QAbstractSocket::SslHandshakeFailedError});
        EXPECT_FALSE(client.connection.error_string().isEmpty());
        // Time for a second error to arrive, since a failed TLS handshake also ends the socket
        // underneath; the user must hear of the failure once.
        spin_for(100ms);
        EXPECT_EQ(client.events.errors.size(), 1u);
        EXPECT_EQ(client.connection.state(), QAbstractSocket::UnconnectedState);
        // Qt's server hands out a socket after the WebSocket handshake, so none here means that
        // the upgrade request, with the key in its headers, did not get through.
        EXPECT_FALSE(peer.has_socket());
    }
}

// ---------------------------------------------------------------------------------------------
// A raw TCP server the test scripts.

constexpr int OP_CONTINUATION = 0x0;
constexpr int OP_TEXT = 0x1;
constexpr int OP_BINARY = 0x2;
// Opcodes from 0x8 up are control frames. They may carry at most 125 bytes and may not be
// fragmented, two rules that the cases of ServerFaultsCloseWithTheirCode break on purpose.
constexpr int OP_CLOSE = 0x8;
constexpr int OP_PING = 0x9;

// The defaults describe a correct server frame: final, no reserved bits, unmasked. A test names
// just the field it wants to differ, as in {.masked = true}.
struct FrameOptions {
    bool final = true;
    int reserved = 0;  // RSV bits, already shifted (0x40, 0x20, 0x10)
    bool masked = false;
};

// One frame as a server would write it.
QByteArray frame(int opcode, const QByteArray& payload, FrameOptions options = {}) {
    QByteArray out;
    // The first byte joins the final bit, the reserved bits and the opcode. frame(OP_TEXT, "hi")
    // gives 81 02 68 69 in hex; with {.masked = true} it gives 81 82 01 02 03 04 69 6B, as 'h' is
    // XORed with 1 and 'i' with 2.
    out.append(static_cast<char>((options.final ? 0x80 : 0) | options.reserved | opcode));
    const char mask_bit = options.masked ? static_cast<char>(0x80) : 0;
    const auto length = static_cast<quint64>(payload.size());
    // Picks the shortest length form, high byte first: 125 is the byte 7D, 126 becomes 7E 00 7E,
    // and 65536 becomes 7F 00 00 00 00 00 01 00 00. The opcode is not looked at, so a test can
    // also build a ping of 126 bytes, which is not allowed.
    if (length < 126) {
        out.append(static_cast<char>(mask_bit | static_cast<char>(length)));
    } else if (length <= 0xFFFF) {
        out.append(static_cast<char>(mask_bit | 126));
        out.append(static_cast<char>(length >> 8));
        out.append(static_cast<char>(length & 0xFF));
    } else {
        out.append(static_cast<char>(mask_bit | 127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            out.append(static_cast<char>((length >> shift) & 0xFF));
        }
    }
    QByteArray body = payload;
    if (options.masked) {
        const char key[4] = {1, 2, 3, 4};
        out.append(key, 4);
        for (qsizetype i = 0; i < body.size(); ++i) {
            body[i] = static_cast<char>(body[i] ^ key[i % 4]);
        }
    }
    return out + body;
}

// Puts the code in front of the reason, high byte first: 4000 becomes 0F A0. The code is not
// checked, because tests need forbidden ones such as 999 and 5000 on the wire.
QByteArray close_payload(int code, const QByteArray& reason = {}) {
    QByteArray out;
    out.append(static_cast<char>(code >> 8));
    out.append(static_cast<char>(code & 0xFF));
    return out + reason;
}

// A frame the client sent, unmasked.
struct ClientFrame {
    int opcode = 0;
    bool final = false;
    bool masked = false;
    QByteArray mask;
    QByteArray payload;

    // Has a meaning for close frames alone. The casts matter because char may be signed: the low
    // byte A0 of 4000 would otherwise become negative and overwrite the high byte in the OR. A
    // payload without room for a code gives -1, which is no valid code.
    int close_code() const {
        return payload.size() >= 2 ? (static_cast<unsigned char>(payload[0]) << 8) |
                                         static_cast<unsigned char>(payload[1])
                                   : -1;
    }
};

// Collects what the client sends in received_: the bytes up to the first blank line are the
// request, the rest are frames, decoded anew on each client_frames() call. It sends nothing unless
// a test writes or has called answer_handshakes(), so a test decides each byte and also each
// silence.
class ScriptedPeer {
public:
    ScriptedPeer() {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket_.reset(socket);
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] {
                    // While reading is stopped the bytes stay in the socket. resume_reading() has
                    // to fetch them itself, as this signal has already passed for them.
                    if (!reading_) {
                        return;
                    }
                    received_ += socket->readAll();
                    answer_if_due();
                });
                QObject::connect(socket, &QTcpSocket::disconnected,
                                 [this] { peer_closed_ = true; });
            }
        });
        if (!server_.listen(QHostAddress::LocalHost)) {
            throw std::runtime_error("the scripted server cannot listen");
        }
        // Accepted sockets inherit a small receive buffer: a peer that stops reading stops the
        // client's writes after a few kilobytes instead of megabytes.
        const int receive_buffer = 16 * 1024;
        ::setsockopt(static_cast<int>(server_.socketDescriptor()), SOL_SOCKET, SO_RCVBUF,
                     &receive_buffer, sizeof receive_buffer);
    }

    // Leaves what the client sends unread (in the operating system's buffers) until
    // resume_reading.
    void stop_reading() {
        // Ignoring readyRead would not be enough: Qt would go on moving data from the system into
        // its own unlimited buffer. A limit of one byte makes it stop, the receive window fills up
        // and the client's writes stall. A connection must exist by now.
        reading_ = false;
        socket_->setReadBufferSize(1);
    }
    void resume_reading() {
        reading_ = true;
        // Zero means no limit, so later data comes through readyRead as usual; readAll() takes
        // what was already waiting in the buffer.
        socket_->setReadBufferSize(0);
        received_ += socket_->readAll();
    }

    int port() const { return server_.serverPort(); }
    QUrl url() const {
        // arg() replaces a percent sign followed by a digit, so %C3%BC passes through untouched.
        // The escaped "ü" is there to check that the client sends the query as it stands, neither
        // decoded nor escaped twice.
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/realtime?model=m&x=%C3%BC").arg(port()));
    }

    bool wait_for_request() {
        return spin_until([&] { return received_.contains("\r\n\r\n"); });
    }
    // Call it after wait_for_request(): the cut is made behind the blank line, which has to be
    // there.
    QByteArray request() const { return received_.left(received_.indexOf("\r\n\r\n") + 4); }
    // The request's header value (name in any case), or a null array.
    QByteArray header(const QByteArray& name) const {
        for (const QByteArray& line : request().split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower()) {
                return line.mid(colon + 1).trimmed();
            }
        }
        return {};
    }
    QByteArray accept_answer() const {
        // The WebSocket standard defines this value as the Base64 form of the SHA-1 over the key,
        // as sent and not decoded, followed by a fixed GUID. It depends on the client's own key,
        // so the request must have arrived first.
        const QByteArray accept =
            QCryptographicHash::hash(
                header("Sec-WebSocket-Key") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                QCryptographicHash::Sha1)
                .toBase64();
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
               accept + "\r\n\r\n";
    }

    void write(const QByteArray& bytes) {
        socket_->write(bytes);
        // Hands the bytes to the system now. Without it Qt would gather several writes until the
        // next pass of the event loop, and the single bytes of write_byte_by_byte() would depend
        // on the pause alone.
        socket_->flush();
    }
    // Each byte in a write of its own, with the events served in between.
    void write_byte_by_byte(const QByteArray& bytes) {
        for (const char byte : bytes) {
            write(QByteArray(1, byte));
            spin_for(1ms);
        }
    }
    // Ends the TCP connection without a WebSocket close frame, as a broken network would.
    void drop() { socket_->abort(); }
    // From now on each request is answered with the right 101 as soon as it is whole.
    void answer_handshakes() {
        auto_answer_ = true;
        // The request may already be there when a test turns this on, and then no further
        // readyRead would trigger the answer.
        answer_if_due();
    }

    // The frames the client sent after its request.
    std::vector<ClientFrame> client_frames() const {
        std::vector<ClientFrame> frames;
        // Frames start right behind the request's blank line. Decoding begins there on each call,
        // so the result covers the whole session and the indexes of earlier frames stay the same
        // as more arrive.
        const QByteArray data = received_.mid(request().size());
        qsizetype pos = 0;
        while (data.size() - pos >= 2) {
            ClientFrame f;
            const auto b0 = static_cast<unsigned char>(data[pos]);
            const auto b1 = static_cast<unsigned char>(data[pos + 1]);
            f.final = (b0 & 0x80) != 0;
            f.opcode = b0 & 0x0F;
            f.masked = (b1 & 0x80) != 0;
            quint64 length = b1 & 0x7F;
            qsizetype header = 2;
            // 126 and 127 are not lengths but say that two or eight length bytes follow. `header`
            // grows with them, and by four more for a mask: a masked "hi" has a header of 6 bytes,
            // and pos moves on by 8.
            if (length == 126) {
                length = (static_cast<quint64>(static_cast<unsigned char>(data[pos + 2])) << 8) |
                         static_cast<unsigned char>(data[pos + 3]);
                header = 4;
            } else if (length == 127) {
                length = 0;
                for (int i = 0; i < 8; ++i) {
                    length = (length << 8) | static_cast<unsigned char>(data[pos + 2 + i]);
                }
                header = 10;
            }
            if (f.masked) {
                f.mask = data.mid(pos + header, 4);
                header += 4;
            }
            // A whole header followed by just a part of its payload: the frame is left out for now
            // and appears in a later call, once the rest has arrived.
            if (static_cast<quint64>(data.size() - pos - header) < length) {
                break;
            }
            f.payload = data.mid(pos + header, static_cast<qsizetype>(length));
            // Applying the same XOR a second time restores the text. The mask itself is kept in
            // the frame, so tests can compare the masks of two frames.
            for (qsizetype i = 0; f.masked && i < f.payload.size(); ++i) {
                f.payload[i] = static_cast<char>(f.payload[i] ^ f.mask[i % 4]);
            }
            frames.push_back(f);
            pos += header + static_cast<qsizetype>(length);
        }
        return frames;
    }

    bool has_connection() const { return socket_ != nullptr; }
    bool peer_closed() const { return peer_closed_; }

private:
    void answer_if_due() {
        // Runs after each read, because the request may come in pieces; nothing is sent until its
        // blank line is there. answered_ is never reset, so one peer answers one handshake, and
        // frames that arrive later do not set off another.
        if (auto_answer_ && !answered_ && socket_ && received_.contains("\r\n\r\n")) {
            answered_ = true;
            write(accept_answer());
        }
    }

    QTcpServer server_;
    // Declared after server_, so it is destroyed first. Qt makes an accepted socket a child of its
    // server; in the other order the server would delete the socket and this pointer would delete
    // it again.
    std::unique_ptr<QTcpSocket> socket_;
    QByteArray received_;
    bool peer_closed_ = false;
    bool reading_ = true;
    bool auto_answer_ = false;
    bool answered_ = false;
};

class WebSocketWithScriptedPeer : public ::testing::Test {
protected:
    // Opens the client and answers its handshake; the client is then connected.
    void open() {
        // The order is fixed: the answer is computed from the key in the request, so the request
        // has to be complete before accept_answer() is called.
        client_.connection.open(peer_.url(), client_.auth_headers());
        ASSERT_TRUE(peer_.wait_for_request());
        peer_.write(peer_.accept_answer());
        ASSERT_TRUE(spin_until([&] { return client_.events.connected == 1; }));
    }

    ScriptedPeer peer_;
    Client client_;
};

TEST_F(WebSocketWithScriptedPeer, TheRequestCarriesTheHandshakeAndTheExtraHeaders) {
    client_.connection.open(peer_.url(), client_.auth_headers());
    // open() returns at once, with the handshake still to come; the request leaves while
    // wait_for_request() serves the events.
    EXPECT_EQ(client_.connection.state(), QAbstractSocket::ConnectingState);
    ASSERT_TRUE(peer_.wait_for_request());
    const QByteArray request = peer_.request();
    EXPECT_TRUE(request.startsWith("GET /v1/realtime?model=m&x=%C3%BC HTTP/1.1\r\n"))
        << request.toStdString();
    EXPECT_EQ(peer_.header("Host"), "127.0.0.1:" + QByteArray::number(peer_.port()));
    EXPECT_EQ(peer_.header("Upgrade").toLower(), "websocket");
    EXPECT_EQ(peer_.header("Connection").toLower(), "upgrade");
    EXPECT_EQ(peer_.header("Sec-WebSocket-Version"), "13");
    // The standard asks for a random value of 16 bytes in Base64, so the decoded size is checked
    // and not the text. The second connection below shows that the value is not a constant.
    EXPECT_EQ(QByteArray::fromBase64(peer_.header("Sec-WebSocket-Key")).size(), 16);
    EXPECT_EQ(peer_.header("Authorization"), QByteArray("Bearer ") + kSecret);
    EXPECT_EQ(peer_.header("OpenAI-Beta"), "realtime=v1");

    // A new key for each connection.
    ScriptedPeer second;
    Client other;
    other.connection.open(second.url(), {});
    ASSERT_TRUE(second.wait_for_request());
    EXPECT_NE(second.header("Sec-WebSocket-Key"), peer_.header("Sec-WebSocket-Key"));
}

TEST_F(WebSocketWithScriptedPeer, HandshakeAnswerOneBytePerWrite) {
    client_.connection.open(peer_.url(), client_.auth_headers());
    ASSERT_TRUE(peer_.wait_for_request());
    // The client sees the answer in many small reads, so it must keep an unfinished one and go on
    // from there. The text frame after it puts the same demand on the frame reader, whose header
    // arrives split too.
    peer_.write_byte_by_byte(peer_.accept_answer());
    ASSERT_TRUE(spin_until([&] { return client_.events.connected == 1; }));
    EXPECT_EQ(client_.connection.state(), QAbstractSocket::ConnectedState);
    peer_.write_byte_by_byte(frame(OP_TEXT, "after"));
    ASSERT_TRUE(spin_until([&] { return !client_.events.texts.empty(); }));
    EXPECT_TRUE(client_.events.texts.front() == QStringLiteral("after"));
}

TEST_F(WebSocketWithScriptedPeer, FramesInTheSameWriteAsTheHandshakeAnswerAreKept) {
    client_.connection.open(peer_.url(), client_.auth_headers());
    ASSERT_TRUE(peer_.wait_for_request());
    // One write can reach the client as one read. The bytes behind the blank line then already
    // belong to frames and must go to the frame reader, in order; dropping them with the answer
    // would lose both messages.
    peer_.write(peer_.accept_answer() + frame(OP_TEXT, "first") + frame(OP_TEXT, "second"));
    ASSERT_TRUE(spin_until([&] { return client_.events.texts.size() == 2; }));
    EXPECT_EQ(client_.events.connected, 1);
    EXPECT_TRUE(client_.events.texts[0] == QStringLiteral("first"));
    EXPECT_TRUE(client_.events.texts[1] == QStringLiteral("second"));
}

struct HandshakeFailure {
    const char* name;
    QByteArray answer;  // empty: the server closes without answering
    QAbstractSocket::SocketError error;
    const char* said;  // in error_string()
};

TEST_F(WebSocketWithScriptedPeer, AnswersOtherThanTheRightUpgradeFailTheOpen) {
    // Sits in the status line and in a header of the 401 answer, and the body repeats the key. An
    // error text that copied any of these would carry the key into whatever shows or logs it.
    const QByteArray secret_echo = QByteArray("Bearer ") + kSecret;
    const std::vector<HandshakeFailure> cases = {
        {"401 echoing the key",
         "HTTP/1.1 401 Unauthorized " + secret_echo + "\r\nWWW-Authenticate: " + secret_echo +
             "\r\nContent-Length: 30\r\n\r\n" + "{\"error\": \"" + kSecret + "\"}",
         QAbstractSocket::ConnectionRefusedError, "HTTP 401"},
        {"wrong accept key",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
         QAbstractSocket::ConnectionRefusedError, "Sec-WebSocket-Accept"},
        {"no accept key",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
         QAbstractSocket::ConnectionRefusedError, "Sec-WebSocket-Accept"},
        {"no upgrade", "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n\r\n",
         QAbstractSocket::ConnectionRefusedError, "upgrade"},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", QAbstractSocket::ConnectionRefusedError,
         "HTTP"},
        {"endless headers", "HTTP/1.1 101 Switching Protocols\r\n" + QByteArray(20000, 'x'),
         QAbstractSocket::ConnectionRefusedError, "too long"},
        {"closed without an answer", QByteArray(), QAbstractSocket::RemoteHostClosedError, ""},
    };
    // Each case has its own peer and client, as a failed attempt leaves signal counts behind.
    // Every answer is written after the request is in, so the client is in the middle of its
    // handshake when it comes.
    for (const HandshakeFailure& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        Client client;
        client.connection.open(peer.url(), client.auth_headers());
        ASSERT_TRUE(peer.wait_for_request());
        if (c.answer.isEmpty()) {
            peer.drop();
        } else {
            peer.write(c.answer);
        }
        ASSERT_TRUE(spin_until([&] { return !client.events.errors.empty(); }));
        // Leaves time for a second error or a late `disconnected`. A connection that was never
        // established reports one error and no end of a session.
        spin_for(50ms);
        EXPECT_EQ(client.events.errors, std::vector<QAbstractSocket::SocketError>{c.error});
        EXPECT_EQ(client.connection.error(), c.error);
        const std::string said = client.connection.error_string().toStdString();
        // The case without an answer expects the empty string, which find() meets at position 0,
        // so there this check passes with any text. The next line applies to each case: the key
        // must not appear.
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(said.find(kSecret), std::string::npos) << said;
        EXPECT_EQ(client.events.connected, 0);
        EXPECT_EQ(client.events.disconnected, 0);
        EXPECT_EQ(client.connection.state(), QAbstractSocket::UnconnectedState);
    }
}

// `frames` goes out after a correct handshake. The close code is expected twice: from the client's
// close_code() and in the close frame that reaches the server.
struct ProtocolFault {
    const char* name;
    QByteArray frames;
    int close_code;
};

// The client fails the connection: it sends the close code, delivers nothing, and ends.
TEST_F(WebSocketWithScriptedPeer, ServerFaultsCloseWithTheirCode) {
    // The length of the literal is given because of its zero bytes. 81 is a final text frame and
    // 7F announces eight length bytes, whose value is 2 to the power of 40. No payload of that
    // size ever follows.
    const QByteArray huge_header("\x81\x7F\x00\x00\x01\x00\x00\x00\x00\x00", 10);  // 1 TiB
    const std::vector<ProtocolFault> cases = {
        {"masked server frame", frame(OP_TEXT, "hi", {.masked = true}), WS_CLOSE_PROTOCOL_ERROR},
        {"reserved bit 1", frame(OP_TEXT, "hi", {.reserved = 0x40}), WS_CLOSE_PROTOCOL_ERROR},
        {"reserved bit 3", frame(OP_BINARY, "hi", {.reserved = 0x10}), WS_CLOSE_PROTOCOL_ERROR},
        {"unknown data opcode", frame(0x3, "x"), WS_CLOSE_PROTOCOL_ERROR},
        {"unknown control opcode", frame(0xB, "x"), WS_CLOSE_PROTOCOL_ERROR},
        {"126-byte ping", frame(OP_PING, QByteArray(126, 'p')), WS_CLOSE_PROTOCOL_ERROR},
        {"fragmented ping", frame(OP_PING, "p", {.final = false}), WS_CLOSE_PROTOCOL_ERROR},
        {"continuation without a start", frame(OP_CONTINUATION, "x"), WS_CLOSE_PROTOCOL_ERROR},
        {"new message inside a fragmented one",
         frame(OP_TEXT, "a", {.final = false}) + frame(OP_TEXT, "b"), WS_CLOSE_PROTOCOL_ERROR},
        {"close frame of one byte", frame(OP_CLOSE, "\x03"), WS_CLOSE_PROTOCOL_ERROR},
        {"close code 1005 on the wire", frame(OP_CLOSE, close_payload(1005)),
         WS_CLOSE_PROTOCOL_ERROR},
        // Codes a peer may not send: below the defined range, reserved, only local, above it.
        {"close code 999", frame(OP_CLOSE, close_payload(999)), WS_CLOSE_PROTOCOL_ERROR},
        {"close code 1004", frame(OP_CLOSE, close_payload(1004)), WS_CLOSE_PROTOCOL_ERROR},
        {"close code 1006", frame(OP_CLOSE, close_payload(1006)), WS_CLOSE_PROTOCOL_ERROR},
        {"close code 1015", frame(OP_CLOSE, close_payload(1015)), WS_CLOSE_PROTOCOL_ERROR},
        {"close code 5000", frame(OP_CLOSE, close_payload(5000)), WS_CLOSE_PROTOCOL_ERROR},
        {"invalid UTF-8", frame(OP_TEXT, "ok \xC3\x28"), WS_CLOSE_INVALID_DATA},
        {"encoded surrogate", frame(OP_TEXT, "\xED\xA0\x80"), WS_CLOSE_INVALID_DATA},
        {"invalid UTF-8 across fragments",
         frame(OP_TEXT, "\xC3", {.final = false}) + frame(OP_CONTINUATION, "A"),
         WS_CLOSE_INVALID_DATA},
        {"message over the cap", frame(OP_BINARY, QByteArray(1001, 'b')), WS_CLOSE_TOO_BIG},
        {"fragments over the cap",
         frame(OP_TEXT, QByteArray(600, 't'), {.final = false}) +
             frame(OP_CONTINUATION, QByteArray(600, 't')),
         WS_CLOSE_TOO_BIG},
        // Refused from the header alone, without waiting for (or keeping) the payload.
        {"a terabyte announced", huge_header, WS_CLOSE_TOO_BIG},
    };
    for (const ProtocolFault& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        Client client;
        // A small cap lets short data exceed it: one frame of 1001 bytes, or two fragments of 600
        // that are each below 1000 but make 1200 together. So the sum over the fragments has to be
        // checked too.
        client.connection.set_max_incoming_message_size(1000);
        client.connection.open(peer.url(), client.auth_headers());
        ASSERT_TRUE(peer.wait_for_request());
        peer.write(peer.accept_answer());
        ASSERT_TRUE(spin_until([&] { return client.events.connected == 1; }));
        // The good text behind the faulty frames travels in the same write. It must not be
        // delivered, which shows that the client stops reading messages at the first fault.
        peer.write(c.frames + frame(OP_TEXT, "never delivered"));
        ASSERT_TRUE(spin_until([&] { return client.ended(); }));
        EXPECT_EQ(client.connection.close_code(), c.close_code);
        EXPECT_FALSE(client.connection.close_reason().isEmpty());
        EXPECT_TRUE(client.events.texts.empty());
        EXPECT_TRUE(client.events.binaries.empty());
        EXPECT_EQ(client.events.disconnected, 1);
        EXPECT_TRUE(client.events.errors.empty());
        // The server's view is complete once the client has closed its side; reading the frames
        // earlier could miss the close frame that is still on its way.
        ASSERT_TRUE(spin_until([&] { return peer.peer_closed(); }));
        const auto sent = peer.client_frames();
        ASSERT_FALSE(sent.empty());
        // The close frame has to be the last one: after it a WebSocket end may send nothing more.
        EXPECT_EQ(sent.back().opcode, OP_CLOSE);
        EXPECT_EQ(sent.back().close_code(), c.close_code);
    }
}

TEST_F(WebSocketWithScriptedPeer, AFragmentedMessageWithAPingBetweenArrivesWhole) {
    open();
    // "Grüße" cut inside its characters, a ping and an empty fragment between the pieces.
    peer_.write(frame(OP_TEXT, "Gr\xC3", {.final = false}) + frame(OP_PING, "keep") +
                frame(OP_CONTINUATION, "\xBC\xC3\x9F", {.final = false}) +
                frame(OP_CONTINUATION, "", {.final = false}) + frame(OP_CONTINUATION, "e"));
    ASSERT_TRUE(spin_until([&] { return !client_.events.texts.empty(); }));
    ASSERT_EQ(client_.events.texts.size(), 1u);
    EXPECT_TRUE(client_.events.texts.front() == QString::fromUtf8("Grüße"));
    // Control frames may come between the pieces of a message, and the ping is answered without
    // disturbing it. UTF-8 has to be judged across the pieces: the first one ends with C3, the
    // first half of "ü", and is not valid on its own.
    ASSERT_TRUE(spin_until([&] { return !peer_.client_frames().empty(); }));
    const ClientFrame pong = peer_.client_frames().front();
    EXPECT_EQ(pong.opcode, 0xA);
    EXPECT_EQ(pong.payload, "keep");
    EXPECT_EQ(client_.connection.state(), QAbstractSocket::ConnectedState);
}

// A control frame may carry 125 bytes: a ping of that size is answered whole, a close reason
// of 123 bytes (after the two of the code) is kept whole.
TEST_F(WebSocketWithScriptedPeer, ControlFramesAtTheirSizeLimit) {
    open();
    // The largest payload that fits the plain seven-bit length, the one length form open to
    // control frames. A 126-byte ping is among the faults tested above.
    const QByteArray ping(125, 'p');
    peer_.write(frame(OP_PING, ping));
    ASSERT_TRUE(spin_until([&] { return !peer_.client_frames().empty(); }));
    EXPECT_EQ(peer_.client_frames().front().opcode, 0xA);
    EXPECT_EQ(peer_.client_frames().front().payload, ping);
    EXPECT_EQ(client_.connection.state(), QAbstractSocket::ConnectedState);

    const QByteArray reason = QByteArray(121, 'r') + "\xC3\xA9";  // 123 bytes, ends in "é"
    peer_.write(frame(OP_CLOSE, close_payload(4000, reason)));
    ASSERT_TRUE(spin_until([&] { return client_.ended(); }));
    EXPECT_EQ(client_.connection.close_code(), 4000);
    EXPECT_EQ(client_.connection.close_reason().toUtf8(), reason);
    EXPECT_TRUE(client_.events.errors.empty());
}

TEST_F(WebSocketWithScriptedPeer, OwnCloseReasonOfTheLargestSizeIsSentWhole) {
    open();
    // The limit counts bytes, not characters: 121 letters and the two bytes of "é" are 123, and
    // the two bytes of the code make 125. A count of characters would see 122 here.
    const QString reason = QString(121, QLatin1Char('r')) + QString::fromUtf8("\xC3\xA9");
    client_.connection.close(WS_CLOSE_NORMAL, reason);
    ASSERT_TRUE(spin_until([&] { return !peer_.client_frames().empty(); }));
    const ClientFrame close = peer_.client_frames().back();
    EXPECT_EQ(close.opcode, OP_CLOSE);
    EXPECT_EQ(close.close_code(), WS_CLOSE_NORMAL);
    EXPECT_EQ(close.payload.mid(2), reason.toUtf8());
}

// A server that pings without reading what the client sends: the client answers only the
// latest ping, so what it keeps for the server stays within the socket's window and one pong.
TEST_F(WebSocketWithScriptedPeer, APingFloodFromAServerThatDoesNotReadKeepsTheOutputBounded) {
    open();
    peer_.stop_reading();
    constexpr int kPings = 100000;  // 12.7 MB of pings, as much in pongs without the bound
    QByteArray flood;
    // 127 bytes for each ping: two of header and 125 of payload, as server frames carry no mask.
    flood.reserve(kPings * 127);
    // The ping's number, filled with zeros to the full 125 bytes, so each payload is different and
    // the last one can be recognised by its end, 99999.
    auto payload = [](int i) { return QByteArray::number(i).rightJustified(125, '0'); };
    for (int i = 0; i < kPings; ++i) {
        flood += frame(OP_PING, payload(i));
    }
    // The text stands behind the pings, so its arrival tells that the client has worked through
    // the whole flood.
    peer_.write(flood + frame(OP_TEXT, "end of pings"));
    std::int64_t most = 0;
    ASSERT_TRUE(spin_until(
        [&] {
            // The largest amount is taken on each check of the condition, because the amount at
            // the end alone could hide a peak in between. Losing the connection also ends the
            // wait, so such a failure shows at once and not after a minute.
            most = std::max(most, client_.connection.pending_output_bytes());
            return !client_.events.texts.empty() ||
                   client_.connection.state() != QAbstractSocket::ConnectedState;
        },
        60s));
    most = std::max(most, client_.connection.pending_output_bytes());
    EXPECT_EQ(client_.connection.state(), QAbstractSocket::ConnectedState);
    // 131 is one pong from the client: two bytes of header, four of mask and 125 of payload.
    EXPECT_LE(most, WebSocketConnection::SOCKET_WRITE_WINDOW + 131) << "bytes kept for the server";

    // Reading again, the server finds the answer to its last ping at the end.
    peer_.resume_reading();
    ASSERT_TRUE(spin_until(
        [&] {
            const auto frames = peer_.client_frames();
            // The connection may skip older pings, but the latest must be answered. Finding its
            // payload in the last frame shows that the newest pong replaced waiting ones and not
            // the other way round.
            return !frames.empty() && frames.back().payload == payload(kPings - 1);
        },
        20s));
    // With an answer to each ping there would be as many frames as pings; fewer show that pongs
    // were really left out.
    EXPECT_LT(peer_.client_frames().size(), static_cast<std::size_t>(kPings));
}

// Messages for a server that does not read are queued up to the outgoing limit; then the
// connection is dropped instead of growing.
TEST_F(WebSocketWithScriptedPeer, MessagesForAServerThatDoesNotReadStopAtTheLimit) {
    constexpr std::int64_t kLimit = 256 * 1024;
    client_.connection.set_max_outgoing_bytes(kLimit);
    open();
    peer_.stop_reading();
    // Sixteen of these are 262144 bytes, exactly the limit, before any frame header is added. So
    // sixteen whole frames can never be waiting at once, though more are sent while the system's
    // buffers still take data.
    const QString message(16 * 1024, QLatin1Char('m'));
    std::int64_t sent = 0;
    int messages = 0;
    // Ends when a send is refused with -1. The bound of 20000 messages, over 300 MB, keeps the
    // test finite if that never happens, and the check below then names the count.
    for (; messages < 20000 && sent >= 0; ++messages) {
        sent = client_.connection.send_text_message(message);
        EXPECT_LE(client_.connection.pending_output_bytes(), kLimit);
        spin_for(1ms);
    }
    EXPECT_EQ(sent, -1) << "still sending after " << messages << " messages";
    // Checked without another wait: the refused send has already dropped the connection, reported
    // one error and one end, and released the queued bytes.
    EXPECT_EQ(client_.connection.state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(client_.connection.close_code(), WS_CLOSE_ABNORMAL);
    EXPECT_EQ(client_.events.errors,
              std::vector<QAbstractSocket::SocketError>{QAbstractSocket::NetworkError});
    EXPECT_EQ(client_.events.disconnected, 1);
    EXPECT_EQ(client_.connection.pending_output_bytes(), 0);
}

TEST_F(WebSocketWithScriptedPeer, EveryClientFrameIsMaskedWithAFreshMask) {
    open();
    client_.connection.send_text_message(QStringLiteral("same text"));
    client_.connection.send_text_message(QStringLiteral("same text"));
    client_.connection.ping("p");
    // The ping is counted as well, because the rule that a client masks its frames covers control
    // frames too.
    ASSERT_TRUE(spin_until([&] { return peer_.client_frames().size() == 3; }));
    const auto frames = peer_.client_frames();
    for (const ClientFrame& f : frames) {
        EXPECT_TRUE(f.masked);
        EXPECT_TRUE(f.final);
    }
    EXPECT_EQ(frames[0].opcode, OP_TEXT);
    EXPECT_EQ(frames[0].payload, "same text");
    EXPECT_EQ(frames[1].payload, "same text");
    // The two texts are equal, so a reused mask would put identical bytes on the wire.
    // client_frames() keeps each mask for this comparison.
    EXPECT_NE(frames[0].mask, frames[1].mask);
    EXPECT_EQ(frames[2].opcode, OP_PING);
}

TEST_F(WebSocketWithScriptedPeer, ACloseWithoutCodeIsAnsweredAndReportedAs1005) {
    open();
    peer_.write(frame(OP_CLOSE, ""));
    ASSERT_TRUE(spin_until([&] { return client_.ended(); }));
    // 1005 stands for "no code was given" and exists as a local report alone; as the code of a
    // close frame it is one of the faults above. The answer to the server is therefore a close
    // frame with an empty payload.
    EXPECT_EQ(client_.connection.close_code(), WS_CLOSE_NO_STATUS);
    EXPECT_TRUE(client_.events.errors.empty());
    ASSERT_TRUE(spin_until([&] { return !peer_.client_frames().empty(); }));
    EXPECT_EQ(peer_.client_frames().back().opcode, OP_CLOSE);
    EXPECT_TRUE(peer_.client_frames().back().payload.isEmpty());
}

TEST_F(WebSocketWithScriptedPeer, APeerThatNeverAnswersTheCloseIsDroppedAfterTheTimeOut) {
    open();
    // Shortened before close(), so the wait that starts there ends soon. The scripted peer reads
    // the close frame but sends none back, which leaves the time-out as the one way out.
    client_.connection.set_close_timeout(200ms);
    client_.connection.close(WS_CLOSE_NORMAL, QStringLiteral("done"));
    EXPECT_EQ(client_.connection.state(), QAbstractSocket::ClosingState);
    ASSERT_TRUE(spin_until([&] { return client_.ended(); }));
    EXPECT_EQ(client_.events.disconnected, 1);
    ASSERT_TRUE(spin_until([&] { return peer_.peer_closed(); }));
    const auto sent = peer_.client_frames();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().opcode, OP_CLOSE);
    // The time-out does not replace the proper close: the frame with code and reason did go out
    // first, and the TCP connection was dropped afterwards.
    EXPECT_EQ(sent.back().close_code(), WS_CLOSE_NORMAL);
    EXPECT_EQ(sent.back().payload.mid(2), "done");
}

TEST_F(WebSocketWithScriptedPeer, ADroppedConnectionIsReportedOnceAs1006) {
    open();
    peer_.drop();
    ASSERT_TRUE(spin_until([&] { return client_.ended(); }));
    // The lost socket could cause further signals; the pause lets them arrive before the counts of
    // exactly one are checked.
    spin_for(100ms);
    EXPECT_EQ(client_.events.disconnected, 1);
    EXPECT_EQ(client_.events.errors,
              std::vector<QAbstractSocket::SocketError>{QAbstractSocket::RemoteHostClosedError});
    // 1006 is a local report that no close frame was received. Unlike an orderly close, this end
    // also comes with an error, and sending afterwards gives -1.
    EXPECT_EQ(client_.connection.close_code(), WS_CLOSE_ABNORMAL);
    EXPECT_EQ(client_.connection.send_text_message(QStringLiteral("x")), -1);
}

TEST_F(WebSocketWithScriptedPeer, AbortEndsTheConnectionAtOnce) {
    open();
    client_.connection.abort();
    // No events are served in between: the state and the signal must be in place when abort()
    // returns.
    EXPECT_EQ(client_.connection.state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(client_.events.disconnected, 1);
    ASSERT_TRUE(spin_until([&] { return peer_.peer_closed(); }));
    // Waiting for the end of the connection first makes this certain: nothing can still be on its
    // way, so abort() really sent no close frame.
    EXPECT_TRUE(peer_.client_frames().empty());
}

// Nothing is sent for an address of another scheme or a header that would split the request.
TEST(WebSocketOpen, RefusesWhatItCannotSend) {
    // Listens so that a connection attempt would succeed and be noticed; with a dead port the test
    // could not tell a refusal from a failed attempt.
    ScriptedPeer peer;
    const QUrl good = peer.url();
    QUrl http = good;
    http.setScheme(QStringLiteral("http"));
    const std::vector<std::pair<QUrl, WebSocketConnection::Headers>> cases = {
        {http, {}},
        {good, {{"Authorization", "Bearer x\r\nX-Injected: 1"}}},
        {good, {{"X-Bad\nName", "v"}}},
    };
    for (const auto& [url, headers] : cases) {
        SCOPED_TRACE(url.toString().toStdString());
        Client client;
        client.connection.open(url, headers);
        // Read right after open(), so the refusal has to happen inside the call, before any socket
        // work. A line break in a value would end its header line and turn the rest into a header
        // of its own, here X-Injected.
        EXPECT_EQ(client.events.errors.size(), 1u);
        EXPECT_EQ(client.connection.error(), QAbstractSocket::UnsupportedSocketOperationError);
        EXPECT_EQ(client.connection.state(), QAbstractSocket::UnconnectedState);
    }
    // A connection needs served events to show up at the server, so its absence means something
    // only after this pause.
    spin_for(100ms);
    EXPECT_FALSE(peer.has_connection());
}

// The connection has no time limit of its own on the handshake: the realtime client's connect
// time-out ends the attempt, and the socket is let go.
TEST(WebSocketHandshakeTimeOut, AServerThatNeverAnswersFailsTheRealtimeConnect) {
    ScriptedPeer peer;
    RealtimeTimings timings;
    // Far below the time limits of the tests' own waits, so it is this limit that ends the
    // attempt.
    timings.connect_timeout = 300ms;
    RealtimeClient client(kSecret, "ws://127.0.0.1:" + std::to_string(peer.port()), timings);
    EXPECT_FALSE(client.connect());
    EXPECT_FALSE(client.is_connected());
    EXPECT_EQ(client.last_connect_error(), "the connection was not established in time");
    // TCP was connected, so the attempt failed on the missing answer and not on an unreachable
    // server. The check after it waits until the client has also closed that socket.
    EXPECT_TRUE(peer.has_connection());
    EXPECT_TRUE(spin_until([&] { return peer.peer_closed(); }));
}

// A connection that drops without a closing handshake ends the realtime client's session as an
// abnormal close.
TEST(WebSocketUnderTheRealtimeClient, ADroppedConnectionIsAnAbnormalClose) {
    ScriptedPeer peer;
    // Turned on before connect(), which does not return until the attempt has an outcome; the test
    // gets no turn in between to write the answer itself.
    peer.answer_handshakes();
    RealtimeClient client(kSecret, "ws://127.0.0.1:" + std::to_string(peer.port()));
    ASSERT_TRUE(client.connect()) << client.last_connect_error();
    // The session update is the first frame the realtime client sends, and it may arrive after
    // connect() has returned.
    ASSERT_TRUE(spin_until([&] { return !peer.client_frames().empty(); }));
    EXPECT_EQ(peer.client_frames().front().payload.toStdString(),
              RealtimeTestServer::EXPECTED_SESSION_UPDATE);
    // Created after the connection is up, so the captured lines belong to the drop and not to the
    // connect.
    testing::LogCapture log;
    peer.drop();
    ASSERT_TRUE(spin_until([&] { return !client.is_connected(); }));
    EXPECT_FALSE(client.is_connection_healthy());
    // The code is the connection's local 1006 and the reason is empty, because no close frame came
    // that could have carried either.
    EXPECT_TRUE(log.has("", "realtime_client", "WARNING",
                        "WebSocket connection closed: code=1006, reason="))
        << log.text();
    EXPECT_TRUE(log.has("", "realtime_client", "ERROR",
                        "WebSocket closed abnormally (possibly network issue)"));
}

}  // namespace
}  // namespace dorvella::voice
