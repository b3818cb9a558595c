/*
 * Finds the address book to sync from whatever URL is given, by a chain of PROPFIND requests.
 * answered() takes each answer and either ends the search through m_done or sends the next
 * request: a book is taken as it is, a home is listed, a principal is asked for its home, and the
 * well-known path is the last resort. The step travels in each request's callback, while the given
 * URL, the wanted name and the redirect count are members, so one object runs one search at a
 * time.
 */
#include "carddav/carddavdiscovery.h"

#include "carddav/carddavclient.h"
#include "carddav/davtexts.h"
#include "carddav/davxml.h"

namespace {

// The slash decides how relative links resolve: "a.vcf" against /books/me gives /books/a.vcf,
// against /books/me/ it gives /books/me/a.vcf.
QUrl withSlash(QUrl url)
{
    if (!url.path().endsWith(u'/'))
        url.setPath(url.path() + u'/');
    return url;
}

// Empty parts are skipped, so /dav/friends/ gives "friends"; the root path gives an empty string.
QString lastSegment(const QUrl& url)
{
    const QStringList parts = url.path().split(u'/', Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

} // namespace

CardDavDiscovery::CardDavDiscovery(CardDavClient& client, QObject* parent) : QObject(parent), m_client(client) {}

void CardDavDiscovery::start(const QUrl& url, const QString& wantedBook, Done done)
{
    m_given = url;
    m_wanted = wantedBook.trimmed();
    m_done = std::move(done);
    m_redirects = 0;
    m_books.clear();
    propfind(url, 0, Step::Given);
}

void CardDavDiscovery::propfind(const QUrl& url, int depth, Step step)
{
    m_client.sendXml("PROPFIND", url, DavBody::propfindBooks(), {{"Depth", QByteArray::number(depth)}},
                     [this, url, step](const DavReply& reply) { answered(url, step, reply); });
}

void CardDavDiscovery::fail(const QString& text, std::optional<RefusedCertificate> refused)
{
    Result r;
    r.failure = text;
    r.refused = std::move(refused);
    // Empty until chooseBook() has listed a home; a choice that fails there thus carries the names
    // to choose from.
    r.books = m_books;
    m_done(r);
}

void CardDavDiscovery::answered(const QUrl& url, Step step, const DavReply& reply)
{
    // Ends the search when no answer came or the login was refused. A redirect or a 404 is still
    // ok() and goes on to followed().
    if (!reply.ok())
        return fail(reply.failure, reply.refused);
    if (followed(url, step, reply))
        return;
    if (reply.status == 403)
        return fail(DavText::forbidden(url, reply.status));
    const std::optional<Multistatus>& m = reply.multistatus;
    if (reply.status != 207 || !m || m->responses.isEmpty())
        return fail(DavText::notUnderstood(url, url.path(), QStringLiteral("HTTP %1").arg(reply.status)));
    if (step == Step::Home)
        return chooseBook(url, *m);

    const DavResponse& self = m->responses.first();
    if (self.isAddressBook) {
        Result r;
        r.addressBook = withSlash(url);
        r.displayName = self.displayName;
        r.syncCollection = self.supportedReports.contains(QLatin1String("sync-collection"));
        return m_done(r);
    }
    // A home is one step nearer to the books than a principal, so it is preferred. Its link may be
    // relative and is resolved against the URL just asked.
    if (!self.addressBookHome.isEmpty())
        return propfind(withSlash(url.resolved(QUrl(self.addressBookHome))), 1, Step::Home);
    // Without the test of the step, a principal that names itself and no home would be asked again
    // without end.
    if (!self.principal.isEmpty() && step != Step::Principal)
        return propfind(url.resolved(QUrl(self.principal)), 0, Step::Principal);
    if (step == Step::Given)
        return propfind(wellKnown(), 0, Step::WellKnown);
    fail(DavText::noAddressBook(m_given));
}

QUrl CardDavDiscovery::wellKnown() const
{
    QUrl url = m_given;
    url.setPath(QStringLiteral("/.well-known/carddav"));
    return url;
}

// True means the answer is dealt with, by a new request or by a failure already reported, and
// answered() must not go on.
bool CardDavDiscovery::followed(const QUrl& url, Step step, const DavReply& reply)
{
    // RFC 6764 §5: /.well-known/carddav may redirect to the context path.
    if (reply.status / 100 == 3 && !reply.location.isEmpty() && m_redirects < 5) {
        // Five redirects are followed in one search. A sixth is left to answered(), which reports
        // its HTTP status as not understood.
        ++m_redirects;
        const QUrl next = url.resolved(QUrl(reply.location));
        // Every request carries the password, so a redirect to another host or scheme ends the
        // search.
        if (next.scheme() != url.scheme() || next.host() != url.host())
            fail(DavText::notUnderstood(url, url.path(), QStringLiteral("转到了别的服务器 ") + reply.location));
        else
            propfind(next, 0, step);
        return true;
    }
    // A given URL that is itself under the well-known path is not sent there again.
    if (reply.status == 404 && step == Step::Given && !m_given.path().startsWith(QLatin1String("/.well-known"))) {
        propfind(wellKnown(), 0, Step::WellKnown);
        return true;
    }
    return false;
}

void CardDavDiscovery::chooseBook(const QUrl& url, const Multistatus& m)
{
    QStringList names;
    QList<std::pair<QUrl, const DavResponse*>> books;
    for (const DavResponse& r : m.responses) {
        if (!r.isAddressBook)
            continue;
        const QUrl book = withSlash(url.resolved(QUrl(r.href)));
        // A link may be a full URL; books on another host or port are left out.
        if (book.host() != url.host() || book.port() != url.port())
            continue;
        // Both lists grow together, so one index fits both. The pointers reach into m, which
        // outlives them.
        books.append(std::make_pair(book, &r));
        names.append(r.displayName.isEmpty() ? lastSegment(book) : r.displayName);
    }
    m_books = names;
    if (books.isEmpty())
        return fail(DavText::noAddressBook(m_given));
    // Stays -1 when nothing fits: several books and no wish, or a wish that matches none.
    // "friends" fits a book shown as "Friends" at /dav/friends/ by its last segment; the first
    // match ends the loop.
    qsizetype chosen = -1;
    if (m_wanted.isEmpty() && books.size() == 1)
        chosen = 0;
    for (qsizetype i = 0; i < books.size() && chosen < 0 && !m_wanted.isEmpty(); ++i)
        if (books[i].second->displayName == m_wanted || lastSegment(books[i].first) == m_wanted)
            chosen = i;
    if (chosen < 0)
        return fail(m_wanted.isEmpty() ? DavText::chooseAddressBook(m_given, names)
                                       : DavText::noSuchAddressBook(m_given, m_wanted, names));
    Result r;
    r.addressBook = books[chosen].first;
    r.displayName = names[chosen];
    r.syncCollection = books[chosen].second->supportedReports.contains(QLatin1String("sync-collection"));
    r.books = names;
    m_done(r);
}
