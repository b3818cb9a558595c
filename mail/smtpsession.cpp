#include "mail/smtpsession.h"

#include "cardrecord/error.h"
#include "mail/mailtexts.h"

#include <QHostInfo>

namespace {

// The EHLO/HELO argument (RFC 5321 §4.1.1.1): our host name when it is a plain domain, else a
// name that every server accepts.
QByteArray localDomain()
{
    const QByteArray name = QHostInfo::localHostName().toLatin1();
    if (name.isEmpty())
        return "localhost";
    for (char c : name) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok)
            return "localhost";
    }
    return name;
}

// The one table of what each step accepts; any other code ends the send with the reply's text.
bool accepts(SmtpSession::State state, int code)
{
    using S = SmtpSession::State;
    switch (state) {
    case S::Greeting:
        return code == 220;
    case S::Helo:
    case S::MailFrom:
    case S::Content:
        return code == 250;
    case S::Rset:
        return true; // RFC 5321 §4.1.1.5: whatever RSET gets, the exchange goes on
    case S::AuthLogin:
    case S::AuthUser:
        return code == 334;
    case S::AuthPassword:
        return code == 235;
    case S::RcptTo:
        return code == 250 || code == 251;
    case S::Data:
        return code == 354;
    case S::StartTls:
        return code == 220; // RFC 3207 §4
    default:
        return false;
    }
}

// RFC 3207 §4: the server lists STARTTLS among the extensions of its EHLO reply.
bool offersStartTls(const SmtpReply& ehloReply)
{
    for (qsizetype i = 1; i < ehloReply.lines.size(); ++i) {
        if (ehloReply.lines[i].trimmed().toUpper() == "STARTTLS")
            return true;
    }
    return false;
}

} // namespace

SmtpSession::SmtpSession(QObject* parent) : QObject(parent), m_connection(new MailConnection("smtp ", this))
{
    connect(m_connection, &MailConnection::timedOut, this, &SmtpSession::onTimeout);
    connect(m_connection, &MailConnection::connected, this, &SmtpSession::onConnected);
    connect(m_connection, &MailConnection::readyRead, this, &SmtpSession::onReadyRead);
    connect(m_connection, &MailConnection::errorOccurred, this, &SmtpSession::onSocketError);
    connect(m_connection, &MailConnection::disconnected, this, &SmtpSession::onSocketDisconnected);
    connect(m_connection, &MailConnection::encrypted, this, &SmtpSession::onEncrypted);
}

SmtpSession::~SmtpSession() = default;

void SmtpSession::send(const SmtpServer& server, const SmtpEnvelope& envelope, const QByteArray& messageText)
{
    if (isBusy())
        throw VelmoraError(MailText::sendBusy());
    // Everything that goes into a command line is checked before anything is sent.
    rejectControlBytes(envelope.sender, "发件人地址");
    for (const QByteArray& recipient : envelope.recipients)
        rejectControlBytes(recipient, "收件人地址");
    rejectControlBytes(server.host.toUtf8(), "SMTP 服务器名称");

    m_server = server;
    m_envelope = envelope;
    m_messageText = messageText;
    m_replyReader.reset();
    m_mechanisms.clear();
    m_nextRecipient = 0;
    m_authenticated = false;
    m_wasConnected = false;
    m_failure = MailFailure();

    m_state = State::Connecting;
    m_connection->trace("connecting to " + server.host.toUtf8() + ':' + QByteArray::number(server.port));
    m_connection->open(server.host, server.port, server.security);
    m_connection->restartTimer(m_connectTimeoutMs);
}

void SmtpSession::onConnected()
{
    m_wasConnected = true;
    m_state = State::Greeting;
    m_connection->restartTimer(m_readTimeoutMs);
    emit connected();
}

void SmtpSession::onReadyRead()
{
    LineBuffer& input = m_connection->input();
    QByteArray line;
    while (m_state != State::Idle && m_state != State::Closing) {
        if (!input.takeLine(line)) {
            if (input.pending() > MaxLineBytes)
                fail(MailFailure::Kind::Protocol, MailText::replyTooLong(server()));
            return;
        }
        SmtpReply reply;
        const SmtpParse result = m_replyReader.addLine(line, reply);
        if (result == SmtpParse::Incomplete)
            continue;
        if (result == SmtpParse::TooLong)
            return fail(MailFailure::Kind::Protocol, MailText::replyTooLong(server()));
        if (result == SmtpParse::Malformed)
            return fail(MailFailure::Kind::Protocol, MailText::invalidReply(server()));
        for (const QByteArray& text : reply.lines)
            m_connection->trace("S: " + QByteArray::number(reply.code) + ' ' + text);
        handleReply(reply);
    }
}

void SmtpSession::handleReply(const SmtpReply& reply)
{
    m_connection->restartTimer(m_readTimeoutMs);
    if (m_state == State::Ehlo)
        return handleEhlo(reply);
    if (!accepts(m_state, reply.code))
        return fail(MailFailure::Kind::Refused, refusalText(reply));
    if (m_state == State::StartTls) {
        // RFC 3207 §4.2: what the server said before the handshake is forgotten, and bytes that
        // came after the 220 in plain text are dropped rather than read as protected replies.
        m_state = State::TlsHandshake;
        m_replyReader.reset();
        m_mechanisms.clear();
        m_connection->trace("starting TLS");
        m_connection->startTls();
        return;
    }
    advance();
}

void SmtpSession::handleEhlo(const SmtpReply& reply)
{
    // STARTTLS asked for: the session goes no further in plain text, whatever the server says.
    if (m_server.security == MailSecurity::StartTls && !m_connection->isEncrypted()) {
        if (reply.code != 250 || !offersStartTls(reply))
            return fail(MailFailure::Kind::Tls, m_connection->tlsFailedText(MailText::noStartTls()));
        m_state = State::StartTls;
        sendLine("STARTTLS");
        return;
    }
    if (reply.code == 250) {
        m_mechanisms = smtpAuthMechanisms(reply);
        m_state = State::Rset;
        sendLine("RSET");
    } else {
        // RFC 5321 §3.2: a server that does not know EHLO still knows HELO.
        m_state = State::Helo;
        sendLine("HELO " + localDomain());
    }
}

// The step after an accepted reply.
void SmtpSession::advance()
{
    switch (m_state) {
    case State::Greeting:
        m_state = State::Ehlo;
        sendLine("EHLO " + localDomain());
        break;
    case State::Helo:
        m_state = State::Rset;
        sendLine("RSET");
        break;
    case State::Rset:
        sendMailFromOrAuth();
        break;
    // RFC 4954 §4 with the LOGIN mechanism: user name and password each answer a 334 challenge.
    case State::AuthLogin:
        m_state = State::AuthUser;
        sendLine(m_server.user.toBase64(), true);
        break;
    case State::AuthUser:
        m_state = State::AuthPassword;
        sendLine(m_server.password.toBase64(), true);
        break;
    case State::AuthPassword:
        m_authenticated = true;
        sendMailFromOrAuth();
        break;
    case State::MailFrom:
    case State::RcptTo:
        sendNextRecipient();
        break;
    case State::Data:
        sendContent();
        break;
    case State::Content:
        complete();
        break;
    default:
        break;
    }
}

// RFC 5321 §4.5.2: dot-stuffing; §4.1.1.4: the data ends with a line holding one ".".
void SmtpSession::sendContent()
{
    m_state = State::Content;
    QByteArray data;
    const QByteArrayList lines = m_messageText.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (i == lines.size() - 1 && line.isEmpty())
            break;
        data += dotStuffed(line) + "\r\n";
        m_connection->trace("C: " + dotStuffed(line));
    }
    data += ".\r\n";
    m_connection->trace("C: .");
    m_connection->write(data);
}

void SmtpSession::sendMailFromOrAuth()
{
    if (m_server.authenticate && !m_authenticated && m_mechanisms.contains("LOGIN")) {
        m_state = State::AuthLogin;
        sendLine("AUTH LOGIN");
        return;
    }
    m_state = State::MailFrom;
    sendLine("MAIL FROM:<" + m_envelope.sender + '>');
}

void SmtpSession::sendNextRecipient()
{
    if (m_nextRecipient < m_envelope.recipients.size()) {
        m_state = State::RcptTo;
        sendLine("RCPT TO:<" + m_envelope.recipients[m_nextRecipient++] + '>');
        return;
    }
    m_state = State::Data;
    sendLine("DATA");
}

void SmtpSession::sendLine(const QByteArray& line, bool secret)
{
    m_connection->trace(secret ? QByteArray("C: (credentials hidden)") : QByteArray("C: " + line));
    m_connection->write(line + "\r\n");
}

void SmtpSession::onEncrypted()
{
    m_connection->trace("TLS established");
    if (m_state != State::TlsHandshake)
        return;
    // RFC 3207 §4.2: EHLO again for the capabilities the server offers under TLS.
    m_connection->restartTimer(m_readTimeoutMs);
    m_state = State::Ehlo;
    sendLine("EHLO " + localDomain());
}

void SmtpSession::onSocketError(QAbstractSocket::SocketError error, const QString&)
{
    if (m_state == State::Idle || m_state == State::Closing)
        return;
    // A server that hangs up is reported by the disconnect that follows.
    if (const auto failure = m_connection->failureFor(ConnectionEvent::Error, sessionPoint(), error))
        fail(failure->kind, failure->text);
}

void SmtpSession::onSocketDisconnected()
{
    if (m_state == State::Idle)
        return;
    if (m_state != State::Closing) {
        m_failure = *m_connection->failureFor(ConnectionEvent::Disconnected, sessionPoint());
        m_connection->trace("connection closed by the server");
    }
    complete();
}

void SmtpSession::onTimeout()
{
    if (m_state == State::Closing && m_connection->tlsFailureText().isEmpty())
        return complete(); // the server does not close after QUIT: drop the connection
    const MailFailure failure = *m_connection->failureFor(ConnectionEvent::TimedOut, sessionPoint());
    fail(failure.kind, failure.text);
}

SessionPoint SmtpSession::sessionPoint() const
{
    // Every SMTP failure is the session's own: it counts as past the login once connected.
    SessionPoint at{server(), m_state == State::Connecting, m_wasConnected, m_readTimeoutMs, {}};
    at.connectTimeoutIsConnectFailure = true;
    return at;
}

QString SmtpSession::server() const
{
    return MailText::server("SMTP", m_server.host, m_server.port);
}

// What a refused step means for the user, with the server's own answer on a line of its own.
QString SmtpSession::refusalText(const SmtpReply& reply) const
{
    const QByteArray answer = QByteArray::number(reply.code) + ' ' + reply.lines.join(' ');
    switch (m_state) {
    case State::Greeting:
        return MailText::serviceRefused(server(), answer);
    case State::AuthLogin:
    case State::AuthUser:
    case State::AuthPassword:
        return MailText::loginRefused(server(), answer);
    case State::MailFrom:
        return MailText::commandRefused(server(), "MAIL FROM:<" + m_envelope.sender + '>', answer);
    case State::RcptTo:
        return MailText::commandRefused(server(), "RCPT TO:<" + m_envelope.recipients.value(m_nextRecipient - 1) + '>',
                                        answer);
    case State::Data:
    case State::Content:
        return MailText::commandRefused(server(), "DATA", answer);
    default:
        return MailText::commandRefused(server(), "HELO", answer);
    }
}

void SmtpSession::fail(MailFailure::Kind kind, const QString& text)
{
    m_connection->trace("failed: " + text.toUtf8());
    m_failure = m_connection->failure(kind, text);
    close();
}

// Ends the exchange: QUIT (its reply is not read) while the connection stands, then close.
void SmtpSession::close()
{
    if (m_state == State::Closing || m_state == State::Idle)
        return;
    if (m_connection->isConnected()) {
        m_state = State::Closing;
        sendLine("QUIT");
        m_connection->restartTimer(m_readTimeoutMs);
        // Closes once QUIT is written; onSocketDisconnected completes, possibly right here.
        m_connection->disconnectFromHost();
        if (m_state == State::Closing && m_connection->isClosed())
            complete();
        return;
    }
    m_state = State::Closing;
    complete();
}

void SmtpSession::complete()
{
    if (m_state == State::Idle)
        return;
    if (m_state != State::Closing) {
        close();
        return;
    }
    m_state = State::Idle;
    m_connection->closeQuietly(false);
    m_messageText.clear();
    if (m_wasConnected)
        emit disconnected();
    if (!m_failure)
        emit finished();
    else
        emit failed(m_failure.text);
}
