#pragma once

#include "mail/imapcardcache.h"
#include "mail/imapresponse.h"
#include "mail/imapstructure.h"
#include "mail/mailboxclient.h"
#include "mail/mailconnection.h"
#include "mail/mailsecurity.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <vector>

// The IMAP4rev1 client (RFC 3501) that collects cards from a folder kept on the server, on one
// MailConnection, asynchronous like the POP3 client: one command at a time, each answer handled
// when its tagged completion arrives, untagged data gathered on the way. The server finds the
// cards (UID SEARCH for the card marker and for vCards in the bodies); only those messages are
// fetched (BODY.PEEK[], never setting \Seen). What was found is remembered per folder
// (ImapCardCache): a later receive searches only the mail that is new since, checks which known
// cards still exist and lists them without fetching them again; a changed UIDVALIDITY starts over.
// TLS: IMAPS from the first byte (RFC 8314) or STARTTLS (RFC 2595) before the login.
class ImapClient : public MailboxClient {
    Q_OBJECT
public:
    struct Settings {
        QString host;
        quint16 port = 143;
        QByteArray user;     // GBK bytes as the settings hold them
        QByteArray password; // never traced
        MailSecurity security = MailSecurity::None;
        QByteArray folder = "INBOX"; // GBK bytes; sent in modified UTF-7 (RFC 3501 §5.1.3)
    };

    explicit ImapClient(QObject* parent = nullptr);
    ~ImapClient() override;

    void setSettings(const Settings& settings) { m_settings = settings; }
    const Settings& settings() const { return m_settings; }
    // Where the folders' states are kept (one file each); empty keeps nothing between receives.
    void setStateFolder(const QString& folder) { m_stateFolder = folder; }

    void receive() override;
    // Deletes exactly this message by its UID (UID EXPUNGE with UIDPLUS; without it only when no
    // other message of the folder is marked deleted, so that nothing else goes with it).
    void deleteReceived(const RetrievedMessage& message) override;
    void abort() override;

    bool isBusy() const override { return m_step != Step::Idle; }
    bool isConnected() const override { return m_connection->isConnected(); }
    bool hasError() const override { return m_error; }
    Outcome outcome() const override { return m_outcome; }
    const MailFailure& failure() const override { return m_failure; }
    bool messageDeleted() const override { return m_deleted; }
    const std::vector<RetrievedMessage>& messages() const override { return m_messages; }
    std::vector<RetrievedMessage> takeMessages() override { return std::exchange(m_messages, {}); }
    void setReadTimeout(int milliseconds) override { m_readTimeoutMs = milliseconds; }
    void setTraceSink(std::function<void(const QByteArray&)> sink) override
    {
        m_connection->setTraceSink(std::move(sink));
    }
    void setAwaitQuitAnswer(bool await) override { m_awaitLogout = await; }

    // Figures of the last operation, for tests and benchmarks: bytes read from the connection
    // and the messages whose bodies were fetched.
    qint64 bytesRead() const { return m_bytesRead; }
    int fetchedMessages() const { return m_fetched; }
    int messagesToRead() const override { return int(m_toFetch.size()); }
    // Of those bytes: the fetched messages themselves, and the answers to the searches.
    qint64 fetchedBytes() const { return m_fetchedBytes; }
    qint64 searchBytes() const { return m_searchBytes; }

    // The entry's identity as the list keeps it: "UIDVALIDITY.UID".
    static QByteArray identity(quint32 uidValidity, quint32 uid);

private:
    enum class Step {
        Idle,
        Connecting,
        Greeting,
        Capability,
        StartTls,
        TlsHandshake,
        Login,
        Open,
        CheckKnown,
        SearchNew,
        Sizes,      // UID FETCH (RFC822.SIZE) of the messages found
        Structure,  // UID FETCH (BODYSTRUCTURE) of the large ones
        Fetch,      // UID FETCH (BODY.PEEK[]) of the small ones
        FetchParts, // UID FETCH (BODY.PEEK[HEADER] BODY.PEEK[n.MIME] BODY.PEEK[n] ...) of one large one
        Store,
        SearchDeleted,
        Expunge,
        Unmark,
        Logout,
    };
    enum class Job { None, Receive, Delete };

    void start(Job job);
    void send(Step step, const QByteArray& command, const QByteArray& traced = {});
    void onConnected();
    void onReadyRead();
    void onEncrypted();
    void onSocketDisconnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void onTimeout();

    void readResponses();
    bool takeSearchPiece();                                     // part of an untagged SEARCH longer than a line may be
    bool takeLiteralBytes();                                    // false when the connection has no more for now
    bool expectLiteral(const QByteArray& line, qsizetype size); // false when it ended the session
    void completeResponse();
    void skipTooLarge(const Imap::Response& response);
    void refused(const Imap::Response& response); // a NO or BAD, in the words of the step
    void afterCheckKnown();
    void afterSearchNew();
    void afterFetchStep();
    void afterSearchDeleted();
    void afterExpunge();
    void handleResponse(const Imap::Response& response);
    void handleUntagged(const Imap::Response& response);
    void handleCompletion(const Imap::Response& response);
    void onFetch(const Imap::Response& response);

    void afterGreeting();
    void afterCapabilities();
    void login();
    void open();
    void afterOpen();
    void searchNew();
    void fetchNew();
    void fetchWhole();
    void fetchParts();
    void afterFetch();
    bool fetching() const;
    void keepFetched(quint32 uid, RetrievedMessage&& message);
    // messages() made from the folder's known cards, in UID order.
    void listCards();
    void afterStore();
    void logout();

    QString server() const;
    QByteArray openCommand() const; // EXAMINE or SELECT of the folder
    QByteArray folderName() const;
    QString stateFile() const;

    SessionPoint sessionPoint() const;
    void endWith(const std::optional<MailFailure>& failure);
    void endQuietly(const QString& reason);
    void fail(MailFailure::Kind kind, const QString& text);
    void complete();
    void closeConnection();
    void finish(Outcome outcome);
    bool ended() const { return m_step == Step::Idle; }

    MailConnection* m_connection;
    Settings m_settings;
    QString m_stateFolder;
    int m_readTimeoutMs = MailConnection::DefaultTimeoutMs;
    bool m_awaitLogout = false;

    Step m_step = Step::Idle;
    Job m_job = Job::None;
    Outcome m_outcome = Outcome::None;
    MailFailure m_failure;
    bool m_error = false;
    bool m_abortRequested = false;
    bool m_deleted = false;

    // The exchange.
    int m_tagCount = 0;
    QByteArray m_tag;
    QByteArray m_continuation; // the rest of a command, sent on the server's "+"
    QByteArray m_response;     // a response being received, literals included
    qsizetype m_literalLeft = 0;
    qsizetype m_literalBytes = 0;
    qsizetype m_literalSize = 0;
    bool m_literalSkipped = false;  // a literal too large to hold was read past, not kept
    bool m_searchContinues = false; // an untagged SEARCH over the line limit, read in pieces
    // The UIDs asked for and not answered yet: the highest UID looked at stays below them, so
    // that a message the server left out is asked for again next time.
    std::set<quint32> m_unanswered;
    QStringList m_skipped;       // messages whose card could not be read, said when the receive ends
    std::set<QByteArray> m_caps; // capabilities in capitals
    QByteArray m_bye;
    qint64 m_bytesRead = 0;
    qint64 m_fetchedBytes = 0;
    qint64 m_searchBytes = 0;

    // The folder.
    quint32 m_uidValidity = 0;
    quint32 m_uidNext = 0;
    quint32 m_exists = 0;
    std::vector<quint32> m_searched;
    ImapCardCache m_cache;
    std::vector<quint32> m_toFetch;
    std::map<quint32, qint64> m_sizes;
    std::vector<quint32> m_large;     // over the size fetched whole: their structure is asked for
    std::vector<quint32> m_wholeUids; // fetched whole
    struct PartFetch {
        quint32 uid;
        Imap::PartPlan plan;
    };
    std::deque<PartFetch> m_partFetches;
    std::optional<PartFetch> m_partFetch; // the one being fetched
    int m_fetched = 0;
    std::vector<RetrievedMessage> m_messages;

    // Delete.
    quint32 m_deleteUid = 0;
    quint32 m_deleteValidity = 0;
    int m_expunged = 0;
};
