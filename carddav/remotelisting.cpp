#include "carddav/remotelisting.h"

#include "carddav/carddavclient.h"
#include "carddav/davtexts.h"
#include "carddav/davxml.h"
#include "cardrecord/error.h"
#include "cardrecord/vcardexchange.h"

#include <QSet>
#include <memory>
#include <utility>

namespace {

constexpr int MultigetBatch = 50;
// Some servers look each card of a multiget up on its own (Xandikos over its git store: some
// 80 ms a card at 10,000 cards) but answer a query of the whole book in well under a second. Each
// multiget is timed; after a slow one, the rest comes by one query (and the next sync's at once).
constexpr qint64 SlowPerCardMs = 20;
constexpr int QueryAbove = 20; // cards wanted for which the whole book is worth reading

} // namespace

std::optional<QString> PathInBook(const QUrl& book, const QString& href)
{
    const QUrl url = book.resolved(QUrl(href));
    const QString bookPath = book.path(QUrl::FullyEncoded);
    const QString path = url.path(QUrl::FullyEncoded);
    if (url.scheme() != book.scheme() || url.host() != book.host() || url.port() != book.port() ||
        !path.startsWith(bookPath) || path.mid(bookPath.size()).contains(u'/') ||
        path.contains(QLatin1String("/../")) || path.contains(QLatin1String("/./"))) {
        if (path != bookPath && path + u'/' != bookPath)
            return std::nullopt;
        return QString();
    }
    return path == bookPath ? QString() : path;
}

QString UidOfVCard(const QByteArray& vcard)
{
    QByteArray text = vcard;
    text.replace("\r\n ", "").replace("\r\n\t", "").replace("\n ", "").replace("\n\t", "");
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        QByteArray name = line.left(colon);
        if (const qsizetype dot = name.indexOf('.'); dot >= 0)
            name = name.mid(dot + 1);
        if (const qsizetype semi = name.indexOf(';'); semi >= 0)
            name = name.left(semi);
        if (name.toUpper() == "UID")
            return QString::fromUtf8(line.mid(colon + 1)).trimmed();
    }
    return {};
}

void RemoteLister::start(const QUrl& book, const SyncState& last, bool bySync, bool slowMultiget, Done done)
{
    begin(book, last.syncToken(), bySync, slowMultiget, std::move(done));
    know(last);
}

void RemoteLister::begin(const QUrl& book, const QString& token, bool bySync, bool slowMultiget, Done done)
{
    m_book = book;
    m_known.clear();
    m_result = {};
    m_result.slowMultiget = slowMultiget;
    m_toFetch.clear();
    m_queried = false;
    m_done = std::move(done);
    if (bySync)
        listBySyncCollection(token);
    else
        listByPropfind();
}

void RemoteLister::know(const SyncState& last)
{
    m_known = last.entries();
    if (m_bySync)
        takeKnown();
}

// A sync-collection names only what changed: the rest is as the cards a listing showed.
void RemoteLister::takeKnown()
{
    for (const SyncEntry& e : std::as_const(m_known))
        if (e.listed)
            m_result.remote[e.href] = RemoteCard{e.etag, true, {}, {}, {}};
}

void RemoteLister::fail(const QString& text, std::optional<RefusedCertificate> refused)
{
    m_result.failure = text;
    m_result.refused = std::move(refused);
    m_done(std::exchange(m_result, {}));
}

void RemoteLister::listByPropfind()
{
    m_bySync = false;
    m_reported = 0;
    m_failure.clear();
    m_result.remote.clear();
    m_client.sendXml(
        "PROPFIND", m_book, DavBody::propfindEtags(), {{"Depth", "1"}},
        [this](const DavReply& reply) { listed(reply, {}); }, [this](DavResponse&& r) { takeListed(r); });
}

// RFC 6578: only what changed since the last sync's token, over the cards a listing showed; a card
// only uploaded since the token is there if the report names it (a server may leave out one made and
// deleted since). A token the server no longer knows means a full listing.
void RemoteLister::listBySyncCollection(const QString& token)
{
    m_bySync = true;
    m_reported = 0;
    m_failure.clear();
    m_result.remote.clear();
    takeKnown();
    m_client.sendXml(
        "REPORT", m_book, DavBody::syncCollection(token), {{"Depth", "0"}},
        [this, token](const DavReply& reply) {
            if (reply.ok() && !token.isEmpty() && (reply.status == 403 || reply.status == 409 || reply.status == 400)) {
                m_result.tokenRefused = true; // RFC 6578 §3.2 valid-sync-token
                return listByPropfind();
            }
            listed(reply, token);
        },
        [this](DavResponse&& r) { takeListed(r); });
}

void RemoteLister::listed(const DavReply& reply, const QString& token)
{
    if (!reply.ok())
        return fail(reply.failure, reply.refused);
    const QString what = m_bySync ? QStringLiteral("sync-collection") : QStringLiteral("PROPFIND");
    if (reply.status != 207) {
        m_result.unexpectedAnswer = true;
        return fail(
            DavText::notUnderstood(m_book, m_book.path(), QStringLiteral("%1：HTTP %2").arg(what).arg(reply.status)));
    }
    if (!reply.multistatus)
        return fail(DavText::notUnderstood(m_book, m_book.path(), what + QStringLiteral("：XML 无效")));
    if (!m_failure.isEmpty())
        return fail(m_failure);
    // A new token and nothing changed while the last sync knew cards: a book made again, or a
    // server that forgot its history. Only a full listing tells which cards are still there.
    if (m_bySync && !token.isEmpty() && m_reported == 0 && !m_known.isEmpty() &&
        reply.multistatus->syncToken != token) {
        m_result.tokenRefused = true;
        return listByPropfind();
    }
    m_result.syncToken = m_bySync ? reply.multistatus->syncToken : QString();
    QStringList toFetch;
    for (const auto& [href, remote] : m_result.remote) {
        const auto known = m_known.constFind(href);
        if (known == m_known.cend() || known->etag != remote.etag)
            toFetch.append(href);
    }
    fetchInBatches(toFetch);
}

void RemoteLister::fetchInBatches(const QStringList& hrefs)
{
    for (qsizetype i = 0; i < hrefs.size(); i += MultigetBatch)
        m_toFetch.append(hrefs.mid(i, MultigetBatch));
    fetchNext();
}

void RemoteLister::takeListed(const DavResponse& r)
{
    if (!m_failure.isEmpty())
        return;
    ++m_reported;
    const QString what = m_bySync ? QStringLiteral("sync-collection") : QStringLiteral("PROPFIND");
    const std::optional<QString> href = PathInBook(m_book, r.href);
    if (!href || r.textTooLong) {
        m_failure = DavText::hrefOutside(m_book, r.href.left(200));
        return;
    }
    if (href->isEmpty() || r.isAddressBook || href->endsWith(u'/'))
        return;
    if (m_bySync && r.status == 404) {
        m_result.remote.erase(*href);
        return;
    }
    if (r.etag.isEmpty()) {
        m_failure = DavText::notUnderstood(m_book, *href, what + QStringLiteral("：没有 ETag"));
        return;
    }
    RemoteCard& card = m_result.remote[*href];
    card.etag = r.etag;
    card.seen = true;
}

void RemoteLister::fetchNext()
{
    if (m_toFetch.isEmpty())
        return m_done(std::exchange(m_result, {}));
    qsizetype wanted = 0;
    for (const QStringList& batch : std::as_const(m_toFetch))
        wanted += batch.size();
    if (m_result.slowMultiget && !m_queried && wanted > QueryAbove)
        return queryRest();
    const QStringList batch = m_toFetch.takeFirst();
    auto answered = std::make_shared<QSet<QString>>();
    const auto asked = std::make_shared<QSet<QString>>(batch.cbegin(), batch.cend());
    m_failure.clear();
    m_batchTime.start();
    m_client.sendXml(
        "REPORT", m_book, DavBody::multiget(batch), {{"Depth", "1"}},
        [this, batch, answered](const DavReply& reply) { fetched(batch, *answered, reply); },
        [this, asked, answered](DavResponse&& r) { takeFetched(*asked, *answered, r); });
}

// Every card still wanted out of one answer; what it leaves out (a server's limit on results, a
// card broken) is asked by multiget after it, and a server without the query gets multigets alone.
void RemoteLister::queryRest()
{
    m_queried = true;
    auto wanted = std::make_shared<QSet<QString>>();
    for (const QStringList& batch : std::as_const(m_toFetch))
        for (const QString& href : batch)
            wanted->insert(href);
    m_toFetch.clear();
    auto answered = std::make_shared<QSet<QString>>();
    m_failure.clear();
    m_client.sendXml(
        "REPORT", m_book, DavBody::queryAll(), {{"Depth", "1"}},
        [this, wanted, answered](const DavReply& reply) { queried(*wanted, *answered, reply); },
        [this, wanted, answered](DavResponse&& r) { takeFetched(*wanted, *answered, r); });
}

void RemoteLister::queried(const QSet<QString>& wanted, const QSet<QString>& answered, const DavReply& reply)
{
    if (!reply.ok())
        return fail(reply.failure, reply.refused);
    if (!m_failure.isEmpty())
        return fail(m_failure);
    QStringList left;
    for (const QString& href : wanted)
        if (!answered.contains(href))
            left.append(href);
    left.sort();
    fetchInBatches(left);
}

void RemoteLister::fetched(const QStringList& asked, const QSet<QString>& answered, const DavReply& reply)
{
    if (!reply.ok())
        return fail(reply.failure, reply.refused);
    if (reply.status != 207)
        return fail(DavText::notUnderstood(m_book, asked.value(0),
                                           QStringLiteral("addressbook-multiget：HTTP %1").arg(reply.status)));
    if (!m_failure.isEmpty())
        return fail(m_failure);
    // Each multiget says it anew: a server that got faster is asked card by card again.
    m_result.slowMultiget = m_batchTime.elapsed() >= SlowPerCardMs * asked.size();
    QStringList left;
    for (const QString& href : asked)
        if (!answered.contains(href))
            left.append(href);
    if (!reply.multistatus && left.size() == 1) {
        skip(left.first(), QStringLiteral("XML 无效"));
    } else if (!reply.multistatus && !left.isEmpty()) {
        // One broken card spoils the whole answer: the cards not read yet are asked in halves
        // until it stands alone.
        m_toFetch.prepend(left.mid(left.size() / 2));
        m_toFetch.prepend(left.mid(0, left.size() / 2));
    } else if (!left.isEmpty()) {
        return fail(
            DavText::notUnderstood(m_book, left.first(), QStringLiteral("addressbook-multiget 没有回答这张名片")));
    }
    fetchNext();
}

// A card the server sent broken is left as the last sync knew it (or out, when new): the next
// sync reads it again, and a sync never stops on it.
void RemoteLister::skip(const QString& href, const QString& why)
{
    const auto known = m_known.constFind(href);
    if (known == m_known.cend())
        m_result.remote.erase(href);
    else
        m_result.remote[href].etag = known->etag;
    const QString name = known == m_known.cend() ? href : QStringLiteral("%1（%2）").arg(known->file, href);
    m_result.skipped.append(DavText::cardSkipped(m_book, name, why));
}

// One card of a multiget into the result.
void RemoteLister::takeFetched(const QSet<QString>& asked, QSet<QString>& answered, const DavResponse& r)
{
    if (!m_failure.isEmpty())
        return;
    const std::optional<QString> href = PathInBook(m_book, r.href);
    if (!href || r.textTooLong) {
        m_failure = DavText::hrefOutside(m_book, r.href.left(200));
        return;
    }
    if (!asked.contains(*href) || answered.contains(*href))
        return;
    answered.insert(*href);
    if (r.status == 404) { // gone since the listing
        m_result.remote.erase(*href);
        return;
    }
    QString why;
    QList<TmsVCard> cards;
    if (r.vcardTooLarge) {
        why = QStringLiteral("超过 %1 MB").arg(VCardLimit / (1024 * 1024));
    } else if (r.status != 200 || r.vcard.isEmpty()) {
        why = QStringLiteral("没有名片内容（%1）").arg(r.status);
    } else if (r.vcard.contains('\0') || r.vcard.contains("\xEF\xBF\xBD")) {
        why = QStringLiteral("含有空字符或无效的 UTF-8");
    } else {
        try {
            cards = VCard::Read(r.vcard);
            if (cards.size() != 1)
                why = QStringLiteral("应为一张名片，却有 %1 张").arg(cards.size());
        } catch (const VelmoraError& e) {
            why = e.text();
        }
    }
    if (!why.isEmpty())
        return skip(*href, why);
    RemoteCard& remote = m_result.remote[*href];
    remote.vcard = r.vcard;
    remote.card = cards.first();
    remote.uid = UidOfVCard(r.vcard);
    remote.seen = true;
    if (!r.etag.isEmpty())
        remote.etag = r.etag;
}
