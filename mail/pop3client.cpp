#include "mail/pop3client.h"

#include "mail/secureconnection.h"

#include <QSslSocket>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
// Messages whose commands may be sent ahead when the server pipelines (RFC 2449 §6.6).
constexpr int PipelineDepth = 256;
// Commands collected while answers are handled go out once they make this many bytes.
constexpr qsizetype RefillBytes = 512;
} // namespace

Pop3Client::Pop3Client(QObject* parent)
    : QObject(parent), m_socket(new QSslSocket(this)), m_tls(new SecureConnection(m_socket))
{
    m_trace = qEnvironmentVariableIntValue("VELMORA_MAIL_TRACE") == 1;
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Pop3Client::onTimeout);
    connect(m_socket, &QSslSocket::connected, this, &Pop3Client::onConnected);
    connect(m_socket, &QSslSocket::readyRead, this, &Pop3Client::onReadyRead);
    connect(m_socket, &QSslSocket::disconnected, this, &Pop3Client::onSocketDisconnected);
    connect(m_socket, &QSslSocket::errorOccurred, this, &Pop3Client::onSocketError);
    connect(m_socket, &QSslSocket::encrypted, this, &Pop3Client::onEncrypted);
}

Pop3Client::~Pop3Client()
{
    m_socket->disconnect(this);
    m_socket->abort();
}

bool Pop3Client::isConnected() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

bool Pop3Client::receive()
{
    return start(Job::Receive);
}

bool Pop3Client::deleteMessage(const QByteArray& uidl, int number)
{
    if (!start(Job::Delete))
        return false;
    m_deleteUidl = uidl;
    m_deleteNumber = number;
    return true;
}

void Pop3Client::abort()
{
    m_abortRequested = true;
    const auto stoppable = [this] { return m_state >= State::Stat && m_state <= State::Uidl; };
    if (stoppable())
        QMetaObject::invokeMethod(
            this,
            [this, stoppable] {
                if (m_abortRequested && stoppable())
                    complete(); // the message being read is dropped; a delete sends no DELE
            },
            Qt::QueuedConnection);
}

bool Pop3Client::start(Job job)
{
    if (isBusy())
        return false;
    m_job = job;
    m_outcome = Outcome::None;
    m_error = false;
    m_abortRequested = false; // a new connection clears an earlier abort request
    m_deleted = false;
    m_errorText.clear();
    m_input.clear();
    m_outgoing.clear();
    m_inFlight.clear();
    m_queue.clear();
    m_multiLine.reset();
    m_capaLines.clear();
    m_caps = {};
    m_count = 0;
    m_nextToSend = 1;
    m_reading = false;
    m_state = State::Connecting;
    m_timer.start(m_readTimeoutMs);
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        m_socket->blockSignals(true);
        m_socket->abort();
        m_socket->blockSignals(false);
    }
    m_tls->connectToHost(m_settings.host, m_settings.port, m_settings.security);
    return true;
}

void Pop3Client::onConnected()
{
    // Commands are a few bytes each; waiting to fill a segment (Nagle) would stall a pipeline.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_state = State::Greeting;
    m_inFlight.push_back({Command::Greeting, 0});
    m_timer.start(m_readTimeoutMs);
    emit connected();
}

void Pop3Client::send(Command command, int number, const QByteArray& line)
{
    trace("C:", command == Command::Pass ? QByteArray("PASS ********") : line);
    m_outgoing += line;
    m_outgoing += "\r\n";
    m_inFlight.push_back({command, number});
}

void Pop3Client::flushOutgoing()
{
    if (m_outgoing.isEmpty())
        return;
    m_socket->write(m_outgoing);
    m_outgoing.clear();
    if (!m_timer.isActive())
        m_timer.start(m_readTimeoutMs);
}

void Pop3Client::onReadyRead()
{
    if (m_state == State::Idle) {
        m_socket->readAll();
        return;
    }
    m_timer.start(m_readTimeoutMs);
    m_input.readFrom(*m_socket);
    QByteArray line;
    while (m_state != State::Idle) {
        if (m_multiLine && m_multiLine->command == Command::Retr) {
            if (!takeMessageData())
                break;
        } else if (m_input.takeLine(line)) {
            handleLine(line);
        } else {
            break;
        }
    }
    if (m_state == State::Idle)
        return;
    if (!(m_multiLine && m_multiLine->command == Command::Retr) && m_input.pending() > Pop3::MaxLineBytes) {
        fail(QStringLiteral("POP3 服务器发来的一行过长（超过 1 MB），连接已断开。"));
        return;
    }
    if (m_reading)
        reportProgress();
    if (m_state == State::Retrieving)
        fillPipeline();
    // The handshake has nothing in flight but must not take forever either.
    if (m_inFlight.empty() && !m_multiLine && m_state != State::TlsHandshake)
        m_timer.stop();
    flushOutgoing();
}

bool Pop3Client::takeMessageData()
{
    if (m_abortRequested) {
        complete(); // the message being read is dropped
        return false;
    }
    const qsizetype before = m_raw.size();
    const bool ended = m_input.takeMultiLineData(m_raw);
    m_received += m_raw.size() - before;
    if (!ended)
        return false;
    m_multiLine.reset();
    finishMessage();
    return true;
}

void Pop3Client::handleLine(QByteArray& line)
{
    if (m_multiLine) {
        if (m_abortRequested && m_job == Job::Receive) {
            complete(); // the message being read is dropped
            return;
        }
        const Sent sent = *m_multiLine;
        if (Pop3::unstuff(line) == Pop3::MultiLine::End) {
            m_multiLine.reset();
            handleMultiLineEnd(sent);
        } else {
            handleMultiLineData(sent, line);
        }
        return;
    }
    if (m_inFlight.empty())
        return; // nothing was asked; a stray line is ignored
    const Sent sent = m_inFlight.front();
    trace("S:", line);
    m_inFlight.pop_front();
    handleStatus(sent, line);
}

void Pop3Client::handleStatus(const Sent& sent, const QByteArray& line)
{
    const bool ok = Pop3::parseStatus(line) == Pop3::Status::Ok;
    switch (sent.command) {
    case Command::Greeting:
        if (!ok)
            return endQuietly();
        m_state = State::Capa;
        send(Command::Capa, 0, "CAPA");
        return;
    case Command::Capa:
        // RFC 2449 §5: a server without CAPA refuses it; we then simply do not pipeline.
        if (ok) {
            m_multiLine = sent;
            return;
        }
        return afterCapabilities();
    case Command::Stls:
        if (!ok)
            return fail(m_tls->failedText(QStringLiteral("服务器拒绝了 STLS：") + QString::fromLatin1(line)));
        // RFC 2595 §4: the handshake starts right after "+OK"; bytes that came with it in plain
        // text are dropped, never read as if protected.
        m_state = State::TlsHandshake;
        m_input.clear();
        trace("--", "starting TLS");
        m_tls->startTls();
        return;
    case Command::User:
        if (!ok)
            return endQuietly();
        m_state = State::Pass;
        send(Command::Pass, 0, "PASS " + m_settings.password);
        return;
    case Command::Pass:
        if (!ok)
            return endQuietly();
        m_state = State::Stat;
        send(Command::Stat, 0, "STAT");
        return;
    case Command::Stat: {
        const auto count = Pop3::statCount(line);
        if (!ok || !count) {
            refused();
            // A receive then finds no message; a delete has lost its connection.
            if (m_job == Job::Receive) {
                startRetrieval();
                return complete();
            }
            return fail(notConnectedText());
        }
        m_count = *count;
        m_state = State::Last;
        send(Command::Last, 0, "LAST");
        return;
    }
    case Command::Last:
        // RFC 1939 §7 (1939 only): LAST is optional; its answer and a refusal are both ignored.
        return afterLast();
    case Command::List:
        emit beforeRetrieve(sent.number);
        if (!ok) {
            refused();
            return fail(notConnectedText());
        }
        m_current = RetrievedMessage();
        m_current.number = sent.number;
        m_current.size = Pop3::listSize(line);
        // The buffer of the previous message is reused (resize keeps its memory).
        m_raw.resize(0);
        m_raw.reserve(qsizetype(qMin<qint64>(m_current.size + 1024, 64 * 1024 * 1024)));
        m_received = 0;
        m_threshold = ProgressStep;
        m_lastFigure = 0;
        return;
    case Command::Retr:
        if (!ok) {
            refused();
            if (sent.number < m_count)
                return fail(notConnectedText());
            // The refused last message counts as an empty one.
            m_raw.clear();
            m_messages.push_back(m_current);
            return complete();
        }
        m_received = line.size() + 2;
        m_reading = true;
        m_multiLine = sent;
        return;
    case Command::UidlOne:
        if (ok)
            m_current.uidl = Pop3::uidlOfAnswer(line);
        m_messages.push_back(std::move(m_current));
        m_current = RetrievedMessage();
        if (!ok) {
            refused();
            if (sent.number < m_count)
                return fail(notConnectedText());
            return complete();
        }
        if (sent.number >= m_count)
            return complete();
        if (m_abortRequested)
            return complete();
        // Ask for more while the answers of this read are still being handled, so that the
        // server is not left waiting for commands until all of them are done.
        fillPipeline();
        if (m_outgoing.size() >= RefillBytes)
            flushOutgoing();
        return;
    case Command::UidlAll:
        if (!ok) {
            refused();
            return fail(notConnectedText());
        }
        m_multiLine = sent;
        return;
    case Command::Dele:
        // RFC 1939 §6: the deletion takes effect when QUIT ends the session.
        if (!ok) {
            refused();
            return finish(Outcome::Completed);
        }
        m_deleted = true;
        // The deletion is only done once the server has answered QUIT (RFC 1939 §6, UPDATE
        // state), so a delete waits for that answer: a receive right after it must not list the
        // message again.
        m_state = State::Quitting;
        send(Command::Quit, 0, "QUIT");
        return;
    case Command::Quit:
        closeConnection(false);
        return finish(Outcome::Completed);
    }
}

void Pop3Client::handleMultiLineData(const Sent& sent, const QByteArray& line)
{
    switch (sent.command) {
    case Command::Capa:
        m_capaLines.append(line);
        return;
    case Command::UidlAll:
        if (m_deleteNumber == 0) {
            const auto entry = Pop3::uidlEntry(line);
            if (entry && entry->uid == m_deleteUidl)
                m_deleteNumber = entry->number;
        }
        return;
    default:
        return;
    }
}

void Pop3Client::handleMultiLineEnd(const Sent& sent)
{
    switch (sent.command) {
    case Command::Capa:
        m_caps = Pop3::parseCapabilities(m_capaLines);
        return afterCapabilities();
    case Command::UidlAll:
        afterDeleteLookup();
        return;
    default:
        return;
    }
}

void Pop3Client::afterCapabilities()
{
    if (m_settings.security == MailSecurity::StartTls && !m_tls->isEncrypted()) {
        // RFC 2595 §4: STLS only when CAPA lists it; the login never goes out in plain text.
        const bool offered = std::any_of(m_capaLines.begin(), m_capaLines.end(),
                                         [](const QByteArray& l) { return l.trimmed().toUpper() == "STLS"; });
        m_capaLines.clear();
        if (!offered)
            return fail(m_tls->failedText(QStringLiteral("服务器不支持 STLS")));
        m_state = State::Stls;
        send(Command::Stls, 0, "STLS");
        return;
    }
    m_capaLines.clear();
    m_state = State::User;
    send(Command::User, 0, "USER " + m_settings.user);
}

void Pop3Client::onEncrypted()
{
    trace("--", "TLS established");
    if (m_state != State::TlsHandshake)
        return;
    // RFC 2595 §4: what CAPA said before the upgrade is forgotten and asked for again.
    m_caps = {};
    m_capaLines.clear();
    m_state = State::Capa;
    send(Command::Capa, 0, "CAPA");
    flushOutgoing();
    m_timer.start(m_readTimeoutMs);
}

void Pop3Client::afterLast()
{
    if (m_job == Job::Delete) {
        if (m_deleteUidl.isEmpty()) {
            // Without a unique id the number from the retrieval is all we have.
            if (m_deleteNumber < 1 || m_deleteNumber > m_count)
                m_deleteNumber = 0;
            return afterDeleteLookup();
        }
        m_deleteNumber = 0;
        m_state = State::Uidl;
        send(Command::UidlAll, 0, "UIDL");
        return;
    }
    startRetrieval();
    if (m_count == 0)
        return complete();
    m_state = State::Retrieving;
}

void Pop3Client::startRetrieval()
{
    m_messages.clear();
    m_messages.reserve(size_t(m_count));
    ++m_listGeneration;
}

void Pop3Client::fillPipeline()
{
    // Without PIPELINING one command at a time (RFC 1939 §3); with it a window of messages ahead.
    if (m_caps.pipelining) {
        const int readingNumber = m_messages.empty() ? 1 : m_messages.back().number + 1;
        while (m_nextToSend <= m_count && m_nextToSend < readingNumber + PipelineDepth)
            queueMessageCommands(m_nextToSend++);
    } else if (m_queue.empty() && m_inFlight.empty() && m_nextToSend <= m_count) {
        queueMessageCommands(m_nextToSend++);
    }
    pumpQueue();
}

void Pop3Client::queueMessageCommands(int number)
{
    const QByteArray n = QByteArray::number(number);
    // RFC 1939 §5 LIST n, §5 RETR n, §7 UIDL n, in this order for every message.
    m_queue.push_back({Command::List, number, "LIST " + n});
    m_queue.push_back({Command::Retr, number, "RETR " + n});
    m_queue.push_back({Command::UidlOne, number, "UIDL " + n});
}

void Pop3Client::pumpQueue()
{
    while (!m_queue.empty() && (m_caps.pipelining || m_inFlight.empty())) {
        const Queued next = m_queue.front();
        m_queue.pop_front();
        send(next.command, next.number, next.line);
    }
}

void Pop3Client::reportProgress()
{
    if (m_current.size <= 0)
        return;
    const int figure = int(std::lround(double(m_received) * 100.0 / double(m_current.size)));
    if (figure >= m_threshold) {
        m_lastFigure = figure;
        m_threshold += ProgressStep;
        emit retrieveProgress(figure);
    }
}

void Pop3Client::finishMessage()
{
    m_reading = false;
    reportProgress();
    if (m_lastFigure < 100)
        emit retrieveProgress(100);
    const qint64 size = m_current.size;
    const int number = m_current.number;
    m_current = ParseRetrievedMessage(m_raw);
    m_current.size = size;
    m_current.number = number;
    m_raw.resize(0); // the raw bytes go as soon as the items are taken; the memory serves the next
}

void Pop3Client::afterDeleteLookup()
{
    // No match: the message is gone from the server, so nothing is deleted.
    if (m_deleteNumber == 0 || m_abortRequested)
        return complete();
    m_state = State::Dele;
    send(Command::Dele, m_deleteNumber, "DELE " + QByteArray::number(m_deleteNumber));
}

void Pop3Client::onSocketDisconnected()
{
    if (m_state == State::Idle)
        return;
    // The server closed the connection: whatever it sent before still counts.
    onReadyRead();
    if (m_state == State::Idle)
        return;
    if (const QString tlsFailure = m_tls->failureText(); !tlsFailure.isEmpty())
        return fail(tlsFailure);
    if (m_state <= State::Pass)
        return endQuietly();
    if (m_state == State::Quitting) {
        closeConnection(false);
        emit disconnected();
        return finish(Outcome::Completed);
    }
    m_current = RetrievedMessage();
    m_raw = QByteArray();
    fail(notConnectedText());
}

void Pop3Client::onSocketError()
{
    // A secure connection that could not be made is an error to report, not a quiet end.
    if (m_state != State::Idle) {
        if (const QString tlsFailure = m_tls->failureText(); !tlsFailure.isEmpty())
            return fail(tlsFailure);
    }
    if (m_state == State::Connecting)
        endQuietly();
    // Other errors are followed by disconnected(), which ends the operation.
}

void Pop3Client::onTimeout()
{
    if (m_state == State::Idle)
        return;
    if (!m_tls->failureText().isEmpty())
        return fail(m_tls->failedText(QStringLiteral("加密握手超时")));
    if (m_state <= State::Pass)
        return endQuietly();
    fail(readTimedOutText());
}

void Pop3Client::refused()
{
    m_error = true;
    closeConnection(false);
}

void Pop3Client::endQuietly()
{
    m_error = true;
    closeConnection(true);
    finish(Outcome::NotLoggedIn);
}

void Pop3Client::complete()
{
    closeConnection(true);
    finish(Outcome::Completed);
}

void Pop3Client::fail(const QString& text)
{
    m_error = true;
    m_errorText = text;
    closeConnection(true);
    finish(Outcome::Failed);
}

void Pop3Client::closeConnection(bool sendQuit)
{
    m_timer.stop();
    const bool wasConnected = isConnected();
    if (wasConnected && sendQuit) {
        // RFC 1939 §6: QUIT; its answer is not awaited.
        trace("C:", "QUIT");
        m_socket->write("QUIT\r\n");
    }
    // A graceful close lets QUIT reach the server first, which commits deletions (RFC 1939 §6).
    m_socket->blockSignals(true);
    if (wasConnected && sendQuit)
        m_socket->disconnectFromHost();
    else
        m_socket->abort();
    m_socket->blockSignals(false);
    m_outgoing.clear();
    m_inFlight.clear();
    m_queue.clear();
    m_multiLine.reset();
    m_reading = false;
    if (wasConnected)
        emit disconnected();
}

void Pop3Client::finish(Outcome outcome)
{
    m_state = State::Idle;
    m_job = Job::None;
    m_outcome = outcome;
    m_current = RetrievedMessage();
    m_raw = QByteArray();
    m_input.clear();
    if (outcome == Outcome::Failed)
        emit failed(m_errorText);
    emit finished();
}

void Pop3Client::trace(const char* direction, const QByteArray& line) const
{
    if (m_trace)
        std::fprintf(stderr, "%s %s\n", direction, line.constData());
}
