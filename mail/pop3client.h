#pragma once

#include "cardmail/messagefilter.h"
#include "cardmail/retrievedmessage.h"
#include "mail/mailboxclient.h"
#include "mail/mailconnection.h"
#include "mail/mailsecurity.h"
#include "mail/pop3reply.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <deque>
#include <optional>
#include <vector>

// The POP3 client (RFC 1939) that receives and deletes, on one MailConnection. Each operation is
// one session from connect to QUIT, driven by the connection's signals: the window thread never
// blocks on it. Its three parts are small state machines over one table of command handlers:
// the login (greeting, CAPA, STLS with TLS, USER, PASS), the receive (STAT, LAST, then LIST n,
// RETR n, UIDL n for every message, pipelined when the server offers it) and the delete (UIDL,
// DELE, QUIT). At most one operation runs at a time; a second request is refused with an error.
// The connection is plain, TLS from the first byte (POP3S) or upgraded by STLS (RFC 2595) before
// the login; a failure of TLS is always reported, never ended quietly or continued in plain text.
// The window thread is never held for long: incoming bytes are handled in short slices across
// event-loop turns, and a large message is read (parsed) on a thread of its own while the next
// one arrives; reading from the server waits while such messages pile up.
class ParsingThread;

class Pop3Client : public MailboxClient {
    Q_OBJECT
public:
    struct Settings {
        QString host;
        quint16 port = 110;
        QByteArray user;     // GBK bytes as the settings hold them
        QByteArray password; // never traced
        MailSecurity security = MailSecurity::None;
    };

    static constexpr int ProgressStep = 2;

    explicit Pop3Client(QObject* parent = nullptr);
    ~Pop3Client() override;

    void setSettings(const Settings& settings) { m_settings = settings; }
    const Settings& settings() const { return m_settings; }
    void setReadTimeout(int milliseconds) override { m_readTimeoutMs = milliseconds; }
    void setTraceSink(std::function<void(const QByteArray&)> sink) override
    {
        m_connection->setTraceSink(std::move(sink));
    }
    // A receive that ends well waits for the server's answer to QUIT before it finishes, as a
    // delete always does.
    void setAwaitQuitAnswer(bool await) override { m_awaitQuitAnswer = await; }

    // Reads every message of the mailbox into messages(). Throws VelmoraError when an operation
    // runs already, or when the user name or password holds a control character (it would end
    // its command line early); nothing is sent then.
    void receive() override;
    // Deletes the message that had this unique id at retrieval time; without a unique id the
    // message number is used as it stands. Throws as receive() does.
    void deleteMessage(const QByteArray& uidl, int number);
    void deleteReceived(const RetrievedMessage& message) override { deleteMessage(message.uidl, message.number); }
    // Asks the running operation to stop at its next step; after the login that is at once, so
    // that a server which has stopped sending does not keep the request waiting.
    void abort() override;

    bool isBusy() const override { return m_state != State::Idle; }
    int messagesToRead() const override { return m_count; }
    bool isConnected() const override { return m_connection->isConnected(); }
    bool hasError() const override { return m_error; }
    Outcome outcome() const override { return m_outcome; }
    const MailFailure& failure() const override { return m_failure; }
    QString errorText() const { return m_failure.text; }
    bool messageDeleted() const override { return m_deleted; }

    // The messages of the last receive, in number order; emptied when a retrieval starts (after
    // the login: a receive that cannot log in leaves the list as it was).
    const std::vector<RetrievedMessage>& messages() const override { return m_messages; }
    // Hands the messages of the last receive over to the caller, leaving none here.
    std::vector<RetrievedMessage> takeMessages() override { return std::exchange(m_messages, {}); }

private:
    enum class State {
        Idle,
        Connecting,
        Greeting,
        Capa,
        Stls,
        TlsHandshake,
        User,
        Pass,
        Stat,
        Last,
        Retrieving,
        Uidl,
        Dele,
        Quitting,
        Finishing, // the session is over; the last large messages are still being read
    };
    enum class Job { None, Receive, Delete };
    enum class Command {
        Greeting,
        Capa,
        Stls,
        User,
        Pass,
        Stat,
        Last,
        List,
        Retr,
        UidlOne,
        UidlAll,
        Dele,
        Quit,
        Count
    };
    struct Sent {
        Command command;
        int number;
    };
    // The answer to each command: its status line, whether it said "+OK".
    using Handler = void (Pop3Client::*)(const Sent& sent, const QByteArray& line, bool ok);
    static const std::array<Handler, size_t(Command::Count)> Handlers;

    void start(Job job);
    void send(Command command, int number, const QByteArray& line);
    void flushOutgoing();
    void onConnected();
    void onReadyRead();
    void processInput();
    void onSocketDisconnected();
    void onSocketError(QAbstractSocket::SocketError error, const QString& text);
    void onTimeout();
    void onEncrypted();

    void readAnswers();
    bool ended() const;
    bool sliceOver() const;
    void handleLine(QByteArray& line);
    bool takeMessageData();
    void handleMultiLineData(const Sent& sent, const QByteArray& line);
    void handleMultiLineEnd(const Sent& sent);

    // Login.
    void onGreeting(const Sent& sent, const QByteArray& line, bool ok);
    void onCapa(const Sent& sent, const QByteArray& line, bool ok);
    void onStls(const Sent& sent, const QByteArray& line, bool ok);
    void onUser(const Sent& sent, const QByteArray& line, bool ok);
    void onPass(const Sent& sent, const QByteArray& line, bool ok);
    void afterCapabilities();
    // Receive.
    void onStat(const Sent& sent, const QByteArray& line, bool ok);
    void onLast(const Sent& sent, const QByteArray& line, bool ok);
    void onList(const Sent& sent, const QByteArray& line, bool ok);
    void onRetr(const Sent& sent, const QByteArray& line, bool ok);
    void onUidlOne(const Sent& sent, const QByteArray& line, bool ok);
    void afterLast();
    void startRetrieval();
    void fillPipeline();
    void queueMessageCommands(int number);
    void pumpQueue();
    void reportProgress();
    void finishMessage();
    void takeParsed(int slot, RetrievedMessage&& parsed);
    // Delete.
    void onUidlAll(const Sent& sent, const QByteArray& line, bool ok);
    void onDele(const Sent& sent, const QByteArray& line, bool ok);
    void onQuit(const Sent& sent, const QByteArray& line, bool ok);
    void afterDeleteLookup();

    // "POP3 服务器 host:port", as the failures name it.
    QString server() const;
    // What a "-ERR" means by its response code (the mailbox in use, the server's fault), else otherwise.
    QString refusalText(const QByteArray& line, const QString& otherwise) const;

    // Ends of an operation.
    void refused();                                         // RFC 1939 §3 "-ERR": the client closes the session
    void endQuietly(const QString& reason);                 // no login: nothing to report
    void complete();                                        // QUIT and close
    void fail(MailFailure::Kind kind, const QString& text); // QUIT and close, then report
    void closeConnection(bool sendQuit);
    void finish(Outcome outcome);

    MailConnection* m_connection;
    ParsingThread* m_parsing;
    QTimer m_inputTimer; // takes up incoming bytes left over by a slice, or held back for parsing
    QElapsedTimer m_slice;
    bool m_wholeInput = false;        // the server has closed: what it sent is taken in one go
    Outcome m_ending = Outcome::None; // how the session ended, while Finishing
    Settings m_settings;
    int m_readTimeoutMs = MailConnection::DefaultTimeoutMs;
    bool m_awaitQuitAnswer = false;

    State m_state = State::Idle;
    Job m_job = Job::None;
    Outcome m_outcome = Outcome::None;
    SessionPoint sessionPoint() const;
    // Ends the session with a connection event's failure (quietly before the login), if any.
    void endWith(const std::optional<MailFailure>& failure);
    bool m_error = false;
    bool m_tooLarge = false; // the message being read keeps more than a card message can hold
    QStringList m_skipped;   // such messages, said when the receive ends
    bool m_abortRequested = false;
    bool m_deleted = false;
    MailFailure m_failure;

    QByteArray m_outgoing;
    std::deque<Sent> m_inFlight;
    // Commands of the retrieval not yet sent: one at a time unless the server pipelines.
    struct Queued {
        Command command;
        int number;
        QByteArray line;
    };
    std::deque<Queued> m_queue;
    std::optional<Sent> m_multiLine; // the command whose multi-line answer is being read
    QByteArrayList m_capaLines;
    Pop3::Capabilities m_caps;

    // Retrieval.
    int m_count = 0;
    int m_nextToSend = 1;
    std::vector<RetrievedMessage> m_messages;
    RetrievedMessage m_current;
    QByteArray m_raw;
    // A large message goes through the filter, which leaves out the attachments that give nothing.
    bool m_filtering = false;
    MessageFilter m_filter;
    QByteArray m_chunk;
    qint64 m_received = 0;
    int m_threshold = ProgressStep;
    int m_lastFigure = 0;
    bool m_reading = false;

    // Delete.
    QByteArray m_deleteUidl;
    int m_deleteNumber = 0;
};
