#pragma once

#include "cardmail/cardmessage.h"
#include "mail/mailconnection.h"
#include "mail/mailsecurity.h"
#include "mail/smtpreply.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

// Where a card goes: the SMTP part of the mail settings, as they stand when sending starts.
struct SmtpServer {
    QString host;
    quint16 port = 25;
    QByteArray user;           // GBK
    QByteArray password;       // GBK
    bool authenticate = false; // AUTH LOGIN when the server offers it
    MailSecurity security = MailSecurity::None;
};

// One card message delivered over one SMTP connection (RFC 5321) on a MailConnection, driven by
// the event loop: no call blocks. The exchange: greeting, EHLO (HELO when refused), with STARTTLS
// asked for the upgrade and a second EHLO (RFC 3207), RSET, AUTH LOGIN when asked for and offered,
// MAIL FROM, RCPT TO per recipient, DATA, then QUIT and close however it ends. What each step
// accepts is one table; any other reply ends the send with the reply's text.
//
// Signals: connected() once the TCP connection stands; disconnected() when a connection that
// stood is closed again; then exactly one of finished() or failed(text).
class SmtpSession : public QObject {
    Q_OBJECT
public:
    enum class State {
        Idle,
        Connecting,
        Greeting,
        Ehlo,
        Helo,
        StartTls,
        TlsHandshake,
        Rset,
        AuthLogin,
        AuthUser,
        AuthPassword,
        MailFrom,
        RcptTo,
        Data,
        Content,
        Closing,
    };
    Q_ENUM(State)

    explicit SmtpSession(QObject* parent = nullptr);
    ~SmtpSession() override;
    SmtpSession(const SmtpSession&) = delete;
    SmtpSession& operator=(const SmtpSession&) = delete;

    // Starts sending messageText (header, empty line and body, lines ending with CR LF, not yet
    // dot-stuffed). Fails with a VelmoraError, and leaves a running send alone, when one runs
    // already or when a value would change an SMTP command; nothing is sent then.
    void send(const SmtpServer& server, const SmtpEnvelope& envelope, const QByteArray& messageText);

    bool isBusy() const { return m_state != State::Idle; }
    State state() const { return m_state; }
    // Why the last send failed: kind, text and a refused certificate; kind None after success.
    const MailFailure& failure() const { return m_failure; }

    void setConnectTimeout(int ms) { m_connectTimeoutMs = ms; }
    // How long a reply may take before the send is given up.
    void setReadTimeout(int ms) { m_readTimeoutMs = ms; }

private:
    SessionPoint sessionPoint() const;

public:
    // Receives every line sent and received, credentials masked. VELMORA_MAIL_TRACE=1 sends the
    // trace to stderr when no sink is set.
    void setTraceSink(std::function<void(const QByteArray&)> sink) { m_connection->setTraceSink(std::move(sink)); }

signals:
    void connected();
    void disconnected();
    void finished();
    void failed(const QString& text);

private:
    void onConnected();
    void onReadyRead();
    void onSocketError(QAbstractSocket::SocketError error, const QString& text);
    void onSocketDisconnected();
    void onEncrypted();
    void onTimeout();

    void handleReply(const SmtpReply& reply);
    void handleEhlo(const SmtpReply& reply);
    void advance();
    void sendContent();
    void sendLine(const QByteArray& line, bool secret = false);
    void sendMailFromOrAuth();
    void sendNextRecipient();
    // "SMTP 服务器 host:port", as the failures name it.
    QString server() const;
    QString refusalText(const SmtpReply& reply) const;
    void fail(MailFailure::Kind kind, const QString& text);
    void close();
    void complete();

    MailConnection* m_connection;
    State m_state = State::Idle;
    int m_connectTimeoutMs = MailConnection::DefaultTimeoutMs;
    int m_readTimeoutMs = MailConnection::DefaultTimeoutMs;

    SmtpServer m_server;
    SmtpEnvelope m_envelope;
    QByteArray m_messageText;
    SmtpReplyReader m_replyReader;
    QByteArrayList m_mechanisms;
    qsizetype m_nextRecipient = 0;
    bool m_authenticated = false;
    bool m_wasConnected = false;
    MailFailure m_failure; // set when the send failed
};
