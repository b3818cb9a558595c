#pragma once

#include "mail/mailsecurity.h"
#include "mail/pop3reply.h"
#include "mail/retrievedmessage.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <optional>
#include <vector>

class QSslSocket;
class SecureConnection;

// The POP3 client (RFC 1939) that receives and deletes. Each operation is one session from
// connect to QUIT, driven by the socket's signals as an explicit state machine: the window thread
// never blocks on it. At most one operation runs at a time; a second request is refused.
// The connection is plain, TLS from the first byte (POP3S) or upgraded by STLS (RFC 2595) before
// the login; a failure of TLS is always reported, never ended quietly or continued in plain text.
class Pop3Client : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QString host;
        quint16 port = 110;
        QByteArray user;     // GBK bytes as the settings hold them
        QByteArray password; // never traced
        MailSecurity security = MailSecurity::None;
    };

    // How the last operation ended.
    enum class Outcome {
        None,
        NotLoggedIn, // no connection, a refused greeting or a refused login: ends quietly
        Completed,   // the session ran to its QUIT (possibly cut short by an abort)
        Failed,      // an error to report, see errorText()
    };

    static constexpr int DefaultReadTimeoutMs = 120 * 1000;
    static constexpr int ProgressStep = 2;

    explicit Pop3Client(QObject* parent = nullptr);
    ~Pop3Client() override;

    void setSettings(const Settings& settings) { m_settings = settings; }
    const Settings& settings() const { return m_settings; }
    // An operation whose server stays silent this long ends with an error.
    void setReadTimeout(int milliseconds) { m_readTimeoutMs = milliseconds; }

    // Reads every message of the mailbox into messages(). False when an operation runs.
    bool receive();
    // Deletes the message that had this unique id at retrieval time; without a unique id the
    // message number is used as it stands. False when an operation runs.
    bool deleteMessage(const QByteArray& uidl, int number);
    // Asks the running operation to stop at its next step; after the login that is at once, so
    // that a server which has stopped sending does not keep the request waiting.
    void abort();

    bool isBusy() const { return m_state != State::Idle; }
    bool isConnected() const;
    bool hasError() const { return m_error; }
    Outcome outcome() const { return m_outcome; }
    QString errorText() const { return m_errorText; }
    // True when the last delete was accepted by the server.
    bool messageDeleted() const { return m_deleted; }

    // The messages of the last receive, in number order; emptied when a retrieval starts (after
    // the login: a receive that cannot log in leaves the list as it was).
    const std::vector<RetrievedMessage>& messages() const { return m_messages; }
    // Counts the times the list was emptied, so that a caller can tell a message's place in this
    // list from the same place in an earlier one.
    int listGeneration() const { return m_listGeneration; }

    static QString notConnectedText() { return QStringLiteral("Not connected."); }
    static QString readTimedOutText() { return QStringLiteral("Read timed out."); }

signals:
    void connected();
    void beforeRetrieve(int number);
    void retrieveProgress(int percent);
    void disconnected();
    // Every operation ends with finished(), whatever its outcome; failed() comes first when
    // there is an error to report.
    void failed(const QString& text);
    void finished();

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
        Quitting
    };
    enum class Job { None, Receive, Delete };
    enum class Command { Greeting, Capa, Stls, User, Pass, Stat, Last, List, Retr, UidlOne, UidlAll, Dele, Quit };
    struct Sent {
        Command command;
        int number;
    };

    bool start(Job job);
    void send(Command command, int number, const QByteArray& line);
    void flushOutgoing();
    void onConnected();
    void onReadyRead();
    void onSocketDisconnected();
    void onSocketError();
    void onTimeout();
    void onEncrypted();
    void afterCapabilities();

    void handleLine(QByteArray& line);
    bool takeMessageData();
    void handleStatus(const Sent& sent, const QByteArray& line);
    void handleMultiLineData(const Sent& sent, const QByteArray& line);
    void handleMultiLineEnd(const Sent& sent);

    void afterLast();
    void fillPipeline();
    void queueMessageCommands(int number);
    void pumpQueue();
    void reportProgress();
    void finishMessage();
    void afterDeleteLookup();

    // Ends of an operation.
    void refused();                 // RFC 1939 §3 "-ERR": the client closes the session
    void endQuietly();              // no login: nothing to report
    void complete();                // QUIT and close
    void fail(const QString& text); // QUIT and close, then report
    void closeConnection(bool sendQuit);
    void finish(Outcome outcome);

    void trace(const char* direction, const QByteArray& line) const;

    QSslSocket* m_socket = nullptr;
    SecureConnection* m_tls = nullptr; // child of m_socket
    QTimer m_timer;
    Settings m_settings;
    int m_readTimeoutMs = DefaultReadTimeoutMs;
    bool m_trace = false;

    State m_state = State::Idle;
    Job m_job = Job::None;
    Outcome m_outcome = Outcome::None;
    bool m_error = false;
    bool m_abortRequested = false;
    bool m_deleted = false;
    QString m_errorText;

    Pop3::LineBuffer m_input;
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
    int m_listGeneration = 0;
    void startRetrieval();
    RetrievedMessage m_current;
    QByteArray m_raw;
    qint64 m_received = 0;
    int m_threshold = ProgressStep;
    int m_lastFigure = 0;
    bool m_reading = false;

    // Delete.
    QByteArray m_deleteUidl;
    int m_deleteNumber = 0;
};
