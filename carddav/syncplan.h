#pragma once

#include "carddav/syncstate.h"
#include "cardrecord/vcard.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <map>
#include <optional>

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

// A readable card file in card/ as the sync sees it.
struct LocalCard {
    QByteArray digest; // of the file's bytes now
    QString name;      // as the list shows it
    qint64 size = -1;  // the file's size and time when the listing was made
    qint64 mtimeNs = -1;
    // Read when the last sync does not know the file or its bytes changed since; then uid is the
    // card's derived UID.
    std::optional<TmsVCard> card;
    QString uid;
    // What is kept beside the card of its source (read with card when the server's text moved): a
    // change there (a birthday, the groups) is a change of the contact too.
    QByteArray kept;
};
using LocalListing = QHash<QString, LocalCard>; // file name in card/ -> card

// A card on the server as the listing shows it.
struct RemoteCard {
    QString etag;
    bool seen = false; // its ETag came in this sync's listing or multiget
    // Fetched (addressbook-multiget) when new or changed since the last sync, else empty.
    QByteArray vcard;
    QString uid;
    TmsVCard card;
};
using RemoteListing = std::map<QString, RemoteCard>; // href (path) -> card

struct SyncPlanOptions {
    bool acceptDeletions = false; // carry out deletions however many
    bool reupload = false;        // cards gone from the server go up again instead of to the trash here
};

// Deletions held back: too many cards of one side would go at once.
struct SyncHalt {
    enum Side { Local, Remote };
    Side side = Local; // the side whose cards would be deleted
    int count = 0;     // how many
    int of = 0;        // of how many cards that side shares with the last sync
};

struct SyncPlan {
    QList<SyncStep> steps;
    std::optional<SyncHalt> halt; // when set, steps hold no deletion
};

// The server gave the card under a new ETag in another text than the last sync saw: the plan then
// wants the local card read, unchanged or not, to tell a rewording from a change.
bool RemoteTextMoved(const SyncEntry& entry, const RemoteCard& remote);

// What to do to bring both sides in step, from the last sync's state and the two listings, without
// touching either side. A card gone from the server is deleted here only when a listing once showed
// it; a card only uploaded goes up again. Cards new on both sides are linked by UID or content.
SyncPlan PlanSync(const SyncState& last, const LocalListing& local, const RemoteListing& remote,
                  const SyncPlanOptions& options = {});

// The card's name as the list shows it: the formatted name, else family and given name.
QString SyncCardName(const TmsVCard& card);

// What a dry run would report of the plan.
struct SyncSummary {
    int up = 0;
    int down = 0;
    int deleted = 0;
    int conflicts = 0;
};
SyncSummary SummaryOfPlan(const QList<SyncStep>& steps);
