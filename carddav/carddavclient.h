#pragma once

#include "carddav/davxml.h"
#include "mail/secureconnection.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// What came back for one request: the HTTP answer, or why there was none.
struct DavReply {
    int status = 0;                         // 0 when no HTTP answer arrived
    QByteArray body;                        // the first BodyLimit bytes; empty when read as a multistatus
    std::optional<Multistatus> multistatus; // sendXml of a 207 read whole and well-formed
    QString etag;
    QString location;
    QString failure; // set when status is 0 or the server refused the user (401)
    std::optional<RefusedCertificate> refused;

    bool ok() const { return failure.isEmpty(); }
};

// The HTTP side of CardDAV on Qt Network: requests answered to callbacks on the event loop (never
// a wait); several may be under way at once (Qt keeps up to six connections to a server). Basic authentication on every
// request; https judged by the mail connections' certificate checks and trust (JudgeCertificate); plain http only to
// this machine. Redirects are handed back, not followed. VELMORA_DAV_TRACE=1 writes each request's verb, URL and status
// to standard error; never a header, so never the password.
class CardDavClient : public QObject {
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    using Done = std::function<void(const DavReply&)>;

    explicit CardDavClient(QObject* parent = nullptr);
    ~CardDavClient() override;
    CardDavClient(const CardDavClient&) = delete;
    CardDavClient& operator=(const CardDavClient&) = delete;

    void setCredentials(const QString& user, const QString& password);
    const QString& user() const { return m_user; }
    // The time a whole answer may take, from the request to its last byte.
    void setTimeout(int ms) { m_timeoutMs = ms; }
    int timeout() const { return m_timeoutMs; }

    // Throws the reason a URL must not be used: not http(s), or http to another machine.
    static void requireSafeUrl(const QUrl& url);

    void send(const QByteArray& verb, const QUrl& url, const QByteArray& body, const Headers& headers, Done done);
    // As send, with a 207 answer read as it arrives into reply.multistatus; with each, every
    // response is handed over as it ends instead of kept.
    void sendXml(const QByteArray& verb, const QUrl& url, const QByteArray& body, const Headers& headers, Done done,
                 MultistatusReader::Each each = {});
    // Called once when the next request has gone out whole, before any of its answer is handed
    // over: the event loop hands a request's body to Qt's network thread, so heavy work waits.
    void whenSent(std::function<void()> then) { m_whenSent = std::move(then); }
    // Drops the requests under way; their callbacks are not called.
    void abort();
    bool isBusy() const { return !m_pending.empty(); }
    int inFlight() const { return int(m_pending.size()); }

private:
    struct Pending {
        Done done;
        CertificateVerdict verdict;
        bool verdictSet = false;
        bool xml = false;
        MultistatusReader::Each each;
        std::unique_ptr<MultistatusReader> reader; // made once the status says 207
        QByteArray body;
        bool reached = false; // the request went out: a time-out now is the server's silence
        bool timedOut = false;
    };
    QNetworkReply* start(const QByteArray& verb, const QUrl& url, const QByteArray& body, const Headers& headers);
    void watch(QNetworkReply* reply, const QUrl& url);
    void arrived(QNetworkReply* reply);
    void finished(QNetworkReply* reply);
    QString failureOf(QNetworkReply* reply, const Pending& pending) const;
    static QSslConfiguration MakeTlsConfiguration();
    QNetworkAccessManager* managerForNext();
    void dropIfRetired(QNetworkAccessManager* manager);

    // Qt's TLS context of a host's connection keeps every session ticket the server sends, for as
    // long as the manager lives: a server that closes each connection makes that two tickets a
    // request. A manager is used for so many requests and then let go once its answers are in.
    static constexpr int RequestsPerManager = 200;
    QNetworkAccessManager* m_manager = nullptr;
    int m_sentByManager = 0;
    std::map<QNetworkReply*, Pending> m_pending;
    QString m_user;
    QByteArray m_authorization;
    int m_timeoutMs = 120000;
    // Made once per setCredentials: with a CA file of its own the policy reads the system's whole
    // CA store each time it is asked.
    std::optional<QSslConfiguration> m_tls;
    std::future<QSslConfiguration> m_tlsMaking;
    std::function<void()> m_whenSent;
};
