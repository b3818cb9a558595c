#include "carddav/remotelisting.h"

#include "carddav/carddavclient.h"
#include "carddav/davtexts.h"
#include "carddav/davxml.h"
#include "cardrecord/error.h"
#include "cardrecord/vcardexchange.h"

#include <QSet>

namespace {

constexpr int MultigetBatch = 50;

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

void RemoteLister::start(const QUrl& book, const SyncState& last, bool bySync, Done done)
{
    m_book = book;
    m_known = last.entries();
    m_result = {};
    m_done = std::move(done);
    if (bySync)
        listBySyncCollection(last.syncToken());
    else
        listByPropfind();
}

void RemoteLister::fail(const QString& text, std::optional<RefusedCertificate> refused)
{
    m_result.failure = text;
    m_result.refused = std::move(refused);
    m_done(m_result);
}

void RemoteLister::listByPropfind()
{
    m_bySync = false;
    m_client.send("PROPFIND", m_book, DavBody::propfindEtags(), {{"Depth", "1"}},
                  [this](const DavReply& reply) { listed(reply); });
}

// RFC 6578: only what changed since the last sync's token; a token the server no longer knows
// means a full listing.
void RemoteLister::listBySyncCollection(const QString& token)
{
    m_bySync = true;
    m_client.send(
        "REPORT", m_book, DavBody::syncCollection(token), {{"Depth", "0"}}, [this, token](const DavReply& reply) {
            if (reply.ok() && !token.isEmpty() && (reply.status == 403 || reply.status == 409 || reply.status == 400)) {
                m_result.tokenRefused = true;
                return listByPropfind();
            }
            listed(reply);
        });
}

void RemoteLister::listed(const DavReply& reply)
{
    if (!reply.ok())
        return fail(reply.failure, reply.refused);
    const QString what = m_bySync ? QStringLiteral("sync-collection") : QStringLiteral("PROPFIND");
    if (reply.status != 207) {
        m_result.unexpectedAnswer = true;
        return fail(
            DavText::notUnderstood(m_book, m_book.path(), QStringLiteral("%1：HTTP %2").arg(what).arg(reply.status)));
    }
    const std::optional<Multistatus> m = ParseMultistatus(reply.body);
    if (!m)
        return fail(DavText::notUnderstood(m_book, m_book.path(), what + QStringLiteral("：XML 无效")));
    if (m_bySync) {
        // The last sync's cards, with what changed since put over them.
        for (const SyncEntry& e : m_known)
            m_result.remote[e.href] = RemoteCard{e.etag, e.listed, {}, {}, {}};
    }
    if (!takeListed(*m, what))
        return;
    m_result.syncToken = m_bySync ? m->syncToken : QString();
    for (const auto& [href, remote] : m_result.remote) {
        const auto known = m_known.constFind(href);
        if (known == m_known.cend() || known->etag != remote.etag)
            m_toFetch.append(href);
    }
    fetchNext();
}

// The listing's cards into the result; false after failing.
bool RemoteLister::takeListed(const Multistatus& m, const QString& what)
{
    for (const DavResponse& r : m.responses) {
        const std::optional<QString> href = PathInBook(m_book, r.href);
        if (!href) {
            fail(DavText::hrefOutside(m_book, r.href));
            return false;
        }
        if (href->isEmpty() || r.isAddressBook || href->endsWith(u'/'))
            continue;
        if (m_bySync && r.status == 404) {
            m_result.remote.erase(*href);
            continue;
        }
        if (r.etag.isEmpty()) {
            fail(DavText::notUnderstood(m_book, *href, what + QStringLiteral("：没有 ETag")));
            return false;
        }
        RemoteCard& card = m_result.remote[*href];
        card.etag = r.etag;
        card.seen = true;
    }
    return true;
}

void RemoteLister::fetchNext()
{
    if (m_toFetch.isEmpty())
        return m_done(m_result);
    const QStringList batch = m_toFetch.mid(0, MultigetBatch);
    m_toFetch = m_toFetch.mid(batch.size());
    m_client.send("REPORT", m_book, DavBody::multiget(batch), {{"Depth", "1"}},
                  [this, batch](const DavReply& reply) { fetched(batch, reply); });
}

void RemoteLister::fetched(const QStringList& asked, const DavReply& reply)
{
    if (!reply.ok())
        return fail(reply.failure, reply.refused);
    const std::optional<Multistatus> m =
        reply.status == 207 ? ParseMultistatus(reply.body) : std::optional<Multistatus>();
    if (!m)
        return fail(DavText::notUnderstood(m_book, asked.value(0),
                                           QStringLiteral("addressbook-multiget：HTTP %1").arg(reply.status)));
    QSet<QString> answered;
    for (const DavResponse& r : m->responses) {
        const std::optional<QString> href = PathInBook(m_book, r.href);
        if (!href)
            return fail(DavText::hrefOutside(m_book, r.href));
        if (!asked.contains(*href))
            continue;
        answered.insert(*href);
        if (!takeFetched(*href, r))
            return;
    }
    for (const QString& href : asked)
        if (!answered.contains(href))
            return fail(DavText::notUnderstood(m_book, href, QStringLiteral("addressbook-multiget 没有回答这张名片")));
    fetchNext();
}

// One card of a multiget into the result; false after failing.
bool RemoteLister::takeFetched(const QString& href, const DavResponse& r)
{
    if (r.status == 404) { // gone since the listing
        m_result.remote.erase(href);
        return true;
    }
    QString why;
    QList<TmsVCard> cards;
    if (r.status != 200 || r.vcard.isEmpty()) {
        why = QStringLiteral("没有名片内容（%1）").arg(r.status);
    } else {
        try {
            cards = VCard::Read(r.vcard);
            if (cards.size() != 1)
                why = QStringLiteral("应为一张名片，却有 %1 张").arg(cards.size());
        } catch (const VelmoraError& e) {
            why = e.text();
        }
    }
    if (!why.isEmpty()) {
        fail(DavText::notUnderstood(m_book, href, why));
        return false;
    }
    RemoteCard& remote = m_result.remote[href];
    remote.vcard = r.vcard;
    remote.card = cards.first();
    remote.uid = UidOfVCard(r.vcard);
    remote.seen = true;
    if (!r.etag.isEmpty())
        remote.etag = r.etag;
    return true;
}
