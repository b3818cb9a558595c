/*
 * Sends WebDAV requests through Qt Network and hands each outcome to a callback as a DavReply.
 * send() and sendXml() create the reply in start(), enter it in m_pending and connect its signals
 * in watch(); arrived() gathers the answer, and finished() takes the entry out, builds the result
 * and calls back. arrived(), finished() and the timer ignore a reply that has no entry.
 * setCredentials() must come before the first request, since start() copies the header it builds.
 * The TLS configuration alone is made on another thread.
 */
#include "carddav/carddavclient.h"

#include "carddav/davtexts.h"
#include "cardrecord/error.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslEllipticCurve>
#include <QTimer>
#include <cstdio>

namespace {

// Bytes taken from the socket at a time, and kept of an answer that is not a multistatus.
constexpr qint64 ReadAhead = 1024 * 1024;
constexpr qsizetype BodyLimit = 1024 * 1024;

// The environment is read on the first call only; a later change of the variable has no effect in
// the running process.
bool traced()
{
    static const bool on = qEnvironmentVariableIntValue("VELMORA_DAV_TRACE") == 1;
    return on;
}

QString reasonOf(QNetworkReply::NetworkError error, const QString& qtText)
{
    QString chinese;
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        chinese = QStringLiteral("连接被拒绝");
        break;
    case QNetworkReply::RemoteHostClosedError:
        chinese = QStringLiteral("服务器中途断开了连接");
        break;
    case QNetworkReply::HostNotFoundError:
        chinese = QStringLiteral("找不到服务器");
        break;
    case QNetworkReply::TimeoutError:
    // The timer in watch() ends a reply with abort(), which Qt reports as a cancelled operation,
    // so that code is worded as a time-out too.
    case QNetworkReply::OperationCanceledError:
        chinese = QStringLiteral("等待服务器回答超时");
        break;
    case QNetworkReply::SslHandshakeFailedError:
        chinese = QStringLiteral("无法建立安全连接");
        break;
    default:
        chinese = QStringLiteral("网络错误");
        break;
    }
    return chinese + QStringLiteral("（") + qtText + QStringLiteral("）");
}

} // namespace

CardDavClient::CardDavClient(QObject* parent) : QObject(parent)
{
    // Reading the system's CA store takes some 80 ms: done while the program reads its settings
    // and the sync's state, not after them.
    m_tlsMaking = std::async(std::launch::async, &MakeTlsConfiguration);
}

CardDavClient::~CardDavClient()
{
    // Disconnects the replies, so that no callback runs during destruction. The future comes from
    // std::async, so its own destructor still waits for a configuration being made.
    abort();
}

QSslConfiguration CardDavClient::MakeTlsConfiguration()
{
    QSslConfiguration tls = TlsPolicy::configuration();
    // A server that closes every connection (Radicale) costs a handshake a card: X25519 first
    // spares the key exchange on the slower NIST curves.
    QList<QSslEllipticCurve> curves{QSslEllipticCurve::fromShortName(QStringLiteral("X25519"))};
    // Where the TLS library lacks X25519 the list starts empty, and the policy's own order stands.
    if (!curves.front().isValid())
        curves.clear();
    for (const QSslEllipticCurve& c : tls.ellipticCurves())
        if (c.isValid() && !curves.contains(c))
            curves.append(c);
    tls.setEllipticCurves(curves);
    return tls;
}

void CardDavClient::setCredentials(const QString& user, const QString& password)
{
    m_user = user;
    m_authorization = "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
    // A configuration made for a sync before is made anew; one still being made is taken.
    if (m_tls || !m_tlsMaking.valid()) {
        m_tls.reset();
        m_tlsMaking = std::async(std::launch::async, &MakeTlsConfiguration);
    }
}

void CardDavClient::requireSafeUrl(const QUrl& url)
{
    // The user info is left out of the message, so that a password written into the URL is not
    // shown.
    if (!url.isValid() || url.host().isEmpty())
        throw VelmoraError(DavText::badUrl(url.toString(QUrl::RemoveUserInfo)));
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return;
    if (scheme != QLatin1String("http"))
        throw VelmoraError(DavText::badUrl(url.toString(QUrl::RemoveUserInfo)));
    const QString host = url.host().toLower();
    const QHostAddress address(host);
    // Names other than localhost are not looked up: one that happens to resolve to this machine is
    // refused over plain http as well.
    if (host == QLatin1String("localhost") || (!address.isNull() && address.isLoopback()))
        return;
    throw VelmoraError(DavText::plainNotLocal(url));
}

void CardDavClient::send(const QByteArray& verb, const QUrl& url, const QByteArray& body, const Headers& headers,
                         Done done)
{
    QNetworkReply* reply = start(verb, url, body, headers);
    // The entry must exist before watch() connects the handlers, which look the reply up.
    m_pending[reply].done = std::move(done);
    watch(reply, url);
}

void CardDavClient::sendXml(const QByteArray& verb, const QUrl& url, const QByteArray& body, const Headers& headers,
                            Done done, MultistatusReader::Each each)
{
    QNetworkReply* reply = start(verb, url, body, headers);
    Pending& pending = m_pending[reply];
    pending.done = std::move(done);
    pending.xml = true;
    pending.each = std::move(each);
    watch(reply, url);
}

QNetworkReply* CardDavClient::start(const QByteArray& verb, const QUrl& url, const QByteArray& body,
                                    const Headers& headers)
{
    QNetworkRequest request(url);
    // get() waits for the thread if it is not done yet and leaves the future invalid, so the
    // result is kept in m_tls for the requests that follow. Without a future the configuration is
    // made here, on the calling thread.
    if (!m_tls)
        m_tls = m_tlsMaking.valid() ? m_tlsMaking.get() : MakeTlsConfiguration();
    request.setSslConfiguration(*m_tls);
    request.setTransferTimeout(m_timeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setRawHeader("Authorization", m_authorization);
    request.setRawHeader("User-Agent", "Velmora");
    if (!body.isEmpty())
        request.setRawHeader("Content-Type", verb == "PUT" ? QByteArrayLiteral("text/vcard; charset=utf-8")
                                                           : QByteArrayLiteral("application/xml; charset=utf-8"));
    // Set last: a caller's header replaces one of the same name set above.
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    if (traced())
        std::fprintf(stderr, "dav> %s %s\n", verb.constData(), url.toString(QUrl::RemoveUserInfo).toUtf8().constData());
    return managerForNext()->sendCustomRequest(request, verb, body);
}

// Requests 1 to 200 share a manager; the 201st finds the count at RequestsPerManager and gets a
// new one, with the count begun again.
QNetworkAccessManager* CardDavClient::managerForNext()
{
    if (m_manager && m_sentByManager >= RequestsPerManager) {
        // m_manager is cleared first, because dropIfRetired() leaves the manager in use alone. An
        // old one with requests still under way stays until finished() or abort() asks again.
        QNetworkAccessManager* old = std::exchange(m_manager, nullptr);
        dropIfRetired(old);
    }
    if (!m_manager) {
        m_manager = new QNetworkAccessManager(this);
        m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m_sentByManager = 0;
    }
    ++m_sentByManager;
    return m_manager;
}

// A manager no longer used goes once none of its requests is under way (its replies with it).
void CardDavClient::dropIfRetired(QNetworkAccessManager* manager)
{
    if (!manager || manager == m_manager)
        return;
    // Callers take their own reply out of m_pending beforehand; its entry would otherwise hold the
    // manager here.
    for (const auto& [reply, pending] : m_pending)
        if (reply->manager() == manager)
            return;
    // Deferred, because finished() gets here from a signal of a reply this manager owns. abort()
    // may ask several times for one manager, which still deletes it once.
    manager->deleteLater();
}

void CardDavClient::watch(QNetworkReply* reply, const QUrl& url)
{
    const QString host = url.host();
    const quint16 port = quint16(url.port(443));
    // Qt goes on with the handshake only if ignoreSslErrors() is called within this slot, so the
    // verdict must be reached here without waiting. It is kept so that failureOf() can give its
    // reason instead of Qt's general one.
    connect(reply, &QNetworkReply::sslErrors, this, [this, reply, host, port](const QList<QSslError>& errors) {
        Pending& pending = m_pending[reply];
        pending.verdict = JudgeCertificate(host, port, reply->sslConfiguration().peerCertificate(), errors);
        pending.verdictSet = true;
        if (pending.verdict.trusted)
            reply->ignoreSslErrors(errors);
    });
    // m_whenSent is emptied before it is called, so it runs for one request only and may itself
    // set a new one.
    connect(reply, &QNetworkReply::requestSent, this, [this, reply] {
        m_pending[reply].reached = true;
        // At once, before the events of the answer are handed over.
        if (m_whenSent)
            std::exchange(m_whenSent, {})();
    });
    // What is not read yet stays in the socket, so that TCP holds the server back. Qt hands the
    // size to its HTTP thread only once the request is under way: so it is set when the answer starts.
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply] { reply->setReadBufferSize(ReadAhead); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { arrived(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
    // The transfer time-out only notices silence; an answer trickling in must end in time too.
    auto* timer = new QTimer(reply);
    // As a child of the reply the timer goes with it. It can still fire between finished() and the
    // deferred deletion, hence the lookup.
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, reply] {
        if (const auto it = m_pending.find(reply); it != m_pending.end()) {
            // Set before abort(), which leads to finished(), where the entry is taken out and the
            // flag read.
            it->second.timedOut = true;
            reply->abort();
        }
    });
    timer->start(m_timeoutMs);
}

// The answer as it arrives: a multistatus into its reader, else the first BodyLimit bytes kept.
void CardDavClient::arrived(QNetworkReply* reply)
{
    const auto it = m_pending.find(reply);
    if (it == m_pending.end())
        return;
    // A std::map entry stays where it is when others are added, so the reference holds even if a
    // callback run by the reader sends another request.
    Pending& pending = it->second;
    pending.reached = true;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (pending.xml && status == 207 && !pending.reader)
        pending.reader = std::make_unique<MultistatusReader>(pending.each);
    // Bytes past BodyLimit are read all the same and dropped: left unread they would fill the
    // reply's buffer and the answer would never end. Of a 3 MiB error page the first 1 MiB is
    // kept.
    while (reply->bytesAvailable() > 0) {
        const QByteArray chunk = reply->read(ReadAhead);
        if (pending.reader)
            pending.reader->feed(chunk);
        else if (pending.body.size() < BodyLimit)
            pending.body.append(chunk.left(BodyLimit - pending.body.size()));
    }
}

void CardDavClient::abort()
{
    // A callback meant for the dropped requests must not run for a later one.
    m_whenSent = {};
    std::map<QNetworkReply*, Pending> pending;
    // Emptied before the replies are stopped, so that dropIfRetired() finds no entry holding an
    // old manager. Each reply is disconnected before its abort(), which would otherwise lead to
    // finished().
    pending.swap(m_pending);
    for (auto& [reply, p] : pending) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        dropIfRetired(reply->manager());
    }
}

void CardDavClient::finished(QNetworkReply* reply)
{
    if (!m_pending.count(reply))
        return;
    // Takes in what is still buffered before the outcome is judged.
    arrived(reply);
    const auto it = m_pending.find(reply);
    // Moved out and erased before the callback runs, so that the callback may send the next
    // request or call abort() and isBusy() no longer counts this one.
    Pending pending = std::move(it->second);
    m_pending.erase(it);
    reply->deleteLater();
    dropIfRetired(reply->manager());
    DavReply r;
    const QUrl url = reply->request().url();
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Qt reports a 404 as an error too, so error() as a whole does not decide: any HTTP status
    // counts as an answer unless the request was cut short. A 207 stopped by the timer thus ends
    // with status 0 and a failure text, its partial body left out.
    if (r.status > 0 && !pending.timedOut && reply->error() != QNetworkReply::OperationCanceledError) {
        r.body = std::move(pending.body);
        if (pending.reader)
            r.multistatus = pending.reader->finish();
        r.etag = QString::fromUtf8(reply->rawHeader("ETag"));
        r.location = QString::fromUtf8(reply->rawHeader("Location"));
        // Only 401 gets a failure text here; a 404 or 500 leaves ok() true and is for the caller
        // to judge by its status.
        if (r.status == 401)
            r.failure = DavText::wrongPassword(url, m_user);
    } else {
        r.status = 0;
        r.failure = failureOf(reply, pending);
        if (pending.verdictSet && !pending.verdict.trusted)
            r.refused = pending.verdict.refused;
    }
    if (traced())
        std::fprintf(stderr, "dav< %d %s\n", r.status, url.toString(QUrl::RemoveUserInfo).toUtf8().constData());
    if (pending.done)
        pending.done(r);
}

QString CardDavClient::failureOf(QNetworkReply* reply, const Pending& pending) const
{
    const QUrl url = reply->request().url();
    // Comes first, because Qt reports a refused certificate merely as a failed handshake.
    if (pending.verdictSet && !pending.verdict.trusted)
        return pending.verdict.failure;
    const bool late = pending.timedOut || reply->error() == QNetworkReply::OperationCanceledError ||
                      reply->error() == QNetworkReply::TimeoutError;
    // A time-out once the request is out is the server's silence. One before that falls through to
    // cannotConnect(), with the time-out as its reason.
    if (late && pending.reached)
        return DavText::noAnswer(url, m_timeoutMs);
    return DavText::cannotConnect(url, reasonOf(reply->error(), reply->errorString()));
}
