#include "carddav/cardsync.h"

#include "cardbox/collection.h"
#include "cardbox/pinyin.h"
#include "carddav/carddavdiscovery.h"
#include "carddav/davtexts.h"
#include "carddav/locallisting.h"
#include "cardfile/cardform.h"
#include "cardrecord/error.h"
#include "cardrecord/savefile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace {

struct KnownBook {
    QUrl url;
    bool syncCollection = false;
    bool slowMultiget = false;
    QString syncToken; // a copy of the state's, so that the listing can be asked before the state is read
};

// The address book the last discovery found from the given URL, when it is on the same server.
std::optional<KnownBook> readKnownBook(const QString& path, const QUrl& given)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
    const QUrl book(o.value(QStringLiteral("addressBook")).toString(), QUrl::StrictMode);
    if (!book.isValid() || book.scheme() != given.scheme() || book.host() != given.host() ||
        book.port() != given.port())
        return std::nullopt;
    return KnownBook{book, o.value(QStringLiteral("syncCollection")).toBool(),
                     o.value(QStringLiteral("slowMultiget")).toBool(), o.value(QStringLiteral("syncToken")).toString()};
}

void writeKnownBook(const QString& path, const KnownBook& b)
{
    const QJsonObject o{{QStringLiteral("addressBook"), b.url.toString()},
                        {QStringLiteral("syncCollection"), b.syncCollection},
                        {QStringLiteral("slowMultiget"), b.slowMultiget},
                        {QStringLiteral("syncToken"), b.syncToken}};
    WriteFileWhole(path, QJsonDocument(o).toJson());
}

} // namespace

CardSync::CardSync(CardCollection& collection, const QString& dataDir, QObject* parent)
    : QObject(parent), m_collection(collection), m_dataDir(dataDir), m_discovery(new CardDavDiscovery(m_client, this)),
      m_cards(collection), m_lister(m_client), m_runner(m_client, m_cards, m_state)
{
    connect(&m_runner, &SyncStepRunner::stepDone, this, &CardSync::stepDone);
    connect(&m_runner, &SyncStepRunner::failed, this, &CardSync::fail);
    connect(&m_runner, &SyncStepRunner::finished, this, &CardSync::ran);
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

void CardSync::start(const CardDavSettings& settings, bool dryRun, const SyncPlanOptions& options)
{
    m_settings = settings;
    m_dryRun = dryRun;
    m_options = options;
    m_stage = Stage::Discovering;
    m_plan.clear();
    m_halt.reset();
    m_summary = {};
    m_failure.clear();
    m_notes.clear();
    m_refused.reset();
    m_local.reset();
    m_wrote = false;
    m_stateRead = false;
    m_askAgain = false;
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
    if (const std::optional<KnownBook> known = readKnownBook(m_knownBookPath, url)) {
        // A card brought down gets its name's pinyin in the index: the rules (some megabytes)
        // compile while the server answers, not at the first card written. A first sync (all
        // the cards up, or all down) does without: its cards take far longer than the rules.
        if (!dryRun)
            Pinyin::Prepare();
        m_bookRemembered = true;
        m_slowMultiget = known->slowMultiget;
        m_bookToken = known->syncToken;
        return discovered(known->url, known->syncCollection, m_opensCollection && known->syncCollection);
    }
    discover();
}

void CardSync::discover()
{
    m_stage = Stage::Discovering;
    m_bookRemembered = false;
    m_slowMultiget = false;
    m_bookToken.clear();
    m_local.reset(); // made against the state of the book that was asked before
    m_discovery->start(QUrl(m_settings.url, QUrl::StrictMode), m_settings.addressBook,
                       [this](const CardDavDiscovery::Result& r) {
                           if (!r.failure.isEmpty())
                               return fail(r.failure, r.refused);
                           try {
                               if (!m_dryRun)
                                   writeKnownBook(m_knownBookPath, {r.addressBook, r.syncCollection, false, {}});
                           } catch (const VelmoraError& e) {
                               return fail(e.text());
                           }
                           discovered(r.addressBook, r.syncCollection);
                       });
}

void CardSync::discovered(const QUrl& book, bool syncCollection, bool ahead)
{
    m_stage = Stage::Listing;
    m_book = book;
    m_syncCollection = syncCollection;
    m_statePath = SyncState::pathFor(m_dataDir, book.toString(QUrl::RemoveUserInfo), m_settings.user);
    // With the token kept beside the book, the listing is asked first; the state and the local side
    // are read once the request went out whole, while the server answers.
    if (ahead) {
        m_client.whenSent([this] { listLocal(); });
        m_lister.begin(book, m_bookToken, syncCollection, m_slowMultiget,
                       [this](RemoteLister::Result r) { listed(std::move(r)); });
        return;
    }
    m_stateRead = false;
    listWithState();
}

void CardSync::listLocal()
{
    if (m_stage != Stage::Listing || m_local)
        return;
    try {
        if (!m_stateRead) {
            m_stateRead = true;
            m_state = SyncState::load(m_statePath);
            // The copy is behind the state (a sync stopped between the two): asked anew, from the
            // event loop (the request under way is dropped, not from within its own signal), or
            // when its answer comes first.
            if (m_state.syncToken() != m_bookToken) {
                m_askAgain = true;
                QTimer::singleShot(0, this, [this] {
                    if (m_askAgain && m_stage == Stage::Listing)
                        listWithState();
                });
                return;
            }
            m_lister.know(m_state);
        }
        if (!m_opensCollection)
            return;
        m_collection.open();
        m_opensCollection = false;
        m_local = ListLocalCards(m_collection, m_state, false);
    } catch (const VelmoraError& e) {
        fail(e.text());
    }
}

// The listing asked again, with the state read before the request.
void CardSync::listWithState()
{
    m_askAgain = false;
    m_client.abort();
    try {
        if (!m_stateRead)
            m_state = SyncState::load(m_statePath);
        m_stateRead = true;
    } catch (const VelmoraError& e) {
        return fail(e.text());
    }
    if (m_opensCollection)
        m_client.whenSent([this] { listLocal(); });
    m_lister.start(m_book, m_state, m_syncCollection, m_slowMultiget,
                   [this](RemoteLister::Result r) { listed(std::move(r)); });
}

void CardSync::listed(RemoteLister::Result result)
{
    // The remembered address book moved, went or no longer offers sync-collection: found anew.
    // An answer handed over before the state was read was taken without it: asked again with it.
    // A failure needs no state, and is not asked twice.
    if ((!m_stateRead || m_askAgain) && result.failure.isEmpty() && !result.unexpectedAnswer)
        return listWithState();
    if (m_bookRemembered && result.unexpectedAnswer)
        return discover();
    if (!result.failure.isEmpty())
        return fail(result.failure, result.refused);
    m_bookRemembered = false;
    if (result.slowMultiget != m_slowMultiget && !m_dryRun) {
        m_slowMultiget = result.slowMultiget;
        try {
            writeKnownBook(m_knownBookPath, {m_book, m_syncCollection, m_slowMultiget, m_bookToken});
        } catch (const VelmoraError& e) {
            return fail(e.text());
        }
    }
    if (result.tokenRefused)
        m_state.setSyncToken({});
    m_notes = result.skipped;
    // A card left out is read again by the next sync: its listing starts from nothing.
    m_newToken = result.skipped.isEmpty() ? result.syncToken : QString();
    // What a listing shows, the server keeps: from now on its absence means a deletion there.
    for (const auto& [href, card] : result.remote)
        if (card.seen)
            m_state.setListed(href);
    makePlan(std::move(result.remote));
}

void CardSync::makePlan(RemoteListing remote)
{
    LocalListing local;
    try {
        // A collection just opened was listed by its opening.
        const bool rescan = !m_opensCollection;
        if (m_opensCollection)
            m_collection.open();
        m_opensCollection = false;
        local = m_local ? std::move(*m_local) : ListLocalCards(m_collection, m_state, rescan);
        m_local.reset();
        for (const SyncEntry& e : m_state.entries()) {
            const auto r = remote.find(e.href);
            const auto l = local.find(e.file);
            if (r != remote.end() && l != local.end() && !l->card && RemoteTextMoved(e, r->second)) {
                l->card = ReadCardFile(m_collection.cardDir() + e.file);
                l->kept = m_collection.store().kept(e.file).vcard;
            }
        }
    } catch (const VelmoraError& e) {
        return fail(e.text());
    }
    SyncPlan plan = PlanSync(m_state, local, remote, m_options);
    m_plan = plan.steps;
    m_halt = plan.halt;
    int shown = 0;
    for (const SyncStep& s : m_plan)
        shown += s.action != SyncStep::Link;
    emit planned(shown);
    if (m_halt)
        return fail(DavText::deletionsHeld(m_halt->side == SyncHalt::Local, m_halt->count, m_halt->of));
    if (m_dryRun) {
        m_summary = SummaryOfPlan(m_plan);
        return done();
    }
    m_stage = Stage::Running;
    m_wrote = shown > 0;
    // The cards read for the plan are needed no more: what goes up is read from its file again.
    // A large first upload would otherwise hold every card of the collection until its end.
    for (LocalCard& l : local) {
        l.card.reset();
        l.kept.clear();
    }
    m_runner.start(m_book, m_plan, std::move(remote), std::move(local));
}

void CardSync::ran()
{
    m_state.setSyncToken(m_newToken);
    try {
        // A few changes go into the file of recent changes beside the whole: writing the whole
        // (10,000 cards: 5 MB) waits until they are many.
        m_runner.saveState(true);
        if (m_newToken != m_bookToken && m_syncCollection) {
            m_bookToken = m_newToken;
            writeKnownBook(m_knownBookPath, {m_book, m_syncCollection, m_slowMultiget, m_bookToken});
        }
    } catch (const VelmoraError& e) {
        m_failure = e.text();
    }
    done();
}

// Ends the run before it returns: m_busy is false afterwards and requests under way are dropped.
// Callers must return at once or test m_busy before going on.
void CardSync::fail(const QString& text, std::optional<RefusedCertificate> refused)
{
    m_failure = text;
    m_refused = std::move(refused);
    done();
}

void CardSync::done()
{
    m_client.abort();
    if (m_stage == Stage::Running) {
        m_summary = m_runner.summary();
        // The steps done before a failure are kept.
        try {
            if (m_runner.unsaved())
                m_runner.saveWhole();
        } catch (const VelmoraError& e) {
            if (m_failure.isEmpty())
                m_failure = e.text();
        }
    }
    // Cards written or moved meanwhile show in the list; a sync that changed no file leaves it as
    // the plan's listing found it (the store keeps the index in step either way).
    try {
        if (m_wrote && !m_ownsCollection)
            m_collection.refresh();
    } catch (const VelmoraError& e) {
        if (m_failure.isEmpty())
            m_failure = e.text();
    }
    m_stage = Stage::Idle;
    emit finished();
}
