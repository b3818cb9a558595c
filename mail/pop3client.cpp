#include "mail/pop3client.h"

#include "cardmail/cardmessage.h"
#include "cardrecord/error.h"
#include "mail/mailtexts.h"
#include "mail/parsingthread.h"

#include <algorithm>
#include <cmath>

namespace {
// Messages whose commands may be sent ahead when the server pipelines (RFC 2449 §6.6).
constexpr int PipelineDepth = 256;
// Commands collected while answers are handled go out once they make this many bytes.
constexpr qsizetype RefillBytes = 512;
// A message up to this size is read on the spot (well under a millisecond); a larger one goes to
// the parsing thread.
constexpr qsizetype InlineParseBytes = 64 * 1024;
// While messages of more bytes than this wait for the parsing thread, the next message's bytes
// wait in the connection, and the server behind it.
constexpr qint64 ParsingBacklogBytes = 4 * 1024 * 1024;
// How long one turn of the event loop may spend on incoming bytes, and how many bytes of message
// data one step takes: the window reacts within about 10 ms whatever the messages' size.
constexpr qint64 SliceNs = 4 * 1000 * 1000;
constexpr qsizetype DataStepBytes = 256 * 1024;
// A message larger than this is kept without the attachments that give nothing (MessageFilter).
constexpr qint64 FilterFromBytes = 256 * 1024;
// What is kept of one message after the filter (its text and vCards) is small for any card
// message; beyond this the rest is read past and the message said, so that memory stays bounded
// whatever a server sends.
constexpr qsizetype MaxKeptBytes = 32 * 1024 * 1024;

// The items the parser found, in the place of the message that has the server's figures.
void takeItems(RetrievedMessage& into, RetrievedMessage&& parsed)
{
    parsed.number = into.number;
    parsed.size = into.size;
    parsed.uidl = std::move(into.uidl);
    into = std::move(parsed);
}
} // namespace

// The one table of what answers each command, in the order of Command.
const std::array<Pop3Client::Handler, size_t(Pop3Client::Command::Count)> Pop3Client::Handlers{
    &Pop3Client::onGreeting, &Pop3Client::onCapa, &Pop3Client::onStls, &Pop3Client::onUser, &Pop3Client::onPass,
    &Pop3Client::onStat,     &Pop3Client::onLast, &Pop3Client::onList, &Pop3Client::onRetr, &Pop3Client::onUidlOne,
    &Pop3Client::onUidlAll,  &Pop3Client::onDele, &Pop3Client::onQuit,
};

Pop3Client::Pop3Client(QObject* parent)
    : MailboxClient(parent), m_connection(new MailConnection(QByteArray(), this)), m_parsing(new ParsingThread(this))
{
    m_parsing->setHandler([this](int slot, RetrievedMessage&& parsed) { takeParsed(slot, std::move(parsed)); });
    m_filter.setKeepLimit(MaxKeptBytes);
    m_inputTimer.setSingleShot(true);
    connect(&m_inputTimer, &QTimer::timeout, this, &Pop3Client::processInput);
    connect(m_connection, &MailConnection::timedOut, this, &Pop3Client::onTimeout);
    connect(m_connection, &MailConnection::connected, this, &Pop3Client::onConnected);
    connect(m_connection, &MailConnection::readyRead, this, &Pop3Client::onReadyRead);
    connect(m_connection, &MailConnection::disconnected, this, &Pop3Client::onSocketDisconnected);
    connect(m_connection, &MailConnection::errorOccurred, this, &Pop3Client::onSocketError);
    connect(m_connection, &MailConnection::encrypted, this, &Pop3Client::onEncrypted);
}

Pop3Client::~Pop3Client() = default;

void Pop3Client::receive()
{
    start(Job::Receive);
}

void Pop3Client::deleteMessage(const QByteArray& uidl, int number)
{
    start(Job::Delete);
    m_deleteUidl = uidl;
    m_deleteNumber = number;
}

void Pop3Client::abort()
{
    m_abortRequested = true;
    if (m_state >= State::Connecting && m_state <= State::Pass) {
        // Nothing read yet: a silent or slow server is not waited for.
        closeConnection(false);
        finish(Outcome::Cancelled);
        return;
    }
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

void Pop3Client::start(Job job)
{
    if (isBusy())
        throw VelmoraError(MailText::mailboxBusy());
    // A value that would end its command line early must never reach the server.
    rejectControlBytes(m_settings.user, "POP3 邮箱帐户");
    rejectControlBytes(m_settings.password, "POP3 邮箱密码");
    m_job = job;
    m_outcome = Outcome::None;
    m_error = false;
    m_tooLarge = false;
    m_skipped.clear();
    m_abortRequested = false; // a new connection clears an earlier abort request
    m_deleted = false;
    m_failure = MailFailure();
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
    m_connection->open(m_settings.host, m_settings.port, m_settings.security);
    m_connection->restartTimer(m_readTimeoutMs);
}

void Pop3Client::onConnected()
{
    m_state = State::Greeting;
    m_inFlight.push_back({Command::Greeting, 0});
    m_connection->restartTimer(m_readTimeoutMs);
    emit connected();
}

void Pop3Client::send(Command command, int number, const QByteArray& line)
{
    m_connection->trace("C: " + (command == Command::Pass ? QByteArray("PASS ********") : line));
    m_outgoing += line;
    m_outgoing += "\r\n";
    m_inFlight.push_back({command, number});
}

void Pop3Client::flushOutgoing()
{
    if (m_outgoing.isEmpty())
        return;
    m_connection->write(m_outgoing);
    m_outgoing.clear();
    if (!m_connection->timerActive())
        m_connection->restartTimer(m_readTimeoutMs);
}

void Pop3Client::onReadyRead()
{
    if (ended()) {
        m_connection->input().clear();
        return;
    }
    m_connection->noteIncoming(m_readTimeoutMs);
    processInput();
}

void Pop3Client::processInput()
{
    if (ended())
        return;
    m_slice.start();
    readAnswers();
    if (ended())
        return;
    if (m_reading)
        reportProgress();
    if (m_state == State::Retrieving)
        fillPipeline();
    // The handshake has nothing in flight but must not take forever either.
    if (m_inFlight.empty() && !m_multiLine && m_state != State::TlsHandshake)
        m_connection->stopTimer();
    flushOutgoing();
}

void Pop3Client::readAnswers()
{
    LineBuffer& input = m_connection->input();
    QByteArray line;
    while (!ended()) {
        if (sliceOver()) {
            m_inputTimer.start(); // the rest in the next turn, after the window's events
            return;
        }
        bool progress = false;
        if (m_multiLine && m_multiLine->command == Command::Retr) {
            // Large messages waiting for the parser hold back the next one; takeParsed() resumes.
            if (!m_wholeInput && m_parsing->pendingBytes() > ParsingBacklogBytes)
                return;
            progress = takeMessageData();
            // Only whole lines are taken: a line that does not end within the limit never will.
            if (!progress && input.pending() > MaxLineBytes)
                return fail(MailFailure::Kind::Protocol, MailText::lineTooLong(server()));
        } else if (input.takeLine(line)) {
            handleLine(line);
            progress = true;
        } else if (input.pending() > MaxLineBytes) {
            return fail(MailFailure::Kind::Protocol, MailText::lineTooLong(server()));
        }
        if (!progress && !m_connection->fillInput())
            return; // everything the server sent so far is taken
    }
}

bool Pop3Client::ended() const
{
    return m_state == State::Idle || m_state == State::Finishing;
}

bool Pop3Client::sliceOver() const
{
    return !m_wholeInput && m_slice.nsecsElapsed() > SliceNs;
}

bool Pop3Client::takeMessageData()
{
    if (m_abortRequested) {
        complete(); // the message being read is dropped
        return false;
    }
    LineBuffer& input = m_connection->input();
    const qsizetype waiting = input.pending();
    bool done = false;
    if (m_tooLarge) {
        m_chunk.resize(0);
        done = input.takeMultiLineData(m_chunk, DataStepBytes);
        m_received += m_chunk.size();
    } else if (m_filtering) {
        m_chunk.resize(0);
        done = input.takeMultiLineData(m_chunk, DataStepBytes);
        m_received += m_chunk.size();
        // Once the filter keeps everything the message grows to its full size: room for it at once.
        if (m_filter.keepsAll() && m_raw.capacity() < m_current.size)
            m_raw.reserve(qsizetype(qMin<qint64>(m_current.size + 1024, 64 * 1024 * 1024)));
        m_filter.feed(m_chunk, m_raw);
    } else {
        const qsizetype before = m_raw.size();
        done = input.takeMultiLineData(m_raw, DataStepBytes);
        m_received += m_raw.size() - before;
    }
    if (!m_tooLarge && m_raw.size() > MaxKeptBytes) {
        m_tooLarge = true;
        m_raw = QByteArray(); // its memory goes at once
    }
    if (!done)
        return input.pending() != waiting;
    m_multiLine.reset();
    m_connection->restartTimer(m_readTimeoutMs); // the message arrived whole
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
    m_connection->trace("S: " + line);
    m_inFlight.pop_front();
    m_connection->restartTimer(m_readTimeoutMs); // an answer arrived whole
    (this->*Handlers[size_t(sent.command)])(sent, line, Pop3::parseStatus(line) == Pop3::Status::Ok);
}

void Pop3Client::handleMultiLineData(const Sent& sent, const QByteArray& line)
{
    if (sent.command == Command::Capa) {
        m_capaLines.append(line);
    } else if (sent.command == Command::UidlAll && m_deleteNumber == 0) {
        const auto entry = Pop3::uidlEntry(line);
        if (entry && entry->uid == m_deleteUidl)
            m_deleteNumber = entry->number;
    }
}

void Pop3Client::handleMultiLineEnd(const Sent& sent)
{
    if (sent.command == Command::Capa) {
        m_caps = Pop3::parseCapabilities(m_capaLines);
        afterCapabilities();
    } else if (sent.command == Command::UidlAll) {
        afterDeleteLookup();
    }
}

// ---- Login ----

void Pop3Client::onGreeting(const Sent&, const QByteArray& line, bool ok)
{
    if (!ok)
        return endQuietly(MailText::serviceRefused(server(), line));
    m_state = State::Capa;
    send(Command::Capa, 0, "CAPA");
}

void Pop3Client::onCapa(const Sent& sent, const QByteArray&, bool ok)
{
    // RFC 2449 §5: a server without CAPA refuses it; we then simply do not pipeline.
    if (ok)
        m_multiLine = sent;
    else
        afterCapabilities();
}

void Pop3Client::onStls(const Sent&, const QByteArray& line, bool ok)
{
    if (!ok)
        return fail(MailFailure::Kind::Tls,
                    m_connection->tlsFailedText(MailText::stlsRefused(QString::fromLatin1(line))));
    // RFC 2595 §4: the handshake starts right after "+OK"; bytes that came with it in plain text
    // are dropped, never read as if protected.
    m_state = State::TlsHandshake;
    m_connection->trace("-- starting TLS");
    m_connection->startTls();
}

void Pop3Client::onUser(const Sent&, const QByteArray& line, bool ok)
{
    if (!ok)
        return endQuietly(refusalText(line, MailText::loginRefused(server(), line)));
    m_state = State::Pass;
    send(Command::Pass, 0, "PASS " + m_settings.password);
}

void Pop3Client::onPass(const Sent&, const QByteArray& line, bool ok)
{
    if (!ok)
        return endQuietly(refusalText(line, MailText::loginRefused(server(), line)));
    m_state = State::Stat;
    send(Command::Stat, 0, "STAT");
}

void Pop3Client::afterCapabilities()
{
    if (m_settings.security == MailSecurity::StartTls && !m_connection->isEncrypted()) {
        // RFC 2595 §4: STLS only when CAPA lists it; the login never goes out in plain text.
        const bool offered = std::any_of(m_capaLines.begin(), m_capaLines.end(),
                                         [](const QByteArray& l) { return l.trimmed().toUpper() == "STLS"; });
        m_capaLines.clear();
        if (!offered)
            return fail(MailFailure::Kind::Tls, m_connection->tlsFailedText(MailText::noStls()));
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
    m_connection->trace("-- TLS established");
    if (m_state != State::TlsHandshake)
        return;
    // RFC 2595 §4: what CAPA said before the upgrade is forgotten and asked for again.
    m_caps = {};
    m_capaLines.clear();
    m_state = State::Capa;
    send(Command::Capa, 0, "CAPA");
    flushOutgoing();
    m_connection->restartTimer(m_readTimeoutMs);
}

// ---- Receive ----

void Pop3Client::onStat(const Sent&, const QByteArray& line, bool ok)
{
    // A refused STAT ("-ERR [IN-USE] mailbox locked") is an error with the server's words, never
    // an empty mailbox; so is an answer without a count, or one no mailbox can have.
    if (!ok) {
        refused();
        return fail(MailFailure::Kind::Refused, refusalText(line, MailText::commandRefused(server(), "STAT", line)));
    }
    const auto count = Pop3::statCount(line);
    const auto bytes = Pop3::statBytes(line);
    if (!count || !bytes)
        return fail(MailFailure::Kind::Protocol, MailText::commandRefused(server(), "STAT", line));
    if (*count > Pop3::MaxMessages || *bytes > Pop3::MaxMailboxBytes)
        return fail(MailFailure::Kind::Protocol, MailText::impossibleFigure(server(), "STAT", line));
    m_count = int(*count);
    m_state = State::Last;
    send(Command::Last, 0, "LAST");
}

void Pop3Client::onLast(const Sent&, const QByteArray&, bool)
{
    // RFC 1939 §7 (1939 only): LAST is optional; its answer and a refusal are both ignored.
    afterLast();
}

void Pop3Client::onList(const Sent& sent, const QByteArray& line, bool ok)
{
    emit beforeRetrieve(sent.number);
    if (!ok) {
        refused();
        return fail(MailFailure::Kind::Refused,
                    MailText::commandRefused(server(), "LIST " + QByteArray::number(sent.number), line));
    }
    const QByteArray command = "LIST " + QByteArray::number(sent.number);
    const std::optional<qint64> size = Pop3::listSize(line);
    if (!size)
        return fail(MailFailure::Kind::Protocol, MailText::commandRefused(server(), command, line));
    if (*size > Pop3::MaxMailboxBytes)
        return fail(MailFailure::Kind::Protocol, MailText::impossibleFigure(server(), command, line));
    m_current = RetrievedMessage();
    m_current.number = sent.number;
    m_current.size = *size;
    // The buffer of the previous message is reused (resize keeps its memory).
    m_filtering = m_current.size > FilterFromBytes;
    m_filter.reset();
    m_raw.resize(0);
    m_raw.reserve(qsizetype(qMin<qint64>(m_current.size + 1024, m_filtering ? FilterFromBytes : 64 * 1024 * 1024)));
    m_received = 0;
    m_threshold = ProgressStep;
    m_lastFigure = 0;
}

void Pop3Client::onRetr(const Sent& sent, const QByteArray& line, bool ok)
{
    if (!ok) {
        refused();
        if (sent.number < m_count)
            return fail(MailFailure::Kind::Refused,
                        MailText::commandRefused(server(), "RETR " + QByteArray::number(sent.number), line));
        // The refused last message counts as an empty one.
        m_raw.clear();
        m_messages.push_back(m_current);
        return complete();
    }
    m_received = line.size() + 2;
    m_reading = true;
    m_multiLine = sent;
}

void Pop3Client::onUidlOne(const Sent& sent, const QByteArray& line, bool ok)
{
    if (ok)
        m_current.uidl = Pop3::uidlOfAnswer(line);
    m_messages.push_back(std::move(m_current));
    m_current = RetrievedMessage();
    if (!ok) {
        refused();
        if (sent.number < m_count)
            return fail(MailFailure::Kind::Refused,
                        MailText::commandRefused(server(), "UIDL " + QByteArray::number(sent.number), line));
        return complete();
    }
    if (sent.number >= m_count || m_abortRequested)
        return complete();
    // Ask for more while the answers of this read are still being handled, so that the server is
    // not left waiting for commands until all of them are done.
    fillPipeline();
    if (m_outgoing.size() >= RefillBytes)
        flushOutgoing();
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
    if (std::exchange(m_tooLarge, false)) {
        m_skipped << MailText::messageNumber(m_current.number);
        takeItems(m_current, RetrievedMessage());
        return;
    }
    // A part too large was left out; the rest of the message, a card beside it, is read.
    if (m_filtering && m_filter.partsPassedOver() > 0)
        m_skipped << MailText::messageNumber(m_current.number);
    if (m_raw.size() > InlineParseBytes) {
        // Its place in messages() once its UIDL answer is in: the result may come before or after.
        m_parsing->submit(int(m_messages.size()), std::exchange(m_raw, QByteArray()));
        return;
    }
    takeItems(m_current, ParseRetrievedMessage(m_raw));
    m_raw.resize(0); // the raw bytes go as soon as the items are taken; the memory serves the next
}

void Pop3Client::takeParsed(int slot, RetrievedMessage&& parsed)
{
    if (slot < int(m_messages.size()))
        takeItems(m_messages[size_t(slot)], std::move(parsed));
    else if (slot == int(m_messages.size()) && !ended())
        takeItems(m_current, std::move(parsed));
    // else: the session ended before the message's UIDL answer; it is dropped like one being read
    if (m_state == State::Finishing) {
        if (m_parsing->pending() == 0)
            finish(m_ending);
        return;
    }
    if (m_parsing->pendingBytes() <= ParsingBacklogBytes && m_multiLine && m_multiLine->command == Command::Retr &&
        !m_inputTimer.isActive()) {
        m_connection->restartTimer(m_readTimeoutMs); // the wait was ours, not the server's
        m_inputTimer.start();
    }
}

// ---- Delete ----

void Pop3Client::onUidlAll(const Sent& sent, const QByteArray& line, bool ok)
{
    if (!ok) {
        refused();
        return fail(MailFailure::Kind::Refused, MailText::commandRefused(server(), "UIDL", line));
    }
    m_multiLine = sent;
}

void Pop3Client::onDele(const Sent& sent, const QByteArray& line, bool ok)
{
    // RFC 1939 §6: the deletion takes effect when QUIT ends the session.
    if (!ok) {
        // The session ends as it always did, but the refusal is kept for the caller to say.
        m_failure =
            m_connection->failure(MailFailure::Kind::Refused,
                                  MailText::commandRefused(server(), "DELE " + QByteArray::number(sent.number), line));
        refused();
        return finish(Outcome::Completed);
    }
    m_deleted = true;
    // The deletion is only done once the server has answered QUIT (RFC 1939 §6, UPDATE state),
    // so a delete waits for that answer: a receive right after it must not list the message again.
    m_state = State::Quitting;
    send(Command::Quit, 0, "QUIT");
}

void Pop3Client::onQuit(const Sent&, const QByteArray&, bool)
{
    closeConnection(false);
    finish(Outcome::Completed);
}

void Pop3Client::afterDeleteLookup()
{
    // No match: the message is gone from the server, so nothing is deleted.
    if (m_deleteNumber == 0 || m_abortRequested)
        return complete();
    m_state = State::Dele;
    send(Command::Dele, m_deleteNumber, "DELE " + QByteArray::number(m_deleteNumber));
}

// ---- The connection's events and the ends of an operation ----

void Pop3Client::onSocketDisconnected()
{
    if (ended())
        return;
    // The server closed the connection: whatever it sent before still counts, taken in one go.
    m_wholeInput = true;
    onReadyRead();
    m_wholeInput = false;
    if (ended())
        return;
    if (m_state == State::Quitting && m_connection->tlsFailureText().isEmpty()) {
        closeConnection(false);
        emit disconnected();
        return finish(Outcome::Completed);
    }
    m_current = RetrievedMessage();
    m_raw = QByteArray();
    m_chunk = QByteArray();
    endWith(m_connection->failureFor(ConnectionEvent::Disconnected, sessionPoint()));
}

void Pop3Client::onSocketError(QAbstractSocket::SocketError error, const QString&)
{
    if (!ended())
        endWith(m_connection->failureFor(ConnectionEvent::Error, sessionPoint(), error));
}

void Pop3Client::onTimeout()
{
    if (!ended())
        endWith(m_connection->failureFor(ConnectionEvent::TimedOut, sessionPoint()));
}

SessionPoint Pop3Client::sessionPoint() const
{
    return {server(), m_state == State::Connecting, m_state > State::Pass, m_readTimeoutMs, {}};
}

void Pop3Client::endWith(const std::optional<MailFailure>& failure)
{
    if (!failure)
        return;
    if (failure->kind == MailFailure::Kind::NoLogin)
        return endQuietly(failure->text);
    fail(failure->kind, failure->text);
}

QString Pop3Client::refusalText(const QByteArray& line, const QString& otherwise) const
{
    // RFC 2449 §8, RFC 3206: the response code says whose fault a refusal is.
    const QByteArray code = Pop3::responseCode(line);
    if (code == "IN-USE")
        return MailText::mailboxInUse(server(), line);
    if (code == "LOGIN-DELAY")
        return MailText::loginTooSoon(server(), line);
    if (code == "SYS/TEMP" || code == "SYS/PERM")
        return MailText::serverFault(server(), code == "SYS/TEMP", line);
    return otherwise;
}

QString Pop3Client::server() const
{
    return MailText::server("POP3", m_settings.host, m_settings.port);
}

void Pop3Client::refused()
{
    m_error = true;
    closeConnection(false);
}

void Pop3Client::endQuietly(const QString& reason)
{
    m_error = true;
    m_failure = m_connection->failure(MailFailure::Kind::NoLogin, reason);
    closeConnection(true);
    finish(Outcome::NotLoggedIn);
}

void Pop3Client::complete()
{
    // Said however the session ends from here: at once, or after the answer to QUIT.
    if (!m_skipped.isEmpty()) {
        m_error = true;
        m_failure = m_connection->failure(MailFailure::Kind::Protocol,
                                          MailText::partsTooLarge(server(), m_skipped, MaxKeptBytes >> 20));
    }
    if (m_awaitQuitAnswer && isConnected() && m_inFlight.empty() && !m_multiLine && m_state != State::Quitting) {
        m_queue.clear();
        m_state = State::Quitting;
        send(Command::Quit, 0, "QUIT");
        flushOutgoing();
        return;
    }
    closeConnection(true);
    finish(Outcome::Completed);
}

void Pop3Client::fail(MailFailure::Kind kind, const QString& text)
{
    m_error = true;
    m_failure = m_connection->failure(kind, text);
    closeConnection(true);
    finish(Outcome::Failed);
}

void Pop3Client::closeConnection(bool sendQuit)
{
    const bool wasConnected = isConnected();
    if (wasConnected && sendQuit) {
        // RFC 1939 §6: QUIT; its answer is not awaited.
        m_connection->trace("C: QUIT");
        m_connection->write("QUIT\r\n");
    }
    // A graceful close lets QUIT reach the server first, which commits deletions (RFC 1939 §6).
    m_connection->closeQuietly(wasConnected && sendQuit);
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
    m_current = RetrievedMessage();
    m_raw = QByteArray();
    m_chunk = QByteArray();
    m_connection->input().clear();
    m_inputTimer.stop();
    // Messages retrieved whole are kept: the operation is over once the parser is done with them.
    if (m_parsing->pending() > 0) {
        m_state = State::Finishing;
        m_ending = outcome;
        return;
    }
    m_state = State::Idle;
    m_job = Job::None;
    m_outcome = outcome;
    if (outcome == Outcome::Failed)
        emit failed(m_failure.text);
    emit finished();
}
