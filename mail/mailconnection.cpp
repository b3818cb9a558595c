/*
 * Carries one mail session over a QSslSocket, plain or encrypted, and passes the socket's signals
 * on as its own. Arriving bytes move from the socket into m_input, from which the session takes
 * them at its own pace, calling fillInput() for more. A single-shot timer, started by
 * restartTimer(), bounds the server's silence. When the socket fails or closes or the timer fires,
 * failureFor() turns that event and the session's position into the failure to report.
 */
#include "mail/mailconnection.h"
#include "mail/mailtexts.h"

#include <QSslSocket>
#include <cstdio>

MailConnection::MailConnection(QByteArray tracePrefix, QObject* parent)
    : QObject(parent), m_socket(new QSslSocket(this)), m_tls(new SecureConnection(m_socket)),
      m_tracePrefix(std::move(tracePrefix)),
      m_traceToStderr(qEnvironmentVariable("VELMORA_MAIL_TRACE") == QLatin1String("1"))
{
    // Together with the check in fillInput() this bounds memory: m_input is filled only while
    // below InputLimit, and one read adds about a socket buffer at most.
    m_socket->setReadBufferSize(InputLimit);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &MailConnection::timedOut);
    // The certificate check (connected before these) sees every signal first.
    connect(m_socket, &QSslSocket::connected, this, [this] {
        m_reached = true;
        // Commands are a few bytes each; waiting to fill a segment (Nagle) would stall a pipeline.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        emit connected();
    });
    connect(m_socket, &QSslSocket::readyRead, this, &MailConnection::onReadyRead);
    connect(m_socket, &QSslSocket::encrypted, this, &MailConnection::encrypted);
    connect(m_socket, &QSslSocket::disconnected, this, &MailConnection::disconnected);
    connect(m_socket, &QSslSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { emit errorOccurred(error, m_socket->errorString()); });
}

MailConnection::~MailConnection()
{
    // abort() emits disconnected() at once, which must not reach listeners of an object being
    // destroyed.
    m_socket->disconnect(this);
    m_socket->abort();
}

void MailConnection::open(const QString& host, quint16 port, MailSecurity security)
{
    // The old connection ends without signals, so its close is not taken for the end of the new
    // session.
    closeQuietly(false);
    m_input.clear();
    m_reached = false;
    m_host = host;
    m_port = port;
    m_tls->connectToHost(host, port, security);
}

void MailConnection::startTls()
{
    // Bytes gathered so far came in plain text; dropped here, they cannot be read as answers of
    // the encrypted session.
    m_input.clear();
    m_tls->startTls();
}

bool MailConnection::isConnected() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

bool MailConnection::isClosed() const
{
    return m_socket->state() == QAbstractSocket::UnconnectedState;
}

bool MailConnection::isEncrypted() const
{
    return m_socket->isEncrypted();
}

void MailConnection::write(const QByteArray& bytes)
{
    m_socket->write(bytes);
}

bool MailConnection::fillInput()
{
    // False means either a full buffer or nothing new, so a caller takes what is pending before it
    // asks again.
    if (m_input.pending() >= InputLimit)
        return false;
    const qsizetype before = m_input.pending();
    m_input.readFrom(*m_socket);
    m_bytesSinceRestart += m_input.pending() - before;
    return m_input.pending() != before;
}

void MailConnection::noteIncoming(int timeoutMs)
{
    // Smaller amounts add up over several reads but leave the deadline running, so a server that
    // trickles single bytes cannot put off the timeout with each one.
    if (m_bytesSinceRestart >= ProgressBytes)
        restartTimer(timeoutMs);
}

void MailConnection::onReadyRead()
{
    fillInput();
    emit readyRead();
}

void MailConnection::restartTimer(int timeoutMs)
{
    m_bytesSinceRestart = 0;
    m_timer.start(timeoutMs);
}

void MailConnection::closeQuietly(bool graceful)
{
    // Stopped before the early return, so no timeout fires for a socket already closed.
    m_timer.stop();
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        return;
    m_socket->blockSignals(true);
    if (graceful)
        m_socket->disconnectFromHost();
    else
        m_socket->abort();
    m_socket->blockSignals(false);
}

void MailConnection::disconnectFromHost()
{
    m_socket->disconnectFromHost();
}

QString MailConnection::tlsFailureText() const
{
    return m_tls->failureText();
}

QString MailConnection::tlsFailedText(const QString& reason) const
{
    return m_tls->failedText(reason);
}

MailFailure MailConnection::failure(MailFailure::Kind kind, const QString& text) const
{
    return {kind, text, m_tls->refusedCertificate()};
}

void MailConnection::trace(const QByteArray& line) const
{
    // Lines go out exactly as given, so the caller must leave secrets out of them.
    if (m_sink)
        m_sink(line);
    else if (m_traceToStderr)
        std::fprintf(stderr, "%s%s\n", m_tracePrefix.constData(), line.constData());
}

std::optional<MailFailure> MailConnection::failureFor(ConnectionEvent event, const SessionPoint& at,
                                                      QAbstractSocket::SocketError error) const
{
    using Kind = MailFailure::Kind;
    // Checked first because a failed handshake also surfaces as a socket error or a close, which
    // would otherwise be reported as a lost connection.
    if (const QString tls = tlsFailureText(); !tls.isEmpty())
        return failure(Kind::Tls,
                       event == ConnectionEvent::TimedOut ? tlsFailedText(MailText::handshakeTimedOut()) : tls);
    // Kind::None here means logged in: the event then picks its own kind. A silent server gives
    // NoLogin before the login and TimedOut after it.
    const Kind beforeLogin = at.loggedIn ? Kind::None : Kind::NoLogin;
    // Only a connection never made is "无法连接": once the server took it, silence or an error is
    // the server's, whatever step the session thinks it is at.
    const bool connecting = at.connecting && !m_reached;
    switch (event) {
    case ConnectionEvent::Error:
        if (connecting)
            return failure(Kind::NoLogin, MailText::cannotConnect(at.server, error));
        // No failure yet: disconnected() follows this error, and that event's text can include the
        // server's last words.
        if (error == QAbstractSocket::RemoteHostClosedError)
            return std::nullopt;
        return failure(beforeLogin == Kind::None ? Kind::Lost : beforeLogin, MailText::connectionLost(at.server));
    case ConnectionEvent::Disconnected:
        return failure(beforeLogin == Kind::None ? Kind::Lost : beforeLogin,
                       MailText::withServerAnswer(MailText::connectionLost(at.server), at.lastWords));
    case ConnectionEvent::TimedOut:
        if (connecting && at.connectTimeoutIsConnectFailure)
            return failure(Kind::TimedOut, MailText::cannotConnect(at.server, QAbstractSocket::SocketTimeoutError));
        return failure(beforeLogin == Kind::None ? Kind::TimedOut : beforeLogin,
                       MailText::noAnswer(at.server, at.timeoutMs));
    }
    return std::nullopt;
}
