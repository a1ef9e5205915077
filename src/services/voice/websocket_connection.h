#pragma once

// A WebSocket client connection (RFC 6455, version 13) on Qt Network: plain TCP for ws://,
// TLS with Qt's default verification of the certificate and the host name for wss://.
//
// open() sends the opening handshake with the given extra headers and accepts only a 101 answer
// with the right Sec-WebSocket-Accept; connected() follows. Then text and binary messages
// arrive whole (fragments are joined; control frames between fragments are served), a server
// ping is answered with a pong of the same payload, and every frame the client sends is masked
// with a fresh random mask. No extension and no subprotocol is offered.
//
// Output: frames wait in the connection's own queue and go to the socket while the socket holds
// less than SOCKET_WRITE_WINDOW unwritten bytes, so what a server that does not read costs is
// the queue: at most one pong waits (a ping that arrives before the last pong went out replaces
// it: only the latest ping is answered), and messages are refused once the queue would hold more
// than the outgoing limit: the connection is then dropped as a server that does not read.
//
// Ends and how they are told:
//   - open() fails (name lookup, refused, TLS, a refused or malformed handshake answer):
//     error_occurred() once, with error() and error_string(); no disconnected().
//   - close() (ours) or a close frame from the server: the closing handshake, then the TCP
//     connection is closed; close_code()/close_reason() give the server's code and reason (1005
//     when its frame carried none). A peer that does not finish the handshake within the close
//     timeout is dropped.
//   - A protocol fault of the server (1002), a message over the size cap (1009) or a text that
//     is not UTF-8 (1007): the client sends that close code and ends the connection;
//     close_code() gives it and close_reason() says what was wrong.
//   - The connection drops without a close frame: close_code() 1006, error_occurred() once.
//   - The server does not read what is sent (the outgoing limit is reached): the connection is
//     dropped, close_code() 1006, error_occurred() once with NetworkError.
//   - abort(): the TCP connection is dropped at once.
// disconnected() is emitted once per opened connection, when it is over (state() is then
// UnconnectedState). Nothing here waits: there is no time limit on the opening handshake, the
// caller keeps its own.
//
// Threads: used from one thread with an event loop, like any QObject with sockets.

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

class QTcpSocket;
class QTimer;

namespace dorvella::voice {

// Close codes of the protocol the connection itself uses.
inline constexpr int WS_CLOSE_NORMAL = 1000;
inline constexpr int WS_CLOSE_PROTOCOL_ERROR = 1002;
inline constexpr int WS_CLOSE_NO_STATUS = 1005;
inline constexpr int WS_CLOSE_ABNORMAL = 1006;
inline constexpr int WS_CLOSE_INVALID_DATA = 1007;
inline constexpr int WS_CLOSE_TOO_BIG = 1009;

class WebSocketConnection : public QObject {
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // Limits; the defaults suit a connection that has no reason to choose others.
    static constexpr std::int64_t DEFAULT_MAX_MESSAGE_BYTES = 16 * 1024 * 1024;
    static constexpr std::chrono::milliseconds DEFAULT_CLOSE_TIMEOUT{10000};
    // The server's handshake answer, status line and headers.
    static constexpr int MAX_HANDSHAKE_RESPONSE_BYTES = 16 * 1024;
    // What the queue may hold before the connection counts the server as not reading.
    static constexpr std::int64_t DEFAULT_MAX_OUTGOING_BYTES = 4 * 1024 * 1024;
    // Unwritten bytes the socket is given at most; the rest waits in the connection's queue.
    static constexpr std::int64_t SOCKET_WRITE_WINDOW = 64 * 1024;

    explicit WebSocketConnection(QObject* parent = nullptr);
    ~WebSocketConnection() override;

    // The largest message (and so frame) taken from the server; a larger one closes with 1009.
    void set_max_incoming_message_size(std::int64_t bytes) { max_message_bytes_ = bytes; }
    // The most the outgoing queue may hold (messages, pings and the pong not yet written).
    void set_max_outgoing_bytes(std::int64_t bytes) { max_outgoing_bytes_ = bytes; }
    // How long the closing handshake may take before the connection is dropped.
    void set_close_timeout(std::chrono::milliseconds timeout);
    // TLS settings for wss:// (e.g. an added CA). Peer verification stays on whatever it says.
    void set_ssl_configuration(const QSslConfiguration& configuration) {
        ssl_configuration_ = configuration;
    }

    // Starts connecting; only from UnconnectedState. Header names and values may not hold
    // line breaks: such a header, or an address that is not ws:// or wss://, fails the open
    // at once (error_occurred() is emitted before open() returns).
    void open(const QUrl& url, const Headers& extra_headers = {});

    QAbstractSocket::SocketState state() const { return state_; }

    // One text message; the number of payload bytes queued, or -1 when not connected or when the
    // outgoing limit is reached (which drops the connection).
    std::int64_t send_text_message(const QString& message);
    // A ping with up to 125 bytes of payload; false when not connected.
    bool ping(const QByteArray& payload = {});
    // Starts the closing handshake (or, while connecting, gives up the attempt).
    void close(int code = WS_CLOSE_NORMAL, const QString& reason = {});
    // Drops the connection without any handshake.
    void abort();

    QAbstractSocket::SocketError error() const { return error_; }
    QString error_string() const { return error_string_; }
    int close_code() const { return close_code_; }
    QString close_reason() const { return close_reason_; }
    // Bytes sent and not yet taken by the operating system: the queue and the socket's buffer.
    std::int64_t pending_output_bytes() const;

signals:
    void connected();
    void text_message_received(const QString& message);
    void binary_message_received(const QByteArray& message);
    void pong(const QByteArray& payload);
    void disconnected();
    void error_occurred(QAbstractSocket::SocketError error);

private:
    void on_transport_ready();
    void on_ready_read();
    void on_socket_error(QAbstractSocket::SocketError error);
    void on_socket_disconnected();

    // Handshake answer; false while more bytes are needed or when it failed.
    bool read_handshake_response();
    // Frames in `in_` from `in_pos_`; stops at an incomplete frame or the connection's end.
    void read_frames();
    // Handles one whole frame; false when the connection is being ended.
    bool handle_frame(int opcode, bool final, const QByteArray& payload);
    bool handle_close_frame(const QByteArray& payload);
    bool deliver_message();

    // Queues a frame behind those waiting; false (and the connection dropped) when the queue
    // would exceed the outgoing limit.
    bool send_frame(int opcode, const QByteArray& payload);
    // The pong for the latest ping, replacing one that is still waiting.
    void send_pong(const QByteArray& payload);
    // Moves queued frames to the socket while it has room; closes the transport once the queue
    // is empty when the connection is ending.
    void flush_output();
    void drop_for_unread_output();
    void send_close_frame(int code, const QByteArray& reason);
    // Ends the connection for a fault of the server: sends `code`, closes the TCP connection.
    void fail_connection(int code, const QString& reason);
    // Fails an opening connection that never became a WebSocket.
    void fail_open(QAbstractSocket::SocketError error, const QString& text);
    void report_error(QAbstractSocket::SocketError error, const QString& text);
    void close_transport();
    // The connection is over: state, signals, socket released.
    void finish();
    void release_socket();

    QTcpSocket* socket_ = nullptr;
    QTimer* close_timer_ = nullptr;
    QAbstractSocket::SocketState state_ = QAbstractSocket::UnconnectedState;
    std::int64_t max_message_bytes_ = DEFAULT_MAX_MESSAGE_BYTES;
    std::int64_t max_outgoing_bytes_ = DEFAULT_MAX_OUTGOING_BYTES;
    std::deque<QByteArray> outgoing_;  // whole frames, masked
    std::int64_t outgoing_bytes_ = 0;
    std::optional<QByteArray> pending_pong_;  // a whole pong frame
    bool disconnect_when_flushed_ = false;
    std::optional<QSslConfiguration> ssl_configuration_;

    QByteArray request_;  // the handshake request, sent once the transport is up
    QByteArray expected_accept_;
    QByteArray in_;
    qsizetype in_pos_ = 0;

    // The message being joined from fragments; opcode 0 when none.
    int message_opcode_ = 0;
    QByteArray message_;

    bool websocket_open_ = false;  // the handshake succeeded on this connection
    bool close_sent_ = false;
    bool close_received_ = false;
    bool reading_stopped_ = false;  // a close frame or a fault ended reading
    bool error_reported_ = false;
    QAbstractSocket::SocketError error_ = QAbstractSocket::UnknownSocketError;
    QString error_string_;
    int close_code_ = WS_CLOSE_NORMAL;
    QString close_reason_;
};

}  // namespace dorvella::voice
