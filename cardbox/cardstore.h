#pragma once

#include "cardbox/cardlist.h"
#include "cardbox/collectionindex.h"
#include "cardbox/collectionrow.h"
#include "cardbox/keptcontact.h"
#include "cardrecord/vcard.h"
#include "cardrecord/vcardexchange.h"

#include <QByteArrayList>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

// A card on its way into the collection: the card, what it came in, and where from.
struct IncomingCard {
    TmsVCard card;
    // The card file lines as they came (a card message's block), stored byte for byte; empty: the
    // file is written from card.
    QByteArrayList cardFile;
    // The contact's own vCard as it came, when it came as one: kept beside the card, so that what
    // the card has no field for goes out again with it.
    QByteArray vcard;
    // What names the file (a message's subject, even an empty one); none: the card's own name.
    std::optional<QString> name;
    CardOrigin origin;
    // A scanned card's picture (PNG or JPEG bytes), kept beside the card.
    QByteArray picture;
};

// The one writer of the card folder: every card that enters card/, changes there or leaves it goes
// through a store. It holds the folder's lock for each change (two programs store into one folder:
// the window and `velmora receive`, or a receive and a sync), names the files by one rule, keeps
// beside each card what its source wrote and the card has no field for and where it came from
// (KeptContact: "card.kept/NAME.obn.contact", a scanned card's picture "card.kept/NAME.obn.scan.jpg";
// beside the folder like its lock and its index, so that card/ holds nothing but cards) and keeps
// the index (card.sqlite) in step when it has one.
//
// Naming: the card's name ("NAME.obn"; a nameless card "Orbine0.obn"), a different person's card
// of that name beside it ("NAME (2).obn"), never a hidden file, never longer than a file name may
// be. The same person's card (SamePersonRule) is not stored twice: an equal one is left alone, a
// newer one replaces the older.
class CardStore {
public:
    // What a store keeps of a folder: the collection keeps its index and, beside each card, what
    // its source wrote; a folder of the user's own choosing (`velmora import --all DIR`) holds the
    // card files alone.
    enum class Keeps { Everything, CardsOnly };
    // cardDir with trailing separator.
    explicit CardStore(const QString& cardDir, Keeps keeps = Keeps::Everything);
    ~CardStore();
    CardStore(const CardStore&) = delete;
    CardStore& operator=(const CardStore&) = delete;

    const QString& cardDir() const { return m_cardDir; }
    // The index, or nullptr when the store keeps none.
    CollectionIndex* index() { return m_index.get(); }

    // Stores one card by the naming and same-person rules. Fails with the file's error; nothing is
    // written then.
    CardList::Stored add(const IncomingCard& card);
    // Many at once under one lock and one index transaction; each card's outcome or why it failed.
    struct Outcome {
        std::optional<CardList::Stored> stored;
        QString failure;
    };
    std::vector<Outcome> addAll(const std::vector<IncomingCard>& cards);
    // A card of its own beside the others, its name ending in suffix before the number and the
    // extension ("NAME (冲突).obn"): never over another file. Returns the file name.
    QString addBeside(const IncomingCard& card, const QString& suffix);
    // The card in file written anew (a card edited here and saved, a changed card from the address
    // book); what is kept beside it stays unless incoming brings a vCard of its own, and its origin
    // is added.
    void replace(const QString& file, const IncomingCard& card);
    // Many cards at once (a sync bringing cards down): each over its file as replace() writes it
    // (file set), or, file empty, as a new file as addBeside() names it; under one lock, the card
    // files flushed to the disk together, their rows in one index transaction. Each card's file or
    // why it failed, in order.
    struct Put {
        QString file;
        IncomingCard card;
    };
    struct PutOutcome {
        QString file;
        QString failure;
    };
    std::vector<PutOutcome> putAll(const std::vector<Put>& puts, const QString& suffix = {});

    // The rows of the cards written since the last call, made from the cards themselves (with what
    // a receive knows), for the collection to show without reading the files again.
    std::vector<CollectionRow> takeNoted();

    // What is kept beside the card in file (empty when nothing is).
    KeptContact kept(const QString& file) const;
    // The card and what is kept beside it as one vCard: the card's fields merged with what its
    // source wrote (a field changed here wins), in the version it came in unless options ask.
    QByteArray vcardOf(const QString& file, VCard::WriteOptions options, bool versionAsItCame = true) const;
    // What the list shows of the card's receive, from what is kept beside it; nothing when that
    // cannot be read (the card itself is unharmed).
    ReceiveFacts factsOf(const QString& file) const;
    // The receive facts and the groups of row's card, from what is kept beside it.
    void fillFromKept(CollectionRow& row) const;
    // The path of the kept picture of the card in file, empty when it has none.
    QString pictureOf(const QString& file) const;

    // The files (and what is kept beside each) moved to the desktop's trash. Returns what could not
    // be moved, each "FILE：why"; those stay.
    QStringList trash(const QStringList& files);
    // The files the last trash() moved, back where they were (撤销 right after a deletion); what
    // could not come back, each "FILE：why" (a new card took its name meanwhile).
    QStringList restoreTrashed();

    // Each group of one person's cards made one, in its first file: every value of the others kept
    // (what the card has no place for beside it, their photos and labels too), their origins
    // added, the others moved to the trash. undoMerge() right after puts everything back.
    void merge(const QList<QStringList>& groups);
    // What could not be put back, each "FILE：why".
    QStringList undoMerge();

    // The groups of the card in file (vCard CATEGORIES, so that they travel to phones and address
    // books), kept beside it; the card file itself is unchanged.
    QStringList categoriesOf(const QString& file) const { return VCard::CategoriesOf(kept(file).vcard); }
    void setCategories(const QString& file, const QStringList& categories);
    // What is kept of the card in file beside it replaced by this vCard (the kept fields edited in
    // 名片夹); the card file itself is unchanged, the origins stay.
    void setKeptVCard(const QString& file, const QByteArray& vcard);

    // The card saved as a card file at path: a file of the collection (card/ of the data folder)
    // through its store, so that what is kept beside it stays and the index learns it; any other
    // file as it is.
    // vcard: the contact's own vCard when it came as one, kept beside a card of the collection.
    static void SaveCard(const TmsVCard& card, const QString& path, const CardOrigin& origin,
                         const QByteArray& vcard = {});
    // Whether path is a file of the collection's folder.
    static bool InCollection(const QString& path);
    // The vCard kept beside the card file at path when it is a card of the collection (card/ of the
    // data folder); empty for any other file, or when nothing is kept.
    static QByteArray KeptVCardOf(const QString& path);
    // The folder of what is kept beside the cards of cardDir ("card.kept/", with separator).
    static QString KeptDirFor(const QString& cardDir);
    // The companion files of a card file name (what is kept, the picture) in the kept folder,
    // present or not.
    static QStringList CompanionsOf(const QString& file);

private:
    class Lock;
    struct Names;
    CardList::Stored store(const IncomingCard& card, Names& names);
    void writeKept(const QString& file, const IncomingCard& card, const KeptContact* earlier);
    QString freeName(const QString& stem, const std::set<QString>& taken);
    void placeAll(const std::vector<Put>& puts, const std::vector<size_t>& which, const QString& suffix,
                  std::vector<PutOutcome>& outcomes, std::vector<std::pair<QString, const IncomingCard*>>& written);
    void noteRows(const std::vector<std::pair<QString, const IncomingCard*>>& written);
    void removeLeftovers();

    QString m_cardDir;
    QString m_keptDir;
    Keeps m_keeps;
    std::unique_ptr<CollectionIndex> m_index;
    std::unique_ptr<Names> m_names;
    std::vector<CollectionRow> m_noted;
    QHash<QString, KeptContact> m_justKept;             // written by this change, until its rows are made
    std::vector<std::pair<QString, QString>> m_trashed; // the last trash(): where from, where to
    struct MergeUndo {
        QString file;
        QByteArray card;
        QByteArray kept;
        std::vector<std::pair<QString, QString>> trashed;
    };
    void mergeOne(const QStringList& files);
    std::vector<MergeUndo> m_mergeUndo;
};

// What the list shows of a card's receive: its last mail origin.
ReceiveFacts FactsOf(const KeptContact& kept);
