#pragma once

#include "carddav/carddavclient.h"
#include "carddav/carddavsettings.h"
#include "carddav/localcards.h"
#include "carddav/locallisting.h"
#include "carddav/remotelisting.h"
#include "carddav/steprunner.h"
#include "carddav/syncplan.h"
#include "carddav/syncstate.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

class CardCollection;
class CardDavDiscovery;

// The collection kept in step with one address book, both ways. A state machine on the event
// loop: the address book is found (or the one the last sync found asked at once), its cards
// listed (RemoteLister); then the plan is made (PlanSync) against the state of the last sync and
// the files in card/, and its steps done (SyncStepRunner). A card changed on both sides keeps
// both: the server's is stored beside the local one as "NAME (冲突).obn", which never goes up;
// the card waits until the user deletes one of the two files. A plan that would delete too many cards stops the sync
// before any step (halt()), unless the options let the deletions through or turn them into uploads.
class CardSync : public QObject {
    Q_OBJECT
public:
    using Summary = SyncSummary;

    // dataDir: where card/ is (with trailing separator); the state goes to its carddav/.
    CardSync(CardCollection& collection, const QString& dataDir, QObject* parent = nullptr);
    ~CardSync() override;

    CardDavClient& client() { return m_client; }
    // The collection is not open yet: the sync opens it and lists its cards while the server
    // answers the listing (a program that opens it only to sync).
    // Nor is the list of its rows brought up to date after the sync: nobody shows it.
    void setOpensCollection(bool opens) { m_opensCollection = m_ownsCollection = opens; }
    // dryRun: only plans, nothing is changed on either side.
    void start(const CardDavSettings& settings, bool dryRun = false, const SyncPlanOptions& options = {});
    bool isBusy() const { return m_stage != Stage::Idle; }

    const QList<SyncStep>& plan() const { return m_plan; }
    // Set when the plan held back deletions and the sync stopped for it.
    const std::optional<SyncHalt>& halt() const { return m_halt; }
    const Summary& summary() const { return m_summary; }
    const QString& failure() const { return m_failure; }
    // What this sync left out and why (cards the server sent broken), in Chinese.
    const QStringList& notes() const { return m_notes; }
    const std::optional<RefusedCertificate>& refusedCertificate() const { return m_refused; }
    const QUrl& addressBook() const { return m_book; }

    // "上传 3 张，下载 5 张，删除 1 张，冲突 0 张"
    static QString summaryText(const Summary& summary);

signals:
    void planned(int steps);
    void stepDone(const SyncStep& step, int done, int total);
    void finished();

private:
    enum class Stage { Idle, Discovering, Listing, Running };

    void discover();
    void discovered(const QUrl& book, bool syncCollection, bool ahead = false);
    void listed(RemoteLister::Result result);
    void listLocal();
    void listWithState();
    void makePlan(RemoteListing remote);
    void ran();
    void fail(const QString& text, std::optional<RefusedCertificate> refused = std::nullopt);
    void done();

    CardCollection& m_collection;
    QString m_dataDir;
    CardDavClient m_client;
    CardDavDiscovery* m_discovery;
    LocalCards m_cards;
    RemoteLister m_lister;
    SyncState m_state;
    SyncStepRunner m_runner;
    CardDavSettings m_settings;
    SyncPlanOptions m_options;
    bool m_dryRun = false;
    bool m_opensCollection = false;
    bool m_ownsCollection = false;
    std::optional<LocalListing> m_local; // made while the server answered
    bool m_wrote = false;                // the plan had steps that change files
    Stage m_stage = Stage::Idle;
    QUrl m_book;
    QString m_newToken;
    QString m_knownBookPath; // the address book the last discovery found, and sync-collection
    bool m_syncCollection = false;
    bool m_slowMultiget = false; // as the last listing found it, kept beside the book
    QString m_bookToken;         // the sync token kept beside the book
    QString m_statePath;
    bool m_stateRead = false;
    bool m_askAgain = false;       // the listing under way went with a token behind the state
    bool m_bookRemembered = false; // this sync asks it without a discovery
    QList<SyncStep> m_plan;
    std::optional<SyncHalt> m_halt;
    Summary m_summary;
    QString m_failure;
    QStringList m_notes;
    std::optional<RefusedCertificate> m_refused;
};
