/*
 * Speaks the client side of the WebSocket protocol over a TCP or TLS socket. A connection begins
 * with `open`, which prepares the HTTP upgrade request; it is written once the transport is ready,
 * and the bytes that come back collect in `in_`, where the answer is checked first and frames are
 * then cut off and delivered as signals. What is sent waits in a queue that `flush_output` feeds
 * to the socket in small portions. Endings meet in `finish`, which returns the object to the
 * unconnected state, ready for another `open`. Receivers of a signal may delete the object or end
 * the connection, so code that goes on after an emit checks a QPointer and the state first.
 */
#include "services/voice/websocket_connection.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <string_view>

#include "utils/utf8.h"

namespace dorvella::voice {

namespace {

// Bit 0x8 separates the control frames (close, ping, pong) from the data frames; `read_frames`
// relies on that bit.
constexpr int OP_CONTINUATION = 0x0;
constexpr int OP_TEXT = 0x1;
constexpr int OP_BINARY = 0x2;
constexpr int OP_CLOSE = 0x8;
constexpr int OP_PING = 0x9;
constexpr int OP_PONG = 0xA;

// The largest length that fits the first length field without an extended one. A close reason gets
// two bytes less, since the close code shares the payload.
constexpr qsizetype MAX_CONTROL_PAYLOAD = 125;
// Fixed by the WebSocket standard: the server hashes the same text with our key, so with any other
// value no handshake would be accepted.
constexpr std::string_view ACCEPT_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// From the operating system's source: the handshake key and the frame masks must not be
// predictable.
QByteArray random_bytes(qsizetype count) {
    // Each draw gives four bytes and the last one only what is still needed: 16 bytes take four
    // draws, 6 bytes would take one whole draw and half of a second.
    QByteArray bytes;
    bytes.reserve(count);
    while (bytes.size() < count) {
        const quint32 value = QRandomGenerator::system()->generate();
        bytes.append(reinterpret_cast<const char*>(&value),
                     std::min<qsizetype>(sizeof value, count - bytes.size()));
    }
    return bytes;
}

// Either character alone counts, because it could end a header early and let the rest of the value
// pass as a header of its own.
bool has_line_break(const QByteArray& text) {
    return text.contains('\r') || text.contains('\n');
}

// Whether the comma-separated header value holds `token` (case-insensitive).
bool has_token(const QByteArray& value, const QByteArray& token) {
    // Whole list entries are compared, not substrings: "keep-alive, Upgrade" holds "upgrade", but
    // "upgrade-other" does not.
    for (const QByteArray& part : value.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// A close code a peer may send (RFC 6455 7.4): the defined ones and the 3000-4999 range.
bool is_valid_close_code(int code) {
    if (code >= 3000 && code <= 4999) {
        return true;
    }
    // 1005 and 1006 only describe an ending locally and never travel in a frame, 1004 is reserved,
    // and the upper bound leaves out 1015 for the same reason as 1005.
    return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

std::uint64_t read_big_endian(const char* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        // The cast keeps a byte of 0x80 or more from being sign-extended over the bits already
        // read. The bytes 0x01 0x2C give 1 * 256 + 44 = 300. `count` may be 8 at most.
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return value;
}

// One frame from the client: final, masked with a fresh random mask.
QByteArray encode_frame(int opcode, const QByteArray& payload) {
    QByteArray frame;
    const auto length = static_cast<std::uint64_t>(payload.size());
    // 14 is the longest header: two bytes, eight of extended length and four of mask.
    frame.reserve(payload.size() + 14);
    frame.append(static_cast<char>(0x80 | opcode));
    // The shortest length form that fits is used, with the mask bit 0x80 set in each. A payload of
    // 125 bytes needs only this byte; 300 bytes give 0xFE, 0x01, 0x2C; from 65536 on, 0xFF and
    // eight length bytes follow.
    if (length < 126) {
        frame.append(static_cast<char>(0x80 | length));
    } else if (length <= 0xFFFF) {
        frame.append(static_cast<char>(0x80 | 126));
        frame.append(static_cast<char>(length >> 8));
        frame.append(static_cast<char>(length & 0xFF));
    } else {
        frame.append(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.append(static_cast<char>((length >> shift) & 0xFF));
        }
    }
    // The mask travels in front of the payload so that the server can undo it. The XOR runs over
    // the copy inside the frame, so the caller's payload stays as it was.
    const QByteArray mask = random_bytes(4);
    frame.append(mask);
    const qsizetype start = frame.size();
    frame.append(payload);
    const char key[4] = {mask[0], mask[1], mask[2], mask[3]};
    char* data = frame.data() + start;
    for (qsizetype i = 0; i < payload.size(); ++i) {
        data[i] = static_cast<char>(data[i] ^ key[i % 4]);
    }
    return frame;
}

}  // namespace

WebSocketConnection::WebSocketConnection(QObject* parent) : QObject(parent) {
    close_timer_ = new QTimer(this);
    close_timer_->setSingleShot(true);
    close_timer_->setInterval(DEFAULT_CLOSE_TIMEOUT);
    // Limits how long a closing may take when the server neither answers nor closes the TCP
    // connection. If the abort already led to `finish` through the socket's signal, the second
    // call finds the unconnected state and does nothing.
    connect(close_timer_, &QTimer::timeout, this, [this] {
        if (socket_) {
            socket_->abort();
        }
        finish();
    });
}

WebSocketConnection::~WebSocketConnection() {
    if (socket_) {
        // Disconnected first, so that the abort cannot call back into an object being destroyed.
        // No signal is emitted from here; the socket itself is a child and goes with its parent.
        QObject::disconnect(socket_, nullptr, this, nullptr);
        socket_->abort();
    }
}

void WebSocketConnection::set_close_timeout(std::chrono::milliseconds timeout) {
    close_timer_->setInterval(timeout);
}

void WebSocketConnection::open(const QUrl& url, const Headers& extra_headers) {
    // A call while a connection is being made, open or closing is ignored without an error.
    if (state_ != QAbstractSocket::UnconnectedState) {
        return;
    }
    // Everything the previous connection left is reset, since the object can be opened again. A
    // stale `error_reported_`, for example, would keep the next failure silent.
    release_socket();
    in_.clear();
    in_pos_ = 0;
    message_opcode_ = 0;
    message_.clear();
    websocket_open_ = false;
    close_sent_ = false;
    close_received_ = false;
    reading_stopped_ = false;
    error_reported_ = false;
    error_ = QAbstractSocket::UnknownSocketError;
    error_string_.clear();
    close_code_ = WS_CLOSE_NORMAL;
    close_reason_.clear();
    // Set before the address is checked, so a refusal takes the same way as a later failure:
    // `fail_open` reports the error from within this call, and `finish` returns to the unconnected
    // state without `disconnected`.
    state_ = QAbstractSocket::ConnectingState;

    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QLatin1String("wss");
    if (!url.isValid() || (!secure && scheme != QLatin1String("ws")) || url.host().isEmpty()) {
        fail_open(QAbstractSocket::UnsupportedSocketOperationError,
                  QStringLiteral("Not a WebSocket address (ws:// or wss://)"));
        return;
    }
    // All headers are checked before a socket exists, so one bad header means that nothing is
    // sent. A colon in a name would move the border between name and value.
    for (const auto& [name, value] : extra_headers) {
        if (name.isEmpty() || has_line_break(name) || name.contains(':') || has_line_break(value)) {
            fail_open(QAbstractSocket::UnsupportedSocketOperationError,
                      QStringLiteral("A request header cannot be sent as given"));
            return;
        }
    }
    if (secure && !QSslSocket::supportsSsl()) {
        fail_open(QAbstractSocket::SslInternalError,
                  QStringLiteral("TLS is not available for a wss:// address"));
        return;
    }

    // The port goes into the Host header only when it is not the scheme's own: port 443 with wss
    // gives "Host: name", port 8443 gives "Host: name:8443".
    const quint16 default_port = secure ? 443 : 80;
    const int port = url.port(default_port);
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // QUrl returns an IPv6 host without brackets, and without them its colons could not be told
    // from the one before the port.
    if (host.contains(':')) {
        host = '[' + host + ']';  // an IPv6 address
    }
    if (port != default_port) {
        host += ':' + QByteArray::number(port);
    }
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) {
        target = "/";
    }
    if (url.hasQuery()) {
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    }
    // A fresh key for each connection. The answer it calls for is computed now and compared in
    // `read_handshake_response`, which shows that the server really processed this request.
    const QByteArray key = random_bytes(16).toBase64();
    expected_accept_ =
        QCryptographicHash::hash(key + QByteArray(ACCEPT_GUID.data(), ACCEPT_GUID.size()),
                                 QCryptographicHash::Sha1)
            .toBase64();
    request_ = "GET " + target + " HTTP/1.1\r\nHost: " + host +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
               "\r\nSec-WebSocket-Version: 13\r\n";
    for (const auto& [name, value] : extra_headers) {
        request_ += name + ": " + value + "\r\n";
    }
    // The empty line ends the request. It stays in `request_` until the transport can carry it.
    request_ += "\r\n";

    if (secure) {
        auto* ssl = new QSslSocket(this);
        // Applied before the verify mode is set, because a configuration carries a verify mode of
        // its own and would overwrite it.
        if (ssl_configuration_) {
            ssl->setSslConfiguration(*ssl_configuration_);
        }
        // Whatever the configuration says, the server must prove who it is.
        ssl->setPeerVerifyMode(QSslSocket::VerifyPeer);
        socket_ = ssl;
        // The request waits for `encrypted`, not for `connected`: its headers must not leave
        // before the TLS handshake has succeeded.
        connect(ssl, &QSslSocket::encrypted, this, &WebSocketConnection::on_transport_ready);
    } else {
        socket_ = new QTcpSocket(this);
        connect(socket_, &QTcpSocket::connected, this, &WebSocketConnection::on_transport_ready);
    }
    connect(socket_, &QTcpSocket::readyRead, this, &WebSocketConnection::on_ready_read);
    connect(socket_, &QTcpSocket::errorOccurred, this, &WebSocketConnection::on_socket_error);
    connect(socket_, &QTcpSocket::disconnected, this, &WebSocketConnection::on_socket_disconnected);
    // Each write that leaves the socket makes room for queued frames; without this connection a
    // queue longer than the window would stand still.
    connect(socket_, &QTcpSocket::bytesWritten, this, &WebSocketConnection::flush_output);
    // The plain host name, without the brackets and the port that the Host header may carry.
    const QString host_name = url.host();
    if (secure) {
        static_cast<QSslSocket*>(socket_)->connectToHostEncrypted(host_name,
                                                                  static_cast<quint16>(port));
    } else {
        socket_->connectToHost(host_name, static_cast<quint16>(port));
    }
}

void WebSocketConnection::on_transport_ready() {
    if (state_ == QAbstractSocket::ConnectingState && socket_) {
        // Written straight to the socket, past the queue: nothing else can be waiting, as messages
        // and pings are refused until the state is connected.
        socket_->write(request_);
    }
}

void WebSocketConnection::on_ready_read() {
    if (!socket_) {
        return;
    }
    // Read even when the bytes are then dropped, so the socket's buffer does not fill up while the
    // connection ends.
    const QByteArray data = socket_->readAll();
    if (state_ == QAbstractSocket::UnconnectedState || reading_stopped_) {
        return;  // the connection is ending; nothing more is read
    }
    in_.append(data);
    if (!websocket_open_) {
        QPointer<WebSocketConnection> self(this);
        if (!read_handshake_response()) {
            return;
        }
        // Emitted before the first frame is read, so a receiver learns of the connection before
        // any message. Frames that arrived together with the handshake answer are already in `in_`
        // and are read right after.
        emit connected();
        if (!self || state_ != QAbstractSocket::ConnectedState) {
            return;
        }
    }
    read_frames();
}

// False means either that the answer is incomplete or that it was refused; the caller stops in
// both cases, and a later read tries again if the connection still stands.
bool WebSocketConnection::read_handshake_response() {
    const qsizetype end = in_.indexOf("\r\n\r\n");
    if (end < 0) {
        if (in_.size() > MAX_HANDSHAKE_RESPONSE_BYTES) {
            fail_open(QAbstractSocket::ConnectionRefusedError,
                      QStringLiteral("The server's WebSocket handshake answer is too long"));
        }
        return false;
    }
    // Checked again here because one large read can bring an overlong answer together with its
    // end, which the check above never sees.
    if (end + 4 > MAX_HANDSHAKE_RESPONSE_BYTES) {
        fail_open(QAbstractSocket::ConnectionRefusedError,
                  QStringLiteral("The server's WebSocket handshake answer is too long"));
        return false;
    }
    const QList<QByteArray> lines = in_.left(end).split('\n');
    // The frames begin behind the four bytes of the empty line.
    in_pos_ = end + 4;

    // "HTTP/1.1 101 Switching Protocols"
    const QList<QByteArray> status = lines.front().trimmed().split(' ');
    bool numeric = false;
    const int code = status.size() >= 2 ? status[1].toInt(&numeric) : 0;
    if (status.size() < 2 || !status[0].startsWith("HTTP/") || !numeric) {
        fail_open(QAbstractSocket::ConnectionRefusedError,
                  QStringLiteral("The server did not answer the WebSocket handshake with HTTP"));
        return false;
    }
    if (code != 101) {
        // Only the status: the rest of the answer is the server's and may echo the request.
        fail_open(QAbstractSocket::ConnectionRefusedError,
                  QStringLiteral("The server refused the WebSocket upgrade: HTTP %1").arg(code));
        return false;
    }
    QByteArray upgrade;
    QByteArray connection;
    QByteArray accept;
    bool extensions = false;
    bool protocol = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            continue;
        }
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "upgrade") {
            upgrade = value;
        } else if (name == "connection") {
            // This header may come more than once; the values are joined as one list so that
            // "upgrade" is found in whichever line holds it.
            connection += (connection.isEmpty() ? "" : ",") + value;
        } else if (name == "sec-websocket-accept") {
            accept = value;
        } else if (name == "sec-websocket-extensions" && !value.isEmpty()) {
            extensions = true;
        } else if (name == "sec-websocket-protocol" && !value.isEmpty()) {
            protocol = true;
        }
    }
    QString fault;
    if (upgrade.compare("websocket", Qt::CaseInsensitive) != 0 ||
        !has_token(connection, "upgrade")) {
        fault = QStringLiteral("the answer does not upgrade the connection to a WebSocket");
    } else if (accept != expected_accept_) {
        fault = accept.isEmpty() ? QStringLiteral("Sec-WebSocket-Accept is missing")
                                 : QStringLiteral("Sec-WebSocket-Accept is wrong");
    } else if (extensions || protocol) {
        // An extension may change how frames are to be read, for example by giving a reserved bit
        // a meaning, and `read_frames` knows none.
        fault = QStringLiteral("the server chose an extension or subprotocol none was offered");
    }
    if (!fault.isEmpty()) {
        fail_open(QAbstractSocket::ConnectionRefusedError,
                  QStringLiteral("Invalid WebSocket handshake answer: ") + fault);
        return false;
    }
    // From here on the end of the connection is announced with `disconnected`, and `close` goes
    // through the closing handshake instead of aborting.
    websocket_open_ = true;
    state_ = QAbstractSocket::ConnectedState;
    return true;
}

void WebSocketConnection::read_frames() {
    QPointer<WebSocketConnection> self(this);
    // Each pass takes one complete frame. A frame that is still incomplete leaves `in_pos_` at its
    // first byte, so its header is read again when more data comes.
    while (self && state_ != QAbstractSocket::UnconnectedState && !reading_stopped_) {
        const qsizetype available = in_.size() - in_pos_;
        if (available < 2) {
            break;
        }
        const char* head = in_.constData() + in_pos_;
        const auto b0 = static_cast<unsigned char>(head[0]);
        const auto b1 = static_cast<unsigned char>(head[1]);
        const bool final = (b0 & 0x80) != 0;
        const int opcode = b0 & 0x0F;
        const bool control = (opcode & 0x8) != 0;
        std::uint64_t length = b1 & 0x7F;
        if ((b0 & 0x70) != 0) {
            fail_connection(WS_CLOSE_PROTOCOL_ERROR, QStringLiteral("Reserved bits are set"));
            return;
        }
        if ((b1 & 0x80) != 0) {
            fail_connection(WS_CLOSE_PROTOCOL_ERROR,
                            QStringLiteral("A frame from the server is masked"));
            return;
        }
        if (opcode != OP_CONTINUATION && opcode != OP_TEXT && opcode != OP_BINARY &&
            opcode != OP_CLOSE && opcode != OP_PING && opcode != OP_PONG) {
            fail_connection(WS_CLOSE_PROTOCOL_ERROR,
                            QStringLiteral("Unknown opcode %1").arg(opcode));
            return;
        }
        // This also rejects the markers 126 and 127, so an extended length is only ever read for
        // data frames.
        if (control && (!final || length > MAX_CONTROL_PAYLOAD)) {
            fail_connection(WS_CLOSE_PROTOCOL_ERROR,
                            QStringLiteral("A control frame is fragmented or too long"));
            return;
        }
        qsizetype header = 2;
        if (length == 126) {
            if (available < 4) {
                break;
            }
            length = read_big_endian(head + 2, 2);
            header = 4;
        } else if (length == 127) {
            if (available < 10) {
                break;
            }
            length = read_big_endian(head + 2, 8);
            header = 10;
            // With the highest bit clear, the sum with the size of the joined message below cannot
            // overflow 64 bits.
            if ((length >> 63) != 0) {
                fail_connection(WS_CLOSE_PROTOCOL_ERROR,
                                QStringLiteral("The frame length has its highest bit set"));
                return;
            }
        }
        if (!control) {
            // Judged from the header, before the payload has arrived, and over all fragments: with
            // a limit of 1000 bytes, 600 already joined and 500 announced fail at once. Control
            // frames are exempt because they may come between fragments and are not part of the
            // message.
            const std::uint64_t joined = static_cast<std::uint64_t>(message_.size()) + length;
            if (joined > static_cast<std::uint64_t>(max_message_bytes_)) {
                fail_connection(
                    WS_CLOSE_TOO_BIG,
                    QStringLiteral("The message is larger than %1 bytes").arg(max_message_bytes_));
                return;
            }
        }
        if (static_cast<std::uint64_t>(available - header) < length) {
            break;
        }
        const QByteArray payload = in_.mid(in_pos_ + header, static_cast<qsizetype>(length));
        // Moved on before the frame is handled, so that a nested event loop in a receiver, which
        // may enter this method again, starts at the next frame. The payload is a copy for the
        // same reason: `in_` can change meanwhile.
        in_pos_ += header + static_cast<qsizetype>(length);
        if (!handle_frame(opcode, final, payload)) {
            return;
        }
    }
    // The frames read are removed in one go, which spares moving the rest of the buffer for every
    // small frame.
    if (self && in_pos_ > 0) {
        in_.remove(0, in_pos_);
        in_pos_ = 0;
    }
}

// Returns whether reading may go on; false also covers the case that a receiver deleted the
// object, so the caller must not touch members then.
bool WebSocketConnection::handle_frame(int opcode, bool final, const QByteArray& payload) {
    switch (opcode) {
        case OP_PING:
            if (!close_sent_) {
                send_pong(payload);
            }
            return true;
        case OP_PONG: {
            QPointer<WebSocketConnection> self(this);
            emit pong(payload);
            return self && state_ != QAbstractSocket::UnconnectedState;
        }
        case OP_CLOSE:
            return handle_close_frame(payload);
        case OP_CONTINUATION:
            // 0 means that no message is in progress. It is the continuation opcode itself and so
            // can never be the type of a message.
            if (message_opcode_ == 0) {
                fail_connection(WS_CLOSE_PROTOCOL_ERROR,
                                QStringLiteral("A continuation frame without a message"));
                return false;
            }
            break;
        default:  // text or binary
            if (message_opcode_ != 0) {
                fail_connection(WS_CLOSE_PROTOCOL_ERROR,
                                QStringLiteral("A new message inside a fragmented one"));
                return false;
            }
            // The first frame sets the type for the whole message: a text frame "Hel" that is not
            // final and a final continuation "lo" are delivered as one text, "Hello". Control
            // frames in between return earlier and leave this state alone.
            message_opcode_ = opcode;
            break;
    }
    message_.append(payload);
    return final ? deliver_message() : true;
}

bool WebSocketConnection::deliver_message() {
    const int opcode = message_opcode_;
    QByteArray message;
    // Message and opcode are taken out before the signal, so a receiver that causes more frames to
    // be read finds no message in progress.
    message.swap(message_);
    message_opcode_ = 0;
    QPointer<WebSocketConnection> self(this);
    if (opcode == OP_TEXT) {
        // Checked on the joined message, since a character may be split between two fragments. The
        // check is needed because `fromUtf8` would quietly replace invalid bytes.
        if (!utf8::is_valid(
                std::string_view(message.constData(), static_cast<std::size_t>(message.size())))) {
            fail_connection(WS_CLOSE_INVALID_DATA,
                            QStringLiteral("A text message is not valid UTF-8"));
            return false;
        }
        emit text_message_received(QString::fromUtf8(message));
    } else {
        emit binary_message_received(message);
    }
    return self && state_ != QAbstractSocket::UnconnectedState;
}

bool WebSocketConnection::handle_close_frame(const QByteArray& payload) {
    int code = WS_CLOSE_NO_STATUS;
    QByteArray reason;
    // A payload is either empty (no status given) or begins with a two-byte code, such as 0x03
    // 0xE8 for 1000; a single byte is neither.
    if (payload.size() == 1) {
        fail_connection(WS_CLOSE_PROTOCOL_ERROR, QStringLiteral("A close frame of one byte"));
        return false;
    }
    if (payload.size() >= 2) {
        code = static_cast<int>(read_big_endian(payload.constData(), 2));
        reason = payload.mid(2);
        if (!is_valid_close_code(code)) {
            fail_connection(WS_CLOSE_PROTOCOL_ERROR,
                            QStringLiteral("The close code %1 is not allowed").arg(code));
            return false;
        }
        if (!utf8::is_valid(
                std::string_view(reason.constData(), static_cast<std::size_t>(reason.size())))) {
            fail_connection(WS_CLOSE_INVALID_DATA,
                            QStringLiteral("The close reason is not valid UTF-8"));
            return false;
        }
    }
    close_received_ = true;
    reading_stopped_ = true;
    // The server's code and reason: those of its own close, or of its answer to ours.
    close_code_ = code;
    close_reason_ = QString::fromUtf8(reason);
    if (!close_sent_) {
        // The server's code is echoed. When it gave none, -1 makes an empty close frame, because
        // the "no status" code must not be sent.
        send_close_frame(code == WS_CLOSE_NO_STATUS ? -1 : code, {});
    }
    close_transport();
    return false;
}

bool WebSocketConnection::send_frame(int opcode, const QByteArray& payload) {
    if (!socket_) {
        return false;
    }
    QByteArray frame = encode_frame(opcode, payload);
    // Counts what waits in the queue and in the socket, so a server that stops reading cannot make
    // memory grow without end. A frame that reaches the limit exactly still goes; one byte more
    // ends the connection, and false is returned.
    if (pending_output_bytes() + frame.size() > max_outgoing_bytes_) {
        drop_for_unread_output();
        return false;
    }
    outgoing_bytes_ += frame.size();
    outgoing_.push_back(std::move(frame));
    flush_output();
    return true;
}

void WebSocketConnection::send_pong(const QByteArray& payload) {
    // A pong has one slot of its own and skips the size limit, so a flood of pings cannot lengthen
    // the queue.
    if (!socket_) {
        return;
    }
    // Only the latest ping needs its answer: one that still waits is replaced.
    pending_pong_ = encode_frame(OP_PONG, payload);
    flush_output();
}

void WebSocketConnection::flush_output() {
    // The socket is given little at a time, so that a pong can overtake messages still queued
    // here. The test comes before each write, so a single large frame may go past the window.
    while (socket_ && socket_->bytesToWrite() < SOCKET_WRITE_WINDOW) {
        if (pending_pong_) {
            // Control frames may go between messages; the queue only holds whole messages.
            socket_->write(*pending_pong_);
            pending_pong_.reset();
        } else if (!outgoing_.empty()) {
            outgoing_bytes_ -= outgoing_.front().size();
            socket_->write(outgoing_.front());
            outgoing_.pop_front();
        } else {
            break;
        }
    }
    // Only when nothing is left to hand over, or frames still in the queue would be lost with the
    // connection.
    if (socket_ && disconnect_when_flushed_ && outgoing_.empty() && !pending_pong_) {
        disconnect_when_flushed_ = false;
        // Writes what the socket holds (the close frame), then closes; disconnected follows.
        socket_->disconnectFromHost();
    }
}

std::int64_t WebSocketConnection::pending_output_bytes() const {
    return outgoing_bytes_ + (pending_pong_ ? pending_pong_->size() : 0) +
           (socket_ ? socket_->bytesToWrite() : 0);
}

void WebSocketConnection::drop_for_unread_output() {
    close_code_ = WS_CLOSE_ABNORMAL;
    close_reason_ = QStringLiteral("The server does not read what is sent");
    // Emptied before the error is reported. The connection is then aborted, not closed with a
    // handshake, as a close frame would go unread like the rest.
    outgoing_.clear();
    outgoing_bytes_ = 0;
    pending_pong_.reset();
    QPointer<WebSocketConnection> self(this);
    report_error(QAbstractSocket::NetworkError, close_reason_);
    if (!self || state_ == QAbstractSocket::UnconnectedState) {
        return;
    }
    if (socket_) {
        socket_->abort();
    }
    finish();
}

void WebSocketConnection::send_close_frame(int code, const QByteArray& reason) {
    QByteArray payload;
    // A negative code gives a close frame without any payload.
    if (code >= 0) {
        payload.append(static_cast<char>((code >> 8) & 0xFF));
        payload.append(static_cast<char>(code & 0xFF));
        // The reason is cut to the control frame's limit at a character boundary.
        QByteArray text = reason.left(MAX_CONTROL_PAYLOAD - 2);
        // The cut can fall inside a character: if a two-byte one lies on bytes 123 and 124, its
        // first half is chopped and 122 bytes remain.
        while (!utf8::is_valid(
            std::string_view(text.constData(), static_cast<std::size_t>(text.size())))) {
            text.chop(1);
        }
        payload.append(text);
    }
    // Set before sending, so whatever the sending sets off already sees a closing connection. From
    // now on messages, pings and pongs are refused; messages queued earlier still go out ahead of
    // the close frame.
    close_sent_ = true;
    send_frame(OP_CLOSE, payload);
}

std::int64_t WebSocketConnection::send_text_message(const QString& message) {
    if (state_ != QAbstractSocket::ConnectedState || close_sent_) {
        return -1;
    }
    const QByteArray payload = message.toUtf8();
    if (!send_frame(OP_TEXT, payload)) {
        return -1;
    }
    // The UTF-8 bytes accepted for sending, without the frame header; they may still be queued. An
    // empty message gives 0, so only -1 means failure.
    return payload.size();
}

bool WebSocketConnection::ping(const QByteArray& payload) {
    if (state_ != QAbstractSocket::ConnectedState || close_sent_) {
        return false;
    }
    // A longer payload is cut without notice, so the pong to expect carries the cut one.
    return send_frame(OP_PING, payload.left(MAX_CONTROL_PAYLOAD));
}

void WebSocketConnection::close(int code, const QString& reason) {
    if (state_ == QAbstractSocket::UnconnectedState) {
        return;
    }
    // Before the handshake is complete no frame can be sent, so the attempt is dropped and no
    // `disconnected` follows.
    if (!websocket_open_) {
        abort();
        return;
    }
    if (close_sent_) {
        return;
    }
    // Kept as the result only until the server's close frame arrives, whose code and reason
    // replace them.
    close_code_ = code;
    close_reason_ = reason;
    send_close_frame(code, reason.toUtf8());
    if (state_ == QAbstractSocket::UnconnectedState) {
        return;  // dropped: the server does not read
    }
    // Reading goes on in this state: messages the server sent before its own close frame are still
    // delivered. The timer limits the wait for that frame.
    state_ = QAbstractSocket::ClosingState;
    close_timer_->start();
}

void WebSocketConnection::abort() {
    if (state_ == QAbstractSocket::UnconnectedState) {
        return;
    }
    // Once a closing has begun, its code is kept; only a connection cut off in the middle counts
    // as abnormal.
    if (websocket_open_ && !close_received_ && !close_sent_) {
        close_code_ = WS_CLOSE_ABNORMAL;
    }
    if (socket_) {
        socket_->abort();
    }
    finish();
}

// Ends the connection over a violation by the server. It emits no `error_occurred`: the owner
// learns the cause from the close code and reason when `disconnected` comes.
void WebSocketConnection::fail_connection(int code, const QString& reason) {
    if (state_ == QAbstractSocket::UnconnectedState) {
        return;
    }
    close_code_ = code;
    close_reason_ = reason;
    // The connection is failed: what still waits to be sent is not sent, the close frame is.
    outgoing_.clear();
    outgoing_bytes_ = 0;
    pending_pong_.reset();
    if (!close_sent_) {
        send_close_frame(code, reason.toUtf8());
    }
    // The rest of the input is ignored, the server's own close frame included, so the TCP
    // connection is closed without waiting for an answer.
    reading_stopped_ = true;
    close_transport();
}

void WebSocketConnection::fail_open(QAbstractSocket::SocketError error, const QString& text) {
    QPointer<WebSocketConnection> self(this);
    // Reported while the state is still connecting, so an `open` called from the receiver is
    // ignored; a new attempt has to wait until this one is finished.
    report_error(error, text);
    if (!self) {
        return;
    }
    if (socket_) {
        socket_->abort();
    }
    finish();
}

void WebSocketConnection::report_error(QAbstractSocket::SocketError error, const QString& text) {
    // Only the first error of a connection is kept and signalled, as later ones are mostly its
    // consequences.
    if (error_reported_) {
        return;
    }
    error_reported_ = true;
    error_ = error;
    error_string_ = text;
    emit error_occurred(error);
}

void WebSocketConnection::close_transport() {
    if (state_ == QAbstractSocket::UnconnectedState) {
        return;
    }
    state_ = QAbstractSocket::ClosingState;
    // A timer started by `close` keeps running, so the whole closing shares one limit.
    if (!close_timer_->isActive()) {
        close_timer_->start();
    }
    // Once the queue (ending with the close frame) is written, the TCP connection is closed.
    disconnect_when_flushed_ = true;
    // The flag must be set before this call: with an empty queue no later write may come to
    // trigger the disconnect.
    flush_output();
}

void WebSocketConnection::on_socket_error(QAbstractSocket::SocketError error) {
    if (!socket_ || state_ == QAbstractSocket::UnconnectedState) {
        return;
    }
    // While closing, the peer closing the TCP connection is the expected end.
    const bool closing = close_sent_ || close_received_;
    if (websocket_open_ && !closing) {
        close_code_ = WS_CLOSE_ABNORMAL;  // dropped without a closing handshake
    }
    QPointer<WebSocketConnection> self(this);
    if (!(closing && error == QAbstractSocket::RemoteHostClosedError)) {
        report_error(error, socket_->errorString());
    }
    // A refused connection attempt brings no `disconnected` from the socket, so it is finished
    // here. If the socket is not yet unconnected, `on_socket_disconnected` does it later.
    if (self && socket_ && socket_->state() == QAbstractSocket::UnconnectedState) {
        finish();
    }
}

void WebSocketConnection::on_socket_disconnected() {
    if (websocket_open_ && !close_received_ && !close_sent_) {
        close_code_ = WS_CLOSE_ABNORMAL;
    }
    finish();
}

void WebSocketConnection::finish() {
    // Several paths can arrive here for one ending; the first does the work, so `disconnected` is
    // emitted once at most.
    if (state_ == QAbstractSocket::UnconnectedState) {
        return;
    }
    close_timer_->stop();
    state_ = QAbstractSocket::UnconnectedState;
    // State and socket are cleared before the signal, so a receiver may call `open` again at once.
    // Nothing is touched after the emit, since the receiver may also delete the object.
    release_socket();
    if (websocket_open_) {
        emit disconnected();
    }
}

void WebSocketConnection::release_socket() {
    outgoing_.clear();
    outgoing_bytes_ = 0;
    pending_pong_.reset();
    disconnect_when_flushed_ = false;
    if (socket_) {
        QTcpSocket* socket = socket_;
        // Cleared and disconnected before the abort, so the abort's own signals do not come back
        // here. The deletion is deferred because this may run inside a signal of that very socket.
        socket_ = nullptr;
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
    }
}

}  // namespace dorvella::voice
