/*
 * Brings the card files of the collection and one CardDAV address book into step, using the saved
 * state of the last sync to tell which side changed. start() leads to a listing by sync-collection
 * or PROPFIND; cards that are new or carry another ETag are fetched in batches, then a plan is
 * made from both sides and its steps are run. Control passes from callback to callback on the
 * event loop, and m_busy tells the code after a call whether the run ended inside it. Success and
 * failure both end in done(), which emits finished().
 */
#include "carddav/cardsync.h"

#include "cardbox/cardlist.h"
#include "cardbox/collection.h"
#include "carddav/carddavdiscovery.h"
#include "carddav/davtexts.h"
#include "carddav/davxml.h"
#include "cardfile/cardform.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cardrecord/savefile.h"
#include "cardrecord/textlines.h"
#include "cardrecord/vcardexchange.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUuid>

namespace {

// Cards asked for in one addressbook-multiget: 120 changed cards make three requests, of 50, 50
// and 20, sent one after the other.
constexpr int MultigetBatch = 50;
// Uploads and deletions under way at once.
constexpr int RequestsAtOnce = 6;

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VelmoraError::cannotOpen(path, file.errorString());
    return file.readAll();
}

// The digest of a card file's bytes, with the file's size and time noted in entry. The time is
// taken first: a change while the bytes are read makes the next sync read the file again.
QByteArray digestAndStamp(const QString& path, SyncEntry& entry)
{
    // A size of -1 matches no file, so without a stamp the next sync reads the file and compares
    // its digest.
    if (!CardCollection::StampOf(path, entry.size, entry.mtimeNs))
        entry.size = entry.mtimeNs = -1;
    return DigestOf(readBytes(path));
}

// The UID of a vCard (RFC 6350 §6.7.6): the unfolded UID line's value.
QString uidOf(const QByteArray& vcard)
{
    QByteArray text = vcard;
    // Long lines are folded with a line break and one blank or tab; joined first, a UID split over
    // two lines is read whole.
    text.replace("\r\n ", "").replace("\r\n\t", "").replace("\n ", "").replace("\n\t", "");
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        // The name is what stands before the first colon, less group and parameters:
        // "item1.UID;VALUE=uri" becomes "UID;VALUE=uri", then "UID". Later colons, as in
        // urn:uuid:, stay in the value.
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

QString nameOfCard(const TmsVCard& card)
{
    QByteArray name = card.Identification.FormattedName.trimmed();
    if (name.isEmpty())
        name = card.Identification.Name.FamilyName + card.Identification.Name.GivenName;
    return Gbk::toUnicode(name);
}

// Two cards are the same card when Velmora writes them alike.
bool sameCard(const TmsVCard& a, const TmsVCard& b)
{
    VCard::WriteOptions o;
    // One fixed UID for both, so that cards differing in nothing else count as the same.
    o.uid = QStringLiteral("x");
    return VCard::Write(a, o) == VCard::Write(b, o);
}

} // namespace

// Link leaves the switch for the last return, so a value outside the enum would give "link" too.
QString SyncActionWord(SyncStep::Action action)
{
    switch (action) {
    case SyncStep::Up:
        return QStringLiteral("up");
    case SyncStep::Down:
        return QStringLiteral("down");
    case SyncStep::DeleteLocal:
        return QStringLiteral("delete-local");
    case SyncStep::DeleteRemote:
        return QStringLiteral("delete-remote");
    case SyncStep::Conflict:
        return QStringLiteral("conflict");
    case SyncStep::Link:
        break;
    }
    return QStringLiteral("link");
}

// The discovery works through the sync's own m_client, so the credentials set in start() serve
// both, and the abort() in done() also ends a discovery under way.
CardSync::CardSync(CardCollection& collection, const QString& dataDir, QObject* parent)
    : QObject(parent), m_collection(collection), m_dataDir(dataDir), m_discovery(new CardDavDiscovery(m_client, this))
{
}

CardSync::~CardSync() = default;

QString CardSync::summaryText(const Summary& s)
{
    return QStringLiteral("上传 %1 张，下载 %2 张，删除 %3 张，冲突 %4 张")
        .arg(s.up)
        .arg(s.down)
        .arg(s.deleted)
        .arg(s.conflicts);
}

// Call it again only after finished(), because it resets fields that the answers under way still
// use. A missing or refused URL ends the run at once: finished() is then emitted before start()
// returns, so connect to it first.
void CardSync::start(const CardDavSettings& settings, bool dryRun)
{
    m_settings = settings;
    m_dryRun = dryRun;
    m_busy = true;
    m_plan.clear();
    m_remote.clear();
    m_summary = {};
    m_failure.clear();
    m_refused.reset();
    m_next = 0;
    m_stepsDone = 0;
    m_unsaved = false;
    // An invalid timer makes the first saveState() of the run write without waiting.
    m_lastSave.invalidate();
    if (!settings.isSet())
        return fail(DavText::noUrl());
    const QUrl url(settings.url, QUrl::StrictMode);
    try {
        CardDavClient::requireSafeUrl(url);
    } catch (const VelmoraError& e) {
        return fail(e.text());
    }
    m_client.setCredentials(settings.user, settings.password);
    // The address book found by the last sync is asked at once; discovery only when it is gone.
    m_knownBookPath = SyncState::pathFor(m_dataDir, url.toString(QUrl::RemoveUserInfo) + u'\n' + settings.addressBook,
                                         settings.user, QStringLiteral(".book"));
    QFile known(m_knownBookPath);
    if (known.open(QIODevice::ReadOnly)) {
        const QJsonObject o = QJsonDocument::fromJson(known.readAll()).object();
        const QUrl book(o.value(QStringLiteral("addressBook")).toString(), QUrl::StrictMode);
        // The password goes with the request, so a remembered address book is used only on the
        // scheme, host and port of the configured URL.
        if (book.isValid() && book.scheme() == url.scheme() && book.host() == url.host() && book.port() == url.port()) {
            m_bookRemembered = true;
            return discovered(book, o.value(QStringLiteral("syncCollection")).toBool());
        }
    }
    discover();
}

void CardSync::discover()
{
    // Cleared so that a listing refused after a fresh discovery is reported as a failure and does
    // not start yet another discovery.
    m_bookRemembered = false;
    m_discovery->start(QUrl(m_settings.url, QUrl::StrictMode), m_settings.addressBook,
                       [this](const CardDavDiscovery::Result& r) {
                           if (!r.failure.isEmpty())
                               return fail(r.failure, r.refused);
                           // A dry run leaves no note of the address book it found.
                           if (!m_dryRun) {
                               const QJsonObject o{{QStringLiteral("addressBook"), r.addressBook.toString()},
                                                   {QStringLiteral("syncCollection"), r.syncCollection}};
                               try {
                                   WriteFileWhole(m_knownBookPath, QJsonDocument(o).toJson());
                               } catch (const VelmoraError& e) {
                                   return fail(e.text());
                               }
                           }
                           discovered(r.addressBook, r.syncCollection);
                       });
}

// Ends the run before it returns: m_busy is false afterwards and requests under way are dropped.
// Callers must return at once or test m_busy before going on.
void CardSync::fail(const QString& text, std::optional<RefusedCertificate> refused)
{
    m_failure = text;
    m_refused = std::move(refused);
    done();
}

// The one way out of a run. An error met while saving or refreshing is noted only when no failure
// is set yet, so the first cause is what the user sees. finished() comes last, when the state is
// written, the list is fresh and m_busy is false.
void CardSync::done()
{
    m_client.abort();
    // The steps done before a failure are kept.
    if (m_unsaved) {
        try {
            saveState(true);
        } catch (const VelmoraError& e) {
            if (m_failure.isEmpty())
                m_failure = e.text();
        }
    }
    // Cards written or moved meanwhile show in the list.
    try {
        m_collection.refresh();
    } catch (const VelmoraError& e) {
        if (m_failure.isEmpty())
            m_failure = e.text();
    }
    m_busy = false;
    emit finished();
}

// Writes the state at most every 500 ms unless forced, since a run may have hundreds of steps.
// After a write at 0 ms, a call at 200 ms only leaves m_unsaved set and one at 600 ms writes
// again. When save() throws, m_unsaved stays true and done() tries once more.
void CardSync::saveState(bool force)
{
    m_unsaved = true;
    if (!force && m_lastSave.isValid() && m_lastSave.elapsed() < 500)
        return;
    m_state.save();
    m_unsaved = false;
    m_lastSave.start();
}

// Loads the state kept for this address book and user, then lists the server's cards. The state
// must be in place before the listing, which sends its token and compares its ETags.
void CardSync::discovered(const QUrl& book, bool syncCollection)
{
    m_book = book;
    try {
        m_state = SyncState::load(SyncState::pathFor(m_dataDir, book.toString(QUrl::RemoveUserInfo), m_settings.user));
    } catch (const VelmoraError& e) {
        return fail(e.text());
    }
    if (syncCollection)
        listBySyncCollection();
    else
        listByPropfind();
}

void CardSync::listByPropfind()
{
    // Depth 1 covers the address book and its direct members.
    m_client.send("PROPFIND", m_book, DavBody::propfindEtags(), {{"Depth", "1"}},
                  [this](const DavReply& reply) { listed(reply, false); });
}

// RFC 6578: only what changed since the last sync's token; a token the server no longer knows
// means a full listing.
void CardSync::listBySyncCollection()
{
    m_client.send("REPORT", m_book, DavBody::syncCollection(m_state.syncToken()), {{"Depth", "0"}},
                  [this](const DavReply& reply) {
                      // ok() only says that an HTTP answer came and the user was accepted, so
                      // these statuses arrive here. The fallback needs a token to have been sent;
                      // otherwise listed() deals with the refusal.
                      if (reply.ok() && !m_state.syncToken().isEmpty() &&
                          (reply.status == 403 || reply.status == 409 || reply.status == 400)) {
                          m_state.setSyncToken({});
                          return listByPropfind();
                      }
                      listed(reply, true);
                  });
}

// Turns an href from the server into the encoded path that serves as key in m_remote and in the
// state. In /dav/book/, "a.vcf" gives /dav/book/a.vcf, while /dav/other/a.vcf or
// /dav/book/sub/a.vcf ends the sync. The address book itself, with or without its closing slash,
// gives an empty string and no failure. Since both cases return empty, callers tell them apart by
// m_busy.
QString CardSync::ownHref(const QString& href)
{
    const QUrl url = m_book.resolved(QUrl(href));
    const QString bookPath = m_book.path(QUrl::FullyEncoded);
    const QString path = url.path(QUrl::FullyEncoded);
    if (url.scheme() != m_book.scheme() || url.host() != m_book.host() || url.port() != m_book.port() ||
        !path.startsWith(bookPath) || path.mid(bookPath.size()).contains(u'/') ||
        path.contains(QLatin1String("/../")) || path.contains(QLatin1String("/./"))) {
        if (path != bookPath && path + u'/' != bookPath)
            fail(DavText::hrefOutside(m_book, href));
        return {};
    }
    return path == bookPath ? QString() : path;
}

void CardSync::listed(const DavReply& reply, bool bySync)
{
    if (!reply.ok())
        return fail(reply.failure, reply.refused);
    // The remembered address book moved, went or no longer offers sync-collection: found anew.
    if (m_bookRemembered && reply.status != 207)
        return discover();
    m_bookRemembered = false;
    const QString what = bySync ? QStringLiteral("sync-collection") : QStringLiteral("PROPFIND");
    if (reply.status != 207)
        return fail(
            DavText::notUnderstood(m_book, m_book.path(), QStringLiteral("%1：HTTP %2").arg(what).arg(reply.status)));
    const std::optional<Multistatus> m = ParseMultistatus(reply.body);
    if (!m)
        return fail(DavText::notUnderstood(m_book, m_book.path(), what + QStringLiteral("：XML 无效")));
    // A report of changes does not mention unchanged cards. Without the state's entries they would
    // look deleted on the server, and the plan would delete their local files.
    if (bySync) {
        // The state's cards, with what changed since put over them.
        for (const SyncEntry& e : m_state.entries())
            m_remote[e.href].etag = e.etag;
    }
    for (const DavResponse& r : m->responses) {
        const QString href = ownHref(r.href);
        // ownHref() may have ended the sync.
        if (!m_busy)
            return;
        if (href.isEmpty() || r.isAddressBook || href.endsWith(u'/'))
            continue;
        if (bySync && r.status == 404) {
            m_remote.erase(href);
            continue;
        }
        // Without an ETag there is nothing to compare with the state, nor to put in If-Match
        // later.
        if (r.etag.isEmpty())
            return fail(DavText::notUnderstood(m_book, href, what + QStringLiteral("：没有 ETag")));
        m_remote[href].etag = r.etag;
    }
    // Only held here; it enters the state when the whole plan is done. A PROPFIND gives no token,
    // so an empty one is kept then.
    m_newToken = bySync ? m->syncToken : QString();
    m_toFetch.clear();
    // Only cards that are new or have another ETag are read. The rest keep an empty card and UID
    // in m_remote, so later code may use those fields only for cards picked here.
    for (const auto& [href, remote] : m_remote) {
        const auto known = m_state.entries().constFind(href);
        if (known == m_state.entries().cend() || known->etag != remote.etag)
            m_toFetch.append(href);
    }
    fetchNext();
}

// Takes one batch off m_toFetch and sends it; fetched() calls back here until the list is empty,
// and then the plan is made. An empty list goes straight to the plan.
void CardSync::fetchNext()
{
    if (m_toFetch.isEmpty())
        return makePlan();
    const QStringList batch = m_toFetch.mid(0, MultigetBatch);
    m_toFetch = m_toFetch.mid(batch.size());
    m_client.send("REPORT", m_book, DavBody::multiget(batch), {{"Depth", "1"}},
                  [this, batch](const DavReply& reply) { fetched(batch, reply); });
}

// Puts the cards of one batch into m_remote. Each href asked for must be answered, by exactly one
// readable card or by a 404; anything else ends the sync before the plan exists, so no card is
// changed on the strength of a partial answer.
void CardSync::fetched(const QStringList& asked, const DavReply& reply)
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
        const QString href = ownHref(r.href);
        if (!m_busy)
            return;
        if (!asked.contains(href))
            continue;
        answered.insert(href);
        if (r.status == 404) { // gone since the listing
            m_remote.erase(href);
            continue;
        }
        Remote& remote = m_remote[href];
        if (r.status != 200 || r.vcard.isEmpty())
            return fail(DavText::notUnderstood(m_book, href, QStringLiteral("没有名片内容（%1）").arg(r.status)));
        QList<TmsVCard> cards;
        try {
            cards = VCard::Read(r.vcard);
        } catch (const VelmoraError& e) {
            return fail(DavText::notUnderstood(m_book, href, e.text()));
        }
        if (cards.size() != 1)
            return fail(
                DavText::notUnderstood(m_book, href, QStringLiteral("应为一张名片，却有 %1 张").arg(cards.size())));
        remote.vcard = r.vcard;
        remote.card = cards.first();
        remote.uid = uidOf(r.vcard);
        // The card may have changed since the listing; the ETag sent with the content is the one
        // that belongs to it.
        if (!r.etag.isEmpty())
            remote.etag = r.etag;
    }
    for (const QString& href : asked)
        if (!answered.contains(href))
            return fail(DavText::notUnderstood(m_book, href, QStringLiteral("addressbook-multiget 没有回答这张名片")));
    fetchNext();
}

// The name shown for a step: the card's own, or the file name when the file has no row or the card
// has no name.
QString CardSync::nameOfFile(const QString& file) const
{
    const int row = m_collection.rowOfFile(file);
    if (row < 0)
        return file;
    const QString name = m_collection.rows()[size_t(row)].name();
    return name.isEmpty() ? file : name;
}

// A taken UID must begin with "urn:uuid:", whose nine characters mid(9) cuts off. A version 5 UUID
// depends only on its two inputs, so the same card and file name give the same UID again after an
// interrupted sync.
QString CardSync::freshUid(const QString& wanted, const QString& file)
{
    if (!m_takenUids.contains(wanted))
        return wanted;
    // The same person's card twice (copied by hand, or a conflict's two sides): the second takes
    // a UID of its own made from its file name.
    return QStringLiteral("urn:uuid:") +
           QUuid::createUuidV5(QUuid::fromString(wanted.mid(9)), file).toString(QUuid::WithoutBraces);
}

// In /dav/book/ the UID urn:uuid:1234 gives /dav/book/1234.vcf. Percent-encoding keeps a slash or
// a blank in a foreign UID from changing the path.
QString CardSync::hrefForUid(const QString& uid) const
{
    QString tail = uid.startsWith(QLatin1String("urn:uuid:")) ? uid.mid(9) : uid;
    return m_book.path(QUrl::FullyEncoded) + QString::fromLatin1(QUrl::toPercentEncoding(tail)) +
           QStringLiteral(".vcf");
}

void CardSync::makePlan()
{
    m_takenUids.clear();
    // The state supplies the UIDs of unchanged cards, whose vCards were not read this time;
    // m_remote adds those just fetched.
    for (const SyncEntry& e : m_state.entries())
        m_takenUids.insert(e.uid);
    for (const auto& [href, remote] : m_remote)
        m_takenUids.insert(remote.uid);
    try {
        planSteps();
    } catch (const VelmoraError& e) {
        return fail(e.text());
    }
    // Link steps only mend the state, so they are not announced: three uploads and one link give
    // planned(3).
    int shown = 0;
    for (const SyncStep& s : m_plan)
        shown += s.action != SyncStep::Link;
    emit planned(shown);
    // A dry run counts the planned steps as if they were done and stops before the first of them.
    if (m_dryRun) {
        for (const SyncStep& s : m_plan) {
            m_summary.up += s.action == SyncStep::Up;
            m_summary.down += s.action == SyncStep::Down;
            m_summary.deleted += s.action == SyncStep::DeleteLocal || s.action == SyncStep::DeleteRemote;
            m_summary.conflicts += s.action == SyncStep::Conflict;
        }
        return done();
    }
    nextStep();
}

// Fills m_plan in three passes: the cards the state knows, those new on the server, and the new
// local files left over. It stores no card and sends nothing, but it needs the fetched cards in
// m_remote and sets m_localDigest, which the steps use later. entryOfFile points into the state,
// so the state must not change in here.
void CardSync::planSteps()
{
    // The files in card/ and their bytes' digests now; a file with the size and time it had at
    // the last sync keeps the digest it had then, unread.
    QHash<QString, const SyncEntry*> entryOfFile;
    for (const SyncEntry& e : m_state.entries())
        entryOfFile.insert(e.file, &e);
    m_collection.refresh();
    m_localDigest.clear();
    QHash<QString, TmsVCard> newLocal; // files the state does not know
    for (int row = 0; row < m_collection.count(); ++row) {
        const CollectionRow& r = m_collection.rows()[size_t(row)];
        if (!r.readable())
            continue;
        const SyncEntry* known = entryOfFile.value(r.file);
        if (known && known->size == r.size && known->mtimeNs == r.mtimeNs && !known->digest.isEmpty()) {
            m_localDigest.insert(r.file, known->digest);
            continue;
        }
        try {
            const QByteArray bytes = readBytes(m_collection.pathOf(row));
            m_localDigest.insert(r.file, DigestOf(bytes));
            if (!known)
                newLocal.insert(r.file, ReadCardFile(m_collection.pathOf(row)));
        } catch (const VelmoraError&) {
            continue; // a file that cannot be read is not the sync's to judge
        }
    }

    // Each side is compared with the last sync: the server by ETag, the file by digest, so a file
    // saved again with the same bytes is unchanged. With state ETag "1", a server ETag "2" and an
    // equal digest mean Down; ETag "1" and another digest mean Up. When neither side changed, no
    // step is made.
    for (const SyncEntry& e : m_state.entries()) {
        const auto remote = m_remote.find(e.href);
        const bool rHere = remote != m_remote.end();
        const bool lHere = m_localDigest.contains(e.file);
        const bool rChanged = rHere && remote->second.etag != e.etag;
        const bool lChanged = lHere && m_localDigest.value(e.file) != e.digest;
        SyncStep step;
        step.file = e.file;
        step.href = e.href;
        step.name = lHere ? nameOfFile(e.file) : (rHere ? nameOfCard(remote->second.card) : e.file);
        if (!rHere && !lHere) {
            step.action = SyncStep::Link; // gone on both sides: forgotten
        } else if (!rHere) {
            // A local edit outweighs a deletion on the server, and the card goes up again. isNew
            // then makes upload() create it, since there is no server copy for If-Match to match.
            step.action = lChanged ? SyncStep::Up : SyncStep::DeleteLocal;
            step.isNew = true;
        } else if (!lHere) {
            // The same the other way round: a card edited on the server comes back although its
            // file is gone here, and an unedited one is deleted there.
            step.action = rChanged ? SyncStep::Down : SyncStep::DeleteRemote;
            step.isNew = true;
            if (rChanged)
                step.name = nameOfCard(remote->second.card);
        } else if (rChanged && lChanged) {
            // The same edit on both sides needs no copy; Link just notes the new ETag and digest.
            const bool same = sameCard(ReadCardFile(m_collection.cardDir() + e.file), remote->second.card);
            step.action = same ? SyncStep::Link : SyncStep::Conflict;
        } else if (rChanged) {
            step.action = SyncStep::Down;
        } else if (lChanged) {
            step.action = SyncStep::Up;
        } else {
            continue;
        }
        m_plan.append(step);
    }
    // New on the server: the same card new here (a sync cut off after the upload or the download)
    // is linked, not stored twice.
    for (const auto& [href, remote] : m_remote) {
        if (m_state.entries().contains(href))
            continue;
        SyncStep step;
        step.href = href;
        step.name = nameOfCard(remote.card);
        step.action = SyncStep::Down;
        step.isNew = true;
        for (auto it = newLocal.begin(); it != newLocal.end(); ++it) {
            // An equal UID with other content is a conflict; equal content is linked whatever the
            // UID.
            if (VCard::DerivedUid(it.value()) == remote.uid || sameCard(it.value(), remote.card)) {
                step.file = it.key();
                step.action = sameCard(it.value(), remote.card) ? SyncStep::Link : SyncStep::Conflict;
                // A file is matched once only. Erasing spoils the iterator, so the loop must end
                // here; what stays in newLocal is uploaded below.
                newLocal.erase(it);
                break;
            }
        }
        m_plan.append(step);
    }
    for (auto it = newLocal.cbegin(); it != newLocal.cend(); ++it) {
        SyncStep step;
        step.action = SyncStep::Up;
        step.isNew = true;
        step.file = it.key();
        step.name = nameOfFile(it.key());
        m_plan.append(step);
    }
}

// The UID comes from the caller, so the card goes out under the one noted in the state and not one
// worked out anew from its content.
QByteArray CardSync::vcardOfFile(const QString& file, const QString& uid)
{
    VCard::WriteOptions o;
    o.version = VCard::Version::V30;
    o.uid = uid;
    return VCard::Write(ReadCardFile(m_collection.cardDir() + file), o);
}

// Writes the card under a name not yet in use and returns that name. With keepExisting an occupied
// name is refused and not overwritten, so the loop tries "Name.obn", then "Name (2).obn", then
// "Name (3).obn". Other write errors throw and end the loop.
QString CardSync::storeNew(const TmsVCard& card, const QString& suffix)
{
    QString base = CardList::FileNameForSubject(Gbk::fromUnicode(nameOfCard(card)));
    if (base.endsWith(QLatin1String(".obn")))
        base.chop(4); // the suffix and the number go before the extension
    if (base.isEmpty())
        base = QStringLiteral("Orbine");
    const QByteArray bytes = JoinLines(CardFileLines(card));
    WriteOptions keep;
    keep.keepExisting = true;
    for (int n = 1;; ++n) {
        const QString file =
            base + suffix + (n == 1 ? QString() : QStringLiteral(" (%1)").arg(n)) + QStringLiteral(".obn");
        if (WriteFileWhole(m_collection.cardDir() + file, bytes, keep))
            return file;
    }
}

// Sends one file with PUT and calls then() only after the server accepted it and the state holds
// the new entry. An empty href means a card of its own, whose path is made from its UID. Any
// failure ends the sync, and then() is not called.
void CardSync::upload(const SyncStep& step, const QString& file, const QString& href, bool isNew,
                      std::function<void()> then)
{
    const auto known = m_state.entries().constFind(href);
    SyncEntry entry;
    QByteArray body;
    try {
        // A card already bound keeps its UID through later edits; a new one gets the derived UID,
        // or another if that is taken.
        entry.uid = known != m_state.entries().cend()
                        ? known->uid
                        : freshUid(VCard::DerivedUid(ReadCardFile(m_collection.cardDir() + file)), file);
        m_takenUids.insert(entry.uid); // before the answer: another upload may start meanwhile
        entry.href = href.isEmpty() ? hrefForUid(entry.uid) : href;
        entry.file = file;
        // Taken before the body is made: if the file changes in between, the state holds the older
        // digest, and the next sync sees the change and uploads it again.
        entry.digest = digestAndStamp(m_collection.cardDir() + file, entry);
        body = vcardOfFile(file, entry.uid);
    } catch (const VelmoraError& e) {
        return fail(e.text());
    }
    CardDavClient::Headers headers;
    // Both headers guard against overwriting. "*" lets the PUT through only if nothing is at that
    // path, If-Match only if the card still has the ETag last seen; otherwise the server answers
    // 412.
    if (isNew || known == m_state.entries().cend())
        headers.append(qMakePair(QByteArrayLiteral("If-None-Match"), QByteArrayLiteral("*")));
    else
        headers.append(qMakePair(QByteArrayLiteral("If-Match"), known->etag.toUtf8()));
    QUrl url = m_book;
    // The href is already percent-encoded. The default mode would take "%20" literally and encode
    // its percent sign again; TolerantMode keeps it.
    url.setPath(entry.href, QUrl::TolerantMode);
    // The answer comes after upload() has returned, so entry, step and then are captured by value.
    m_client.send("PUT", url, body, headers, [this, entry, step, then](const DavReply& reply) mutable {
        if (!reply.ok())
            return fail(reply.failure, reply.refused);
        if (reply.status == 412)
            return fail(DavText::changedMeanwhile(m_book, step.name));
        if (reply.status / 100 != 2)
            return fail(DavText::notUnderstood(m_book, step.name, QStringLiteral("PUT：HTTP %1").arg(reply.status)));
        // Without an ETag the next sync reads the card back once.
        entry.etag = reply.etag;
        // Noted only now. If the run breaks off between the server's storing the card and this
        // line, the next sync finds equal cards on both sides and links them.
        m_state.put(entry);
        try {
            saveState(false);
        } catch (const VelmoraError& e) {
            return fail(e.text());
        }
        then();
    });
}

// Stores a fetched card here and notes it in the state. Down is planned only for cards that are
// new or have another ETag, so remote.card has been filled by fetched(). Errors are thrown and
// caught in runStep().
void CardSync::download(const SyncStep& step)
{
    const Remote& remote = m_remote.at(step.href);
    SyncEntry entry;
    entry.href = step.href;
    entry.etag = remote.etag;
    entry.uid = remote.uid;
    const auto known = m_state.entries().constFind(step.href);
    // A file still here is overwritten and keeps its name; a card that is new, or whose file is
    // gone, gets a new file.
    if (known != m_state.entries().cend() && m_localDigest.contains(known->file)) {
        entry.file = known->file;
        SaveCardFile(remote.card, m_collection.cardDir() + entry.file);
    } else {
        entry.file = storeNew(remote.card, QString());
    }
    // Read back from the file just written, so that the next sync finds it unchanged and does not
    // send it up again.
    entry.digest = digestAndStamp(m_collection.cardDir() + entry.file, entry);
    m_state.put(entry);
    saveState(false);
}

// Called once by makePlan() and again by each successful answer. With ten uploads, six go out and
// the loop returns; each answer then lets one more go. A failure inside a step clears m_busy,
// which ends the loop.
void CardSync::nextStep()
{
    // Local steps are done on the spot; uploads and deletions on the server go out several at a
    // time; a conflict waits for the answers under way and is done alone.
    while (m_busy && m_next < m_plan.size()) {
        const SyncStep::Action action = m_plan[m_next].action;
        const bool onServer = action == SyncStep::Up || action == SyncStep::DeleteRemote;
        if ((action == SyncStep::Conflict && m_client.isBusy()) || (onServer && m_client.inFlight() >= RequestsAtOnce))
            return; // an answer calls again
        // Copied, and m_next moved on, before the step runs, so that a later call takes the
        // following step.
        const SyncStep step = m_plan[m_next++];
        runStep(step);
        if (action == SyncStep::Conflict)
            return;
    }
    if (!m_busy || m_client.isBusy())
        return;
    // Stored only when each step is done. After a broken run the old token stays, so the server
    // reports the same changes again and the open steps are planned anew.
    m_state.setSyncToken(m_newToken);
    try {
        saveState(true);
    } catch (const VelmoraError& e) {
        m_failure = e.text();
    }
    done();
}

// Runs one step; local ones are finished on return, those on the server when their answer comes.
// The try block covers only what is thrown before the return, so the callbacks catch errors of
// their own.
void CardSync::runStep(const SyncStep& step)
{
    // Network steps call nextStep() again from their answer.
    const auto advance = [this, step](bool again) {
        ++m_stepsDone;
        if (step.action != SyncStep::Link)
            emit stepDone(step, m_stepsDone, int(m_plan.size()));
        if (again)
            nextStep();
    };
    try {
        switch (step.action) {
        case SyncStep::Up:
            return upload(step, step.file, step.href, step.isNew, [this, advance] {
                ++m_summary.up;
                advance(true);
            });
        case SyncStep::Down:
            download(step);
            ++m_summary.down;
            return advance(false);
        case SyncStep::Link: {
            const auto remote = m_remote.find(step.href);
            // Gone on one side or both, so the entry is dropped. Otherwise the entry is bound to
            // the current ETag and digest, keeping a UID already known.
            if (remote == m_remote.end() || !m_localDigest.contains(step.file)) {
                m_state.drop(step.href);
            } else {
                const auto known = m_state.entries().constFind(step.href);
                m_state.put({step.href, remote->second.etag,
                             known != m_state.entries().cend() ? known->uid : remote->second.uid, step.file,
                             m_localDigest.value(step.file)});
            }
            saveState(false);
            return advance(false);
        }
        case SyncStep::DeleteLocal: {
            // Looked up now, not when planned, because rows can shift as files come and go. No row
            // means the file is already gone, and only the state needs mending.
            const int row = m_collection.rowOfFile(step.file);
            if (row >= 0) {
                const QStringList failures = m_collection.remove({row});
                if (!failures.isEmpty())
                    return fail(failures.join(u'\n'));
            }
            m_state.drop(step.href);
            saveState(false);
            ++m_summary.deleted;
            return advance(false);
        }
        case SyncStep::DeleteRemote: {
            QUrl url = m_book;
            url.setPath(step.href, QUrl::TolerantMode);
            // The step is planned only for a card unchanged on the server, so the state's ETag is
            // current. If the card was edited after the listing, If-Match gives 412 and the edit
            // survives.
            const QString etag = m_state.entries().value(step.href).etag;
            return m_client.send("DELETE", url, {}, {{"If-Match", etag.toUtf8()}},
                                 [this, step, advance](const DavReply& reply) {
                                     if (!reply.ok())
                                         return fail(reply.failure, reply.refused);
                                     if (reply.status == 412)
                                         return fail(DavText::changedMeanwhile(m_book, step.name));
                                     // A 404 counts as success: the card is gone, as wanted.
                                     if (reply.status / 100 != 2 && reply.status != 404)
                                         return fail(DavText::notUnderstood(
                                             m_book, step.name, QStringLiteral("DELETE：HTTP %1").arg(reply.status)));
                                     m_state.drop(step.href);
                                     try {
                                         saveState(false);
                                     } catch (const VelmoraError& e) {
                                         return fail(e.text());
                                     }
                                     ++m_summary.deleted;
                                     advance(true);
                                 });
        }
        case SyncStep::Conflict: {
            // The server's card beside the local one, bound to the server's card; the local one
            // then goes up as a card of its own.
            const Remote& remote = m_remote.at(step.href);
            const QString conflictFile = storeNew(remote.card, ConflictMark());
            // Binds the server's href to the copy in place of the local file, which now has no
            // entry. If the upload below fails, the next sync takes that file for a new card and
            // sends it up then.
            m_state.put({step.href, remote.etag, remote.uid, conflictFile,
                         DigestOf(readBytes(m_collection.cardDir() + conflictFile))});
            // At once: a conflict's copy is a new file that a later sync must not take for a new card.
            saveState(true);
            // The empty href and isNew give the local card a path of its own, and a UID of its own
            // if the server's card already has the derived one.
            return upload(step, step.file, QString(), true, [this, advance] {
                ++m_summary.conflicts;
                advance(true);
            });
        }
        }
    } catch (const VelmoraError& e) {
        fail(e.text());
    }
}
