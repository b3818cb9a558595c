#pragma once

#include "carddav/carddavclient.h"
#include "carddav/carddavsettings.h"
#include "carddav/syncstate.h"
#include "cardrecord/vcard.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <map>
#include <optional>

class CardCollection;
class CardDavDiscovery;

// One thing a sync does to one card.
struct SyncStep {
    enum Action { Up, Down, DeleteLocal, DeleteRemote, Conflict, Link };
    Action action = Up;
    QString name;       // the card's name as the list shows it
    QString file;       // the local file (card/), when there is one
    QString href;       // the card on the server, when there is one
    bool isNew = false; // Up: the server has no such card (PUT If-None-Match), Down: no local file yet
};

// "up", "down", "delete-local", "delete-remote", "conflict", "link".
QString SyncActionWord(SyncStep::Action action);

// The collection kept in step with one address book, both ways. A state machine on the event
// loop: the address book is found, its cards listed (ETags by PROPFIND, or RFC 6578
// sync-collection where offered) and the new and changed ones read (addressbook-multiget); then
// the plan is made against the state of the last sync and the files in card/, and each step done
// in turn. The state is written every half second, at the end, on a failure and at once after a
// conflict: a sync cut off anywhere is completed by the next without a card twice, since a card
// found alike on both sides is linked, not copied. A card changed on both sides keeps both: the server's is stored
// beside the local one as "NAME (冲突).obn" and the local one goes up as a card of its own. An answer the server should
// not have given stops the sync there.
class CardSync : public QObject {
    Q_OBJECT
public:
    struct Summary {
        int up = 0;
        int down = 0;
        int deleted = 0;
        int conflicts = 0;
    };

    // dataDir: where card/ is (with trailing separator); the state goes to its carddav/.
    CardSync(CardCollection& collection, const QString& dataDir, QObject* parent = nullptr);
    ~CardSync() override;

    CardDavClient& client() { return m_client; }
    // Only plans: nothing is changed on either side.
    void start(const CardDavSettings& settings, bool dryRun = false);
    bool isBusy() const { return m_busy; }

    const QList<SyncStep>& plan() const { return m_plan; }
    const Summary& summary() const { return m_summary; }
    const QString& failure() const { return m_failure; }
    const std::optional<RefusedCertificate>& refusedCertificate() const { return m_refused; }
    const QUrl& addressBook() const { return m_book; }

    // "上传 3 张，下载 5 张，删除 1 张，冲突 0 张"
    static QString summaryText(const Summary& summary);

signals:
    void planned(int steps);
    void stepDone(const SyncStep& step, int done, int total);
    void finished();

private:
    struct Remote {
        QString etag;
        QByteArray vcard; // fetched when new or changed
        QString uid;
        TmsVCard card;
    };

    void discover();
    void discovered(const QUrl& book, bool syncCollection);
    void listByPropfind();
    void listBySyncCollection();
    void listed(const DavReply& reply, bool bySync);
    void fetchNext();
    void fetched(const QStringList& asked, const DavReply& reply);
    void makePlan();
    void planSteps();
    void nextStep();
    void runStep(const SyncStep& step);
    void upload(const SyncStep& step, const QString& file, const QString& href, bool isNew, std::function<void()> then);
    void download(const SyncStep& step);
    void fail(const QString& text, std::optional<RefusedCertificate> refused = std::nullopt);
    void done();

    // The path part of an href the server gave, checked to lie inside the address book; empty
    // (after failing) when it does not.
    QString ownHref(const QString& href);
    QString hrefForUid(const QString& uid) const;
    QString freshUid(const QString& wanted, const QString& file);
    QString storeNew(const TmsVCard& card, const QString& suffix);
    QByteArray vcardOfFile(const QString& file, const QString& uid);
    QString nameOfFile(const QString& file) const;
    // The state written when the last write is half a second ago, or now (force); a sync cut off
    // between two writes finds the cards of the steps since then on both sides and links them.
    void saveState(bool force);

    CardCollection& m_collection;
    QString m_dataDir;
    CardDavClient m_client;
    CardDavDiscovery* m_discovery;
    CardDavSettings m_settings;
    bool m_dryRun = false;
    bool m_busy = false;
    QUrl m_book;
    SyncState m_state;
    std::map<QString, Remote> m_remote;
    QStringList m_toFetch;
    QString m_newToken;
    QHash<QString, QByteArray> m_localDigest; // file -> digest
    QSet<QString> m_takenUids;                // of the state and the server, and of what went up
    QElapsedTimer m_lastSave;
    bool m_unsaved = false;
    QString m_knownBookPath;       // the address book the last discovery found, and sync-collection
    bool m_bookRemembered = false; // this sync asks it without a discovery
    QList<SyncStep> m_plan;
    int m_next = 0;
    int m_stepsDone = 0;
    Summary m_summary;
    QString m_failure;
    std::optional<RefusedCertificate> m_refused;
};
