#pragma once

#include "mail/linebuffer.h"
#include "mail/mailsecurity.h"
#include "mail/secureconnection.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

class QSslSocket;

// How a mail session ended when it did not end well: one value for both protocols, with the text
// the user sees and, when the server's certificate was the reason, that certificate.
struct MailFailure {
    enum class Kind {
        None,
        NoLogin,  // no connection, a refused greeting or a refused login
        Refused,  // the server refused a command ("-ERR", an SMTP error code)
        TimedOut, // the server stayed silent
        Tls,      // the secure connection could not be made or was refused
        Protocol, // the server's replies broke the protocol or its limits
        Lost,     // the connection ended before the session did
    };
    Kind kind = Kind::None;
    QString text;
    std::optional<RefusedCertificate> certificate;

    explicit operator bool() const { return kind != Kind::None; }
};

// Where a session stands when its connection reports an event.
struct SessionPoint {
    QString server;          // "POP3 服务器 host:port"
    bool connecting = false; // the connection is not made yet
    bool loggedIn = false;   // past the login (before it, a failure ends the session as NoLogin)
    int timeoutMs = 0;
    QByteArray lastWords; // what the server said before it closed (IMAP BYE), if anything
    // SMTP reports a connect that timed out as a failed connect, with the kind TimedOut.
    bool connectTimeoutIsConnectFailure = false;
};
enum class ConnectionEvent { Error, Disconnected, TimedOut };

// One connection to a mail server, the only place of the mail code that makes a socket: it opens
// the connection (plain, or TLS from the first byte) with the certificate check, upgrades it after
// STLS or STARTTLS, keeps the idle time-out, gathers the incoming bytes into lines and writes the
// protocol trace (VELMORA_MAIL_TRACE=1, or a sink that a test sets). The POP3 client and the SMTP
// session drive the exchange on its signals, on the window thread; nothing here blocks.
class MailConnection : public QObject {
    Q_OBJECT
public:
    // How long a server may stay silent before the session gives up (connect, reply, handshake).
    static constexpr int DefaultTimeoutMs = 120 * 1000;

    // tracePrefix starts every trace line of this connection ("smtp " for the SMTP session).
    explicit MailConnection(QByteArray tracePrefix, QObject* parent = nullptr);
    ~MailConnection() override;
    MailConnection(const MailConnection&) = delete;
    MailConnection& operator=(const MailConnection&) = delete;

    // Drops what is left of an earlier connection without a word, then connects.
    void open(const QString& host, quint16 port, MailSecurity security);
    // The upgrade after the server agreed to STLS or STARTTLS: the bytes that came with its answer
    // in plain text are dropped, never read as if protected. encrypted() follows.
    void startTls();

    bool isConnected() const;
    // Nothing left of the connection, not even a close in progress.
    bool isClosed() const;
    bool isEncrypted() const;
    QString host() const { return m_host; }
    quint16 port() const { return m_port; }

    // How many incoming bytes wait at most, in input() and in the socket together: while the
    // session does not take them the connection reads no more and the server is held back
    // (TCP's own flow control), so that memory follows what the session keeps, not the mailbox.
    // Above the longest line a session accepts, so that such a line is always seen whole or too long.
    static constexpr qsizetype InputLimit = 2 * MaxLineBytes;

    void write(const QByteArray& bytes);
    // The incoming bytes, as lines (and POP3's dot-ended data).
    LineBuffer& input() { return m_input; }
    // Moves what the socket holds into input() while that stays under InputLimit; for a session
    // that took bytes outside readyRead(). True when bytes were added.
    bool fillInput();

    // Restarts the time-out (timeoutMs, or DefaultTimeoutMs); timedOut() when it runs out. A
    // session restarts it for each command it sends and each answer that arrived whole.
    void restartTimer(int timeoutMs);
    // New bytes: restarts the time-out only once ProgressBytes arrived since the last restart, so
    // that a server trickling a byte now and then cannot keep a session alive for ever: an answer
    // arrives whole within the time-out, or its data keep at least that rate.
    void noteIncoming(int timeoutMs);
    static constexpr qint64 ProgressBytes = 64 * 1024;
    void stopTimer() { m_timer.stop(); }
    bool timerActive() const { return m_timer.isActive(); }

    // Ends the connection without delivering any more of its signals. Graceful: what was written
    // (QUIT) reaches the server first; else the connection is dropped at once.
    void closeQuietly(bool graceful);
    // Asks for an orderly close whose disconnected() is still delivered.
    void disconnectFromHost();

    // Why TLS failed, naming host and port; empty when TLS is not at fault.
    QString tlsFailureText() const;
    // "无法建立安全连接 host:port：reason", for what a session finds itself.
    QString tlsFailedText(const QString& reason) const;
    // A failure value of this connection, with the refused certificate when there is one.
    MailFailure failure(MailFailure::Kind kind, const QString& text) const;
    // The one map from connection events to failures, for the SMTP, POP3 and IMAP sessions alike:
    // a TLS failure first; then a failed connect, a lost connection or silence (before the login
    // as NoLogin). None when the session goes on: the server closing is followed by
    // disconnected(), which the session reads to its end first.
    std::optional<MailFailure>
    failureFor(ConnectionEvent event, const SessionPoint& at,
               QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError) const;

    void trace(const QByteArray& line) const;
    // Receives every trace line (without the prefix) instead of the standard error stream.
    void setTraceSink(std::function<void(const QByteArray&)> sink) { m_sink = std::move(sink); }

signals:
    void connected();
    // New bytes are in input() (or wait in the socket until input() has room, see fillInput()).
    void readyRead();
    void encrypted();
    void errorOccurred(QAbstractSocket::SocketError error, const QString& text);
    void disconnected();
    void timedOut();

private:
    void onReadyRead();

    QSslSocket* m_socket;
    SecureConnection* m_tls; // child of m_socket
    QTimer m_timer;
    qint64 m_bytesSinceRestart = 0;
    bool m_reached = false; // the socket connected since the last open()
    LineBuffer m_input;
    QString m_host;
    quint16 m_port = 0;
    QByteArray m_tracePrefix;
    bool m_traceToStderr = false;
    std::function<void(const QByteArray&)> m_sink;
};
