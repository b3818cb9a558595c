#pragma once

#include "cardbox/cardlist.h"
#include "cardbox/cardstore.h"
#include "cardbox/collectionindex.h"
#include "cardbox/collectionrow.h"
#include "cardbox/searchtext.h"
#include "cardrecord/vcardexchange.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <list>
#include <map>
#include <vector>

// What a file name carries when the sync with an address book kept both sides of a card changed on
// both: the server's is stored as "NAME (冲突).obn" beside the local one.
inline QString ConflictMark()
{
    return QStringLiteral(" (冲突)");
}

// The orders the list can be sorted in.
enum class CollectionSort { Name, Company, Title, Mobile, Email, Received, From };

// The collection (名片夹): the card files in card/ and their index. The files are the truth; the
// index (CollectionIndex) spares reading them at every start and keeps what only a receive knows.
// The rows live in memory for the list, the search and the sorting: a search looks through every
// row's folded text in one pass and, while the user types on, only among the rows the shorter
// text found.
//
// A row number is the row's place in rows(); numbers hold until the next change (open, refresh,
// a store, an import, a removal), after which a list asks again.
class CardCollection {
public:
    // cardDir with trailing separator (CardList::CardDirectory()).
    explicit CardCollection(const QString& cardDir);
    CardCollection(const CardCollection&) = delete;
    CardCollection& operator=(const CardCollection&) = delete;

    // A file's size and modification time (nanoseconds) as the rows keep them; false when the
    // file cannot be looked at.
    static bool StampOf(const QString& path, qint64& size, qint64& mtimeNs);

    // Loads the index and checks it against the folder: files added, changed (size or time) or
    // removed by hand, or an index that is missing, are read from the files and the index put
    // right. Fails only when the folder cannot be listed.
    void open();
    // The same check again (files put into card/ by hand, another program's receive); true when
    // any row changed.
    bool refresh();
    // Every file read again and its row put into the index anew (the receive facts stay).
    void reindex();

    const QString& cardDir() const { return m_cardDir; }
    const std::vector<CollectionRow>& rows() const { return m_rows; }
    int count() const { return int(m_rows.size()); }
    QString pathOf(int row) const { return m_cardDir + m_rows[size_t(row)].file; }
    // The row of a file name in card/, or -1.
    int rowOfFile(const QString& file) const { return m_rowOfFile.value(file, -1); }
    // How many other readable rows carry the row's name.
    int namesakes(int row) const;
    // Counts every change of the rows, so that a list knows when to ask again.
    quint64 generation() const { return m_generation; }

    // What went wrong with the index, the first time it is asked after it went wrong; then empty,
    // so that it is said once. The list works from the files all the same.
    QString takeIndexProblem();

    // The rows (ascending numbers) that match the text: any part of a field the list shows, the
    // pinyin of name or company with or without blanks, or its initials, regardless of case and
    // width. Every row for a blank text.
    std::vector<int> search(const QString& text);
    // Every row in the order (namesakes side by side under Name).
    const std::vector<int>& sorted(CollectionSort by);

    // The collection's one writer; every change of card/ goes through it.
    CardStore& store() { return m_store; }

    // Stores cards through the store (a received message's, say) and adds or replaces their rows.
    std::vector<CardStore::Outcome> storeIncoming(const std::vector<IncomingCard>& cards);

    // Stores every contact of a vCard file in card/ (named after each card, namesakes beside each
    // other, an equal card not twice), each with its vCard kept beside it. The file is read in
    // batches, so a file of any size takes little memory. Nothing is stored when the file cannot be
    // read as vCards; fails then with the reason.
    QList<CardList::Stored> importVCards(const QString& path);
    // Stores cards in card/ by the same rules, with where they came from (a scanned card with its
    // picture). A scanned card is newer than a stored card of the same person, and replaces it.
    QList<CardList::Stored> storeCards(const QList<TmsVCard>& cards, const CardOrigin& origin,
                                       const QByteArray& picture = {});
    // The card in file written anew (edited and saved here); what is kept beside it stays.
    void replaceCard(const QString& file, const TmsVCard& card);

    // The cards of the rows as one vCard file, each once, each with a UID of its own, each merged
    // with what its source wrote (in the version it came in, unless versionAsItCame is false). A
    // row whose file cannot be read is left out and named in failures ("FILE：why").
    QByteArray vcardsOf(const std::vector<int>& rows, const VCard::WriteOptions& options, QStringList* failures,
                        bool versionAsItCame = true);
    // The same written to path (WriteFileWhole); returns the failures.
    QStringList exportVCards(const std::vector<int>& rows, const QString& path, const VCard::WriteOptions& options,
                             bool versionAsItCame = true);

    // Moves the rows' files (and what is kept beside each) to the desktop's trash. Returns what could not be moved,
    // each "FILE：why"; those rows stay.
    QStringList remove(const std::vector<int>& rows);
    // The cards the last remove() moved to the trash, back in the list (撤销); what could not come
    // back, each "FILE：why".
    QStringList undoRemove();
    // The card's groups changed beside it (CardStore::setCategories) and in its row.
    void setCategories(const QString& file, const QStringList& groups);
    // Each group of one person's cards (rows, the card kept first) made one (CardStore::merge);
    // undoMerge() right after brings them back.
    void merge(const std::vector<std::vector<int>>& groups);
    QStringList undoMerge();

private:
    struct FileStamp {
        qint64 size = 0;
        qint64 mtimeNs = 0;
    };
    QHash<QString, FileStamp> scanFolder() const;
    bool reconcile(const QHash<QString, FileStamp>& files, bool askIndex, bool readAll = false);
    // Replaces the rows of the same files (or adds them) and drops the files named in removed.
    void apply(std::vector<CollectionRow> fresh, const QStringList& removed);
    void changed(bool appendedOnly, size_t firstNew);
    bool less(CollectionSort by, int a, int b) const;
    std::vector<CollectionRow> readFiles(const std::vector<std::pair<QString, FileStamp>>& files) const;

    QString m_cardDir;
    CardStore m_store;
    CollectionIndex& m_index;
    bool m_problemSaid = false;
    std::vector<CollectionRow> m_rows;
    QHash<QString, int> m_rowOfFile;
    QHash<QString, int> m_nameCount;
    SearchText m_text;
    quint64 m_generation = 0;

    // The last searches and what they found: typing on looks only among what the shorter text
    // found, a backspace finds its text here.
    std::list<std::pair<QByteArray, std::vector<int>>> m_searches;
    std::map<CollectionSort, std::vector<int>> m_orders;
};
