#include "carddav/steprunner.h"

#include "cardbox/collection.h"
#include "carddav/carddavclient.h"
#include "carddav/davtexts.h"
#include "carddav/localcards.h"
#include "cardrecord/error.h"
#include "mail/heapreuse.h"

#include <QUuid>

namespace {

// Uploads and deletions under way at once.
constexpr int RequestsAtOnce = 6;
// Cards brought down written at once: one flush to the disk for them all, the state saved after.
constexpr qsizetype DownloadsAtOnce = 256;

QUrl withPath(QUrl url, const QString& href)
{
    url.setPath(href, QUrl::TolerantMode);
    return url;
}

// A card's text and parse are needed by its one step only: a large first sync would otherwise hold
// every card of the book until the end.
void release(RemoteCard& card)
{
    card.vcard = QByteArray();
    card.card = TmsVCard();
}

} // namespace

SyncStepRunner::SyncStepRunner(CardDavClient& client, LocalCards& cards, SyncState& state, QObject* parent)
    : QObject(parent), m_client(client), m_cards(cards), m_state(state)
{
}

void SyncStepRunner::start(const QUrl& book, const QList<SyncStep>& steps, RemoteListing remote, LocalListing local)
{
    m_book = book;
    m_cards.setBook(book.toString(QUrl::RemoveUserInfo));
    m_steps = steps;
    m_remote = std::move(remote);
    m_local = std::move(local);
    m_next = 0;
    m_stepsDone = 0;
    m_summary = {};
    m_unsaved = false;
    m_lastSave.invalidate();
    m_takenUids.clear();
    for (const SyncEntry& e : m_state.entries())
        m_takenUids.insert(e.uid);
    for (const auto& [href, card] : m_remote)
        m_takenUids.insert(card.uid);
    m_running = true;
    nextStep();
}

void SyncStepRunner::saveState(bool force)
{
    m_unsaved = true;
    if (!force && m_lastSave.isValid() && m_lastSave.elapsed() < 500)
        return;
    m_state.save(false);
    m_unsaved = false;
    m_lastSave.start();
}

void SyncStepRunner::saveWhole()
{
    m_state.save(true);
    m_unsaved = false;
    m_lastSave.start();
}

void SyncStepRunner::fail(const QString& text, std::optional<RefusedCertificate> refused)
{
    m_running = false;
    emit failed(text, refused);
}

void SyncStepRunner::nextStep()
{
    // Local steps (a conflict's copy too) are done on the spot; uploads and deletions on the
    // server go out several at a time.
    while (m_running && m_next < m_steps.size()) {
        const SyncStep::Action action = m_steps[m_next].action;
        const bool onServer = action == SyncStep::Up || action == SyncStep::DeleteRemote;
        if (onServer && m_client.inFlight() >= RequestsAtOnce)
            return; // an answer calls again
        const SyncStep step = m_steps[m_next++];
        runStep(step);
    }
    if (!m_running || m_client.isBusy())
        return;
    m_running = false;
    emit finished();
}

void SyncStepRunner::advance(const SyncStep& step, bool again)
{
    ++m_stepsDone;
    // The state's whole writes and the answers leave free heap behind that would stay mapped.
    if (m_stepsDone % 256 == 0)
        ReturnFreedMemory();
    if (step.action != SyncStep::Link)
        emit stepDone(step, m_stepsDone, int(m_steps.size()));
    if (again)
        nextStep();
}

// Network steps call nextStep() again from their answer.
void SyncStepRunner::runStep(const SyncStep& step)
{
    try {
        switch (step.action) {
        case SyncStep::Up:
            return upload(step, step.href, step.isNew, [this, step] {
                ++m_summary.up;
                advance(step, true);
            });
        case SyncStep::Down:
            return downloadRun(step);
        case SyncStep::Link:
            link(step);
            return advance(step, false);
        case SyncStep::DeleteLocal:
            m_cards.trash(step.file);
            m_state.drop(step.href);
            saveState(false);
            ++m_summary.deleted;
            return advance(step, false);
        case SyncStep::DeleteRemote:
            return deleteRemote(step);
        case SyncStep::Conflict:
            return conflict(step);
        }
    } catch (const VelmoraError& e) {
        fail(e.text());
    }
}

QString SyncStepRunner::freshUid(const QString& wanted, const QString& file) const
{
    if (!wanted.isEmpty() && !m_takenUids.contains(wanted))
        return wanted;
    // The same person's card twice (copied by hand, or a conflict's two sides): the second takes
    // a UID of its own made from its file name.
    return QStringLiteral("urn:uuid:") +
           QUuid::createUuidV5(QUuid::fromString(wanted.mid(9)), file).toString(QUuid::WithoutBraces);
}

QString SyncStepRunner::hrefForUid(const QString& uid) const
{
    QString tail = uid.startsWith(QLatin1String("urn:uuid:")) ? uid.mid(9) : uid;
    return m_book.path(QUrl::FullyEncoded) + QString::fromLatin1(QUrl::toPercentEncoding(tail)) +
           QStringLiteral(".vcf");
}

void SyncStepRunner::upload(const SyncStep& step, const QString& href, bool isNew, std::function<void()> then)
{
    const auto known = m_state.entries().constFind(href);
    const bool knownHere = known != m_state.entries().cend();
    SyncEntry entry;
    QByteArray body;
    try {
        const auto local = m_local.constFind(step.file);
        entry.uid = knownHere ? known->uid : freshUid(local != m_local.cend() ? local->uid : QString(), step.file);
        m_takenUids.insert(entry.uid); // before the answer: another upload may start meanwhile
        entry.href = href.isEmpty() ? hrefForUid(entry.uid) : href;
        entry.file = step.file;
        m_cards.stamp(step.file, entry);
        body = m_cards.vcardFor(step.file, entry.uid);
    } catch (const VelmoraError& e) {
        return fail(e.text());
    }
    entry.listed = false; // until a listing shows it: the server may have taken it and lost it
    entry.remoteDigest = DigestOf(body);
    CardDavClient::Headers headers;
    // The listing's ETag: one that moved on the content the last sync saw is no change there.
    const auto listedCard = m_remote.find(href);
    if (isNew || !knownHere)
        headers.append(qMakePair(QByteArrayLiteral("If-None-Match"), QByteArrayLiteral("*")));
    else
        headers.append(qMakePair(QByteArrayLiteral("If-Match"),
                                 (listedCard != m_remote.end() ? listedCard->second.etag : known->etag).toUtf8()));
    m_client.send("PUT", withPath(m_book, entry.href), body, headers,
                  [this, entry, step, then](const DavReply& reply) { uploaded(step, entry, reply, then); });
}

void SyncStepRunner::uploaded(const SyncStep& step, SyncEntry entry, const DavReply& reply,
                              const std::function<void()>& then)
{
    if (!answerOk(step, reply, "PUT", false))
        return;
    // Without an ETag the next sync reads the card back once.
    entry.etag = reply.etag;
    m_state.put(entry);
    try {
        saveState(false);
    } catch (const VelmoraError& e) {
        return fail(e.text());
    }
    then();
}

bool SyncStepRunner::answerOk(const SyncStep& step, const DavReply& reply, const char* verb, bool goneIsDone)
{
    if (!reply.ok())
        fail(reply.failure, reply.refused);
    else if (reply.status == 412)
        fail(DavText::changedMeanwhile(m_book, step.name));
    else if (reply.status / 100 != 2 && !(goneIsDone && reply.status == 404))
        fail(DavText::notUnderstood(m_book, step.name,
                                    QStringLiteral("%1：HTTP %2").arg(QLatin1String(verb)).arg(reply.status)));
    else
        return true;
    return false;
}

void SyncStepRunner::downloadRun(const SyncStep& first)
{
    QList<SyncStep> run{first};
    while (m_next < m_steps.size() && m_steps[m_next].action == SyncStep::Down && run.size() < DownloadsAtOnce)
        run.append(m_steps[m_next++]);
    std::vector<LocalCards::Down> cards;
    for (const SyncStep& step : run) {
        const RemoteCard& remote = m_remote.at(step.href);
        const auto known = m_state.entries().constFind(step.href);
        const bool here = known != m_state.entries().cend() && m_local.contains(known->file);
        cards.push_back({here ? known->file : QString(), &remote.card, remote.vcard, step.href});
    }
    const std::vector<CardStore::PutOutcome> outcomes = m_cards.putAll(cards);
    QString failure;
    for (qsizetype i = 0; i < run.size(); ++i) {
        const SyncStep& step = run[i];
        if (!outcomes[size_t(i)].failure.isEmpty()) {
            if (failure.isEmpty())
                failure = outcomes[size_t(i)].failure;
            continue;
        }
        RemoteCard& remote = m_remote.at(step.href);
        SyncEntry entry;
        entry.href = step.href;
        entry.etag = remote.etag;
        entry.uid = remote.uid;
        entry.remoteDigest = DigestOf(remote.vcard);
        entry.file = outcomes[size_t(i)].file;
        release(remote);
        try {
            m_cards.stamp(entry.file, entry);
        } catch (const VelmoraError& e) {
            // Written but not read back: the next sync finds it by its content.
            if (failure.isEmpty())
                failure = e.text();
            continue;
        }
        m_state.put(entry);
        ++m_summary.down;
        advance(step, false);
    }
    saveState(false);
    if (!failure.isEmpty())
        throw VelmoraError(failure);
}

void SyncStepRunner::link(const SyncStep& step)
{
    const auto remote = m_remote.find(step.href);
    const auto local = m_local.constFind(step.file);
    if (remote == m_remote.end() || local == m_local.cend()) {
        m_state.drop(step.href);
    } else {
        const auto known = m_state.entries().constFind(step.href);
        SyncEntry entry;
        entry.href = step.href;
        entry.etag = remote->second.etag;
        entry.uid = known != m_state.entries().cend() ? known->uid : remote->second.uid;
        if (!remote->second.vcard.isEmpty())
            entry.remoteDigest = DigestOf(remote->second.vcard);
        else if (known != m_state.entries().cend())
            entry.remoteDigest = known->remoteDigest;
        entry.file = step.file;
        entry.digest = local->digest;
        entry.size = local->size;
        entry.mtimeNs = local->mtimeNs;
        m_state.put(entry);
        release(remote->second);
    }
    saveState(false);
}

void SyncStepRunner::deleteRemote(const SyncStep& step)
{
    const QString etag = m_state.entries().value(step.href).etag;
    m_client.send("DELETE", withPath(m_book, step.href), {}, {{"If-Match", etag.toUtf8()}},
                  [this, step](const DavReply& reply) {
                      if (!answerOk(step, reply, "DELETE", true))
                          return;
                      m_state.drop(step.href);
                      try {
                          saveState(false);
                      } catch (const VelmoraError& e) {
                          return fail(e.text());
                      }
                      ++m_summary.deleted;
                      advance(step, true);
                  });
}

// The server's card stored beside the local one as "NAME (冲突).obn", which stays here: the card is
// bound to the server's version now, and neither side changes until the user deletes one file.
void SyncStepRunner::conflict(const SyncStep& step)
{
    RemoteCard& remote = m_remote.at(step.href);
    const auto known = m_state.entries().constFind(step.href);
    SyncEntry entry;
    entry.href = step.href;
    entry.etag = remote.etag;
    entry.uid = known != m_state.entries().cend() ? known->uid : remote.uid;
    entry.file = step.file;
    // The local card as the last sync left it: once the copy is gone, its changes go up.
    if (known != m_state.entries().cend() && known->file == step.file) {
        entry.digest = known->digest;
        entry.size = known->size;
        entry.mtimeNs = known->mtimeNs;
    }
    entry.remoteDigest = DigestOf(remote.vcard);
    entry.conflictCopy = m_cards.addNew(remote.card, remote.vcard, ConflictMark(), step.href);
    release(remote);
    m_state.put(entry);
    // At once: a conflict's copy is a new file that a later sync must not take for a new card.
    saveState(true);
    ++m_summary.conflicts;
    advance(step, false);
}
