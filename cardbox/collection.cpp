/*
 * Holds the card folder in memory as a table of rows for a list to show, search, sort and change.
 * Opening loads the rows from the index, lists the folder beside it, and reads only the card files
 * whose size or modification time no longer match. Changes to files go through the store; the rows
 * they yield then pass through one step that keeps rows, search text, file lookup, name counts and
 * sort orders in agreement. Callers name cards by row number, and such numbers, like the cached
 * searches and orders, hold only until the rows next change.
 */
#include "cardbox/collection.h"

#include "cardbox/slices.h"
#include "cardbox/vcardfilereader.h"

#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cardrecord/savefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QString Extension = QStringLiteral(".obn");
// Remembered searches; adding one beyond this drops the one used longest ago.
constexpr size_t SearchesKept = 64;

// Reading many files is spread over the cores; a few are read on the spot.
constexpr size_t FilesForThreads = 64;

// Milliseconds since the epoch in both cases, so that cards with and without a receive date sort
// on one scale: an mtimeNs of 5000000000 becomes 5000.
qint64 receivedOrFileTime(const CollectionRow& row)
{
    return row.facts.received.isValid() ? row.facts.received.toMSecsSinceEpoch() : row.mtimeNs / 1000000;
}

} // namespace

// m_index is a reference into the store, so the store has to be constructed first and keep its
// index; with the default Keeps::Everything it has one to refer to.
CardCollection::CardCollection(const QString& cardDir) : m_cardDir(cardDir), m_store(cardDir), m_index(*m_store.index())
{
}

// Hands out the index's problem once: the flag is set only when there is something to tell, so a
// problem arising later is still reported, and after that every call returns an empty string.
QString CardCollection::takeIndexProblem()
{
    if (m_problemSaid || m_index.problem().isEmpty())
        return {};
    m_problemSaid = true;
    return m_index.problem();
}

// Size and modification time in nanoseconds, computed as scanFolder() does, since stamps are
// compared for exact equality: 2 s and 5 ns give 2000000005. On failure both outputs are left
// untouched.
bool CardCollection::StampOf(const QString& path, qint64& size, qint64& mtimeNs)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    size = qint64(info.st_size);
    mtimeNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

// Lists the folder with one stat per card and opens no card file. A folder that cannot be opened
// throws instead of giving an empty list, which reconcile() would take as every card having been
// removed.
QHash<QString, CardCollection::FileStamp> CardCollection::scanFolder() const
{
    QHash<QString, FileStamp> files;
    const QByteArray dirPath = QFile::encodeName(m_cardDir);
    DIR* dir = ::opendir(dirPath.constData());
    if (!dir)
        throw VelmoraError(
            QStringLiteral("无法读取名片夹“%1”：%2").arg(QDir::toNativeSeparators(m_cardDir), SystemErrorText(errno)));
    // Belongs to dir: closedir() closes it, so it must not be closed separately.
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        // Only cards: hidden files (the whole-file writer's temporary ones) and others are not.
        const size_t length = std::strlen(name);
        // The length is tested before the pointer goes back four characters from the end; five is
        // the shortest name with something before the extension, as in "a.obn".
        if (name[0] == '.' || length < 5 || std::strcmp(name + length - 4, ".obn") != 0)
            continue;
        struct stat info {};
        // With flags 0 symbolic links are followed, so a link to a regular file counts as a card,
        // stamped with its target's size and time. A file that vanished since readdir() is passed
        // over.
        if (::fstatat(dirFd, name, &info, 0) != 0 || !S_ISREG(info.st_mode))
            continue;
        files.insert(QFile::decodeName(name),
                     {qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec});
    }
    ::closedir(dir);
    return files;
}

std::vector<CollectionRow> CardCollection::readFiles(const std::vector<std::pair<QString, FileStamp>>& files) const
{
    // Sized in advance: each worker writes only its own elements and the vector never reallocates,
    // so the slices need no lock, and the result keeps the order of files.
    std::vector<CollectionRow> rows(files.size());
    const auto readRange = [&](size_t first, size_t step) {
        // Strided rather than cut into blocks: with first 1 and step 4 a worker reads files 1, 5,
        // 9 and so on.
        for (size_t i = first; i < files.size(); i += step) {
            rows[i] = RowOfFile(m_cardDir, files[i].first, files[i].second.size, files[i].second.mtimeNs);
            // What a receive knew is kept beside the card as well: a lost index loses none of it.
            m_store.fillFromKept(rows[i]);
        }
    };
    // hardware_concurrency() may return 0 when the number of cores is unknown; at least one slice
    // must run.
    const size_t threads = files.size() < FilesForThreads ? 1 : std::max(1u, std::thread::hardware_concurrency());
    RunInSlices(threads, readRange);
    return rows;
}

void CardCollection::open()
{
    m_rows.clear();
    m_rowOfFile.clear();
    m_nameCount.clear();
    m_text.clear();
    // The folder is listed (a look at every file) while the index is read.
    QHash<QString, FileStamp> files;
    std::exception_ptr scanFailure;
    std::thread scanner([&] {
        try {
            files = scanFolder();
        } catch (...) {
            // An exception leaving a thread's function would end the program, so it is carried
            // over and thrown again on the opening thread after the join.
            scanFailure = std::current_exception();
        }
    });
    std::vector<CollectionRow> kept = m_index.loadAll();
    qsizetype bytes = 0;
    for (const CollectionRow& row : kept)
        bytes += row.searchText.size() + 1;
    m_text.reserve(bytes);
    m_rows.reserve(kept.size());
    m_rowOfFile.reserve(qsizetype(kept.size()));
    for (CollectionRow& row : kept) {
        m_rowOfFile.insert(row.file, int(m_rows.size()));
        m_text.append(row.searchText);
        // The text now lives in m_text; dropping the row's copy avoids holding it twice. Row n of
        // m_text must stay row n of m_rows.
        row.searchText = QByteArray();
        m_rows.push_back(std::move(row));
    }
    kept = {};
    // files and scanFailure belong to the scanner thread until this join; neither may be looked at
    // earlier.
    scanner.join();
    if (scanFailure)
        std::rethrow_exception(scanFailure);
    // The rows have just come from the index, so asking it again for a file whose stamp differs
    // would gain nothing; such files are read.
    reconcile(files, false);
    changed(false, 0); // the rows from the index are counted as names too
}

bool CardCollection::refresh()
{
    return reconcile(scanFolder(), true);
}

void CardCollection::reindex()
{
    // Asked for: the whole file is looked at, and a damaged one made anew takes every row again.
    m_index.checkWhole();
    reconcile(scanFolder(), false, true);
}

// Brings rows and index in line with a folder listing and tells whether the list changed. Files
// missing from the listing lose their rows, and files that are new or have another stamp get fresh
// ones. With askIndex a row in the index with the same stamp saves reading the file; with readAll
// even files with an unchanged stamp are looked at again.
bool CardCollection::reconcile(const QHash<QString, FileStamp>& files, bool askIndex, bool readAll)
{
    QStringList removed;
    for (const CollectionRow& row : m_rows) {
        const auto it = files.constFind(row.file);
        if (it == files.constEnd())
            removed.append(row.file);
    }
    std::vector<std::pair<QString, FileStamp>> toRead;
    std::vector<CollectionRow> fresh;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const int row = rowOfFile(it.key());
        const FileStamp stamp = it.value();
        if (!readAll && row >= 0 && m_rows[size_t(row)].size == stamp.size &&
            m_rows[size_t(row)].mtimeNs == stamp.mtimeNs)
            continue;
        // Another program (a receive) may have made the row already, with what it knows.
        if (askIndex) {
            if (std::optional<CollectionRow> indexed = m_index.find(it.key());
                indexed && indexed->size == stamp.size && indexed->mtimeNs == stamp.mtimeNs) {
                // Goes straight to fresh and not through the index update below, since the index
                // already holds this very row.
                fresh.push_back(std::move(*indexed));
                continue;
            }
        }
        toRead.emplace_back(it.key(), stamp);
    }
    std::vector<CollectionRow> read = readFiles(toRead);
    if (!read.empty() || !removed.isEmpty()) {
        // What is kept beside the card says what its receive knew; the index's row only for a card
        // that has nothing kept (stored before anything was).
        for (CollectionRow& row : read)
            if (const int old = rowOfFile(row.file); old >= 0 && row.facts.isEmpty())
                row.facts = m_rows[size_t(old)].facts;
        std::vector<const CollectionRow*> pointers;
        pointers.reserve(read.size());
        for (const CollectionRow& row : read)
            pointers.push_back(&row);
        // The pointers refer into read, so its rows may be moved into fresh only after this call.
        m_index.update(pointers, removed, true);
    }
    for (CollectionRow& row : read)
        fresh.push_back(std::move(row));
    if (fresh.empty() && removed.isEmpty())
        return false;
    apply(std::move(fresh), removed);
    return true;
}

// The one place where rows enter or leave after loading. A fresh row for a known file drops the
// old row and is appended at the end, so numbers shift: with A, B, C and a new B, C moves from 2
// to 1 and B becomes 2.
void CardCollection::apply(std::vector<CollectionRow> fresh, const QStringList& removed)
{
    std::vector<bool> drop(m_rows.size(), false);
    bool any = false;
    for (const QString& file : removed)
        if (const int row = rowOfFile(file); row >= 0)
            drop[size_t(row)] = any = true;
    for (const CollectionRow& row : fresh)
        if (const int old = rowOfFile(row.file); old >= 0)
            drop[size_t(old)] = any = true;
    if (any) {
        // The same drop flags must be applied to the text and to the rows, or searches would name
        // the wrong cards.
        m_text.removeRows(drop);
        size_t kept = 0;
        for (size_t row = 0; row < m_rows.size(); ++row)
            if (!drop[row])
                m_rows[kept++] = std::move(m_rows[row]);
        m_rows.resize(kept);
        m_rowOfFile.clear();
        for (size_t row = 0; row < m_rows.size(); ++row)
            m_rowOfFile.insert(m_rows[row].file, int(row));
    }
    const size_t firstNew = m_rows.size();
    for (CollectionRow& row : fresh) {
        m_rowOfFile.insert(row.file, int(m_rows.size()));
        m_text.append(row.searchText);
        row.searchText = QByteArray();
        m_rows.push_back(std::move(row));
    }
    // Only when nothing was dropped do the old row numbers still hold, so that existing orders and
    // name counts can be extended instead of made anew.
    changed(!any, firstNew);
}

// Brings everything derived from m_rows up to date, and so must run after the rows are in place.
// Searches are forgotten even when rows were only added, because a new row may match an old text.
// After a removal the orders are thrown away, to be rebuilt by sorted() on demand, and the names
// are counted again from row 0.
void CardCollection::changed(bool appendedOnly, size_t firstNew)
{
    ++m_generation;
    m_searches.clear();
    if (!appendedOnly) {
        m_orders.clear();
        m_nameCount.clear();
        firstNew = 0;
    }
    for (size_t row = firstNew; row < m_rows.size(); ++row)
        if (m_rows[row].readable() && !m_rows[row].field(CollectionRow::Name).isEmpty())
            ++m_nameCount[m_rows[row].name()];
    // Rows only added: each goes into the orders already made at its place.
    for (auto& [by, order] : m_orders) {
        for (size_t row = firstNew; row < m_rows.size(); ++row) {
            const auto at = std::upper_bound(order.begin(), order.end(), int(row),
                                             [this, by = by](int a, int b) { return less(by, a, b); });
            order.insert(at, int(row));
        }
    }
}

// How many other cards bear the same name: the row itself is in the count and is taken off, so
// three cards of one name give 2. Unreadable and nameless cards were not counted and give 0.
int CardCollection::namesakes(int row) const
{
    const CollectionRow& r = m_rows[size_t(row)];
    const QStringView name = r.field(CollectionRow::Name);
    return r.readable() && !name.isEmpty() ? m_nameCount.value(name.toString()) - 1 : 0;
}

// Rows whose text contains the folded needle; a blank one finds every row. Results are remembered
// with the latest in front, so typing on narrows quickly: after "wan", "wang" is looked for only
// among the rows "wan" found.
std::vector<int> CardCollection::search(const QString& text)
{
    const QByteArray needle = FoldForSearch(text).toUtf8();
    if (needle.trimmed().isEmpty()) {
        std::vector<int> all(m_rows.size());
        for (size_t row = 0; row < all.size(); ++row)
            all[row] = int(row);
        return all;
    }
    // The longest earlier text this one contains: what it did not find, this cannot find either.
    auto best = m_searches.end();
    for (auto it = m_searches.begin(); it != m_searches.end(); ++it) {
        if (it->first == needle) {
            // splice() relinks the entry without copying it, which makes it the latest used.
            m_searches.splice(m_searches.begin(), m_searches, it);
            return m_searches.front().second;
        }
        if (needle.contains(it->first) && (best == m_searches.end() || it->first.size() > best->first.size()))
            best = it;
    }
    std::vector<int> found = best == m_searches.end() ? m_text.find(needle) : m_text.findAmong(needle, best->second);
    m_searches.emplace_front(needle, found);
    if (m_searches.size() > SearchesKept)
        m_searches.pop_back();
    return found;
}

// Must be a strict ordering that sorted() and changed() share: changed() places new rows by binary
// search, which works only in an order made by the same comparison.
bool CardCollection::less(CollectionSort by, int a, int b) const
{
    const CollectionRow& x = m_rows[size_t(a)];
    const CollectionRow& y = m_rows[size_t(b)];
    int c = 0;
    switch (by) {
    case CollectionSort::Name:
        break;
    case CollectionSort::Company:
        c = x.companyKey().compare(y.companyKey());
        break;
    case CollectionSort::Title:
        c = x.field(CollectionRow::Title).compare(y.field(CollectionRow::Title));
        break;
    case CollectionSort::Mobile:
        c = x.field(CollectionRow::Mobile).compare(y.field(CollectionRow::Mobile));
        break;
    case CollectionSort::Email:
        c = x.field(CollectionRow::Email).compare(y.field(CollectionRow::Email));
        break;
    case CollectionSort::Received: {
        const qint64 p = receivedOrFileTime(x);
        const qint64 q = receivedOrFileTime(y);
        c = p < q ? -1 : p > q ? 1 : 0;
        break;
    }
    case CollectionSort::From:
        c = QString::compare(x.facts.from, y.facts.from);
        break;
    }
    // Ties go by name, then by file name, so that every order is one order.
    if (c == 0)
        c = x.nameKey().compare(y.nameKey());
    if (c == 0)
        c = QString::compare(x.file, y.file);
    return c < 0;
}

// Row numbers in the asked order, made once and kept until changed() drops it. The reference
// points into that cache, so it must not be relied on as a snapshot across a change of the rows.
const std::vector<int>& CardCollection::sorted(CollectionSort by)
{
    auto it = m_orders.find(by);
    if (it != m_orders.end())
        return it->second;
    // The first eight bytes of the key decide most comparisons of a hundred thousand rows as one
    // integer; only equal prefixes compare the rows in full.
    const auto prefix = [](QByteArrayView key) {
        quint64 value = 0;
        // The first byte ends up highest and short keys are filled with zeros, so integers compare
        // as the bytes would: "ab" becomes 0x6162000000000000 and sorts before "abc".
        for (qsizetype i = 0; i < 8; ++i)
            value = (value << 8) | (i < key.size() ? quint8(key[i]) : 0u);
        return value;
    };
    std::vector<std::pair<quint64, int>> keyed(m_rows.size());
    for (size_t row = 0; row < keyed.size(); ++row) {
        const CollectionRow& r = m_rows[row];
        // For the other columns the key stays 0 in every row, which leaves the whole comparison to
        // less().
        quint64 key = 0;
        if (by == CollectionSort::Name)
            key = prefix(r.nameKey());
        else if (by == CollectionSort::Company)
            key = prefix(r.companyKey());
        else if (by == CollectionSort::Received)
            key = quint64(receivedOrFileTime(r)) ^ (quint64(1) << 63); // signed order as unsigned
        keyed[row] = {key, int(row)};
    }
    std::sort(keyed.begin(), keyed.end(), [this, by](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : less(by, a.second, b.second);
    });
    std::vector<int> order(keyed.size());
    for (size_t i = 0; i < keyed.size(); ++i)
        order[i] = keyed[i].second;
    return m_orders.emplace(by, std::move(order)).first->second;
}

// Stores the cards and shows those written, using the rows the store noted instead of reading the
// folder again. Failures do not throw here; they stay in the outcomes for the caller.
std::vector<CardStore::Outcome> CardCollection::storeIncoming(const std::vector<IncomingCard>& cards)
{
    std::vector<CardStore::Outcome> outcomes = m_store.addAll(cards);
    std::vector<CollectionRow> noted = m_store.takeNoted();
    if (!noted.empty())
        apply(std::move(noted), {});
    return outcomes;
}

QList<CardList::Stored> CardCollection::importVCards(const QString& path)
{
    QList<CardList::Stored> stored;
    ImportVCardFile(m_store, path, [&](std::vector<CardStore::Outcome>&& outcomes, std::vector<CollectionRow>&& rows) {
        // Applied before the outcomes are checked, so that cards already stored are in the list
        // even when a failure among them throws.
        if (!rows.empty())
            apply(std::move(rows), {});
        for (const CardStore::Outcome& outcome : outcomes) {
            if (!outcome.stored)
                throw VelmoraError(outcome.failure);
            stored.append(*outcome.stored);
        }
    });
    return stored;
}

// Throws the first failure only after the whole batch has been through the store: the cards that
// succeeded stay stored and listed, though their results are not returned.
QList<CardList::Stored> CardCollection::storeCards(const QList<TmsVCard>& cards, const CardOrigin& origin,
                                                   const QByteArray& picture)
{
    std::vector<IncomingCard> incoming;
    for (const TmsVCard& card : cards)
        incoming.push_back({card, {}, {}, {}, origin, picture});
    QList<CardList::Stored> stored;
    for (const CardStore::Outcome& outcome : storeIncoming(incoming)) {
        if (!outcome.stored)
            throw VelmoraError(outcome.failure);
        stored.append(*outcome.stored);
    }
    return stored;
}

// No vCard is passed along, so what is kept beside the card stays. If the store throws, the list
// is left as it was.
void CardCollection::replaceCard(const QString& file, const TmsVCard& card)
{
    IncomingCard incoming;
    incoming.card = card;
    incoming.origin.kind = CardOrigin::Kind::Edit;
    m_store.replace(file, incoming);
    apply(m_store.takeNoted(), {});
}

// One byte string of all the rows' vCards. A card that cannot be read is left out and named in
// failures, when given, and the rest still go out.
QByteArray CardCollection::vcardsOf(const std::vector<int>& rows, const VCard::WriteOptions& options,
                                    QStringList* failures, bool versionAsItCame)
{
    QByteArray out;
    QSet<QString> uids;
    for (const int row : rows) {
        const CollectionRow& entry = m_rows[size_t(row)];
        if (!entry.readable()) {
            if (failures)
                failures->append(QStringLiteral("%1：%2").arg(entry.file, entry.error()));
            continue;
        }
        try {
            const TmsVCard card = CardOfCardFile(ReadLinesFromFile(pathOf(row)));
            VCard::WriteOptions one = options;
            one.uid = VCard::UidOf(m_store.kept(entry.file).vcard);
            if (one.uid.isEmpty())
                one.uid = VCard::DerivedUid(card);
            // Two files of one person's very same card (copied by hand) are two contacts all the
            // same: the second takes a UID made from its file name.
            if (uids.contains(one.uid))
                one.uid =
                    QStringLiteral("urn:uuid:") +
                    QUuid::createUuidV5(QUuid::fromString(one.uid.mid(9)), entry.file).toString(QUuid::WithoutBraces);
            uids.insert(one.uid);
            // The revision is the file's modification time, so an unchanged card goes out with the
            // same one each time.
            one.revision = QDateTime::fromMSecsSinceEpoch(entry.mtimeNs / 1000000, Qt::UTC);
            out += m_store.vcardOf(entry.file, one, versionAsItCame);
        } catch (const VelmoraError& e) {
            if (failures)
                failures->append(QStringLiteral("%1：无法读取（%2）").arg(entry.file, e.text()));
        }
    }
    return out;
}

// Unreadable cards do not stop the export: the file is written with the others, and the failures
// are returned.
QStringList CardCollection::exportVCards(const std::vector<int>& rows, const QString& path,
                                         const VCard::WriteOptions& options, bool versionAsItCame)
{
    QStringList failures;
    WriteFileWhole(path, vcardsOf(rows, options, &failures, versionAsItCame));
    return failures;
}

QStringList CardCollection::remove(const std::vector<int>& rows)
{
    // Names are collected up front because apply() renumbers the rows.
    QStringList files;
    for (const int row : rows)
        files.append(m_rows[size_t(row)].file);
    const QStringList failures = m_store.trash(files);
    QStringList removed;
    for (const QString& file : files)
        if (!QFileInfo::exists(m_cardDir + file))
            removed.append(file);
    if (!removed.isEmpty())
        apply({}, removed);
    return failures;
}

QStringList CardCollection::undoRemove()
{
    const QStringList failures = m_store.restoreTrashed();
    // Compares the folder with the rows, so that files which came back are listed again even when
    // others failed.
    refresh();
    return failures;
}

void CardCollection::merge(const std::vector<std::vector<int>>& groups)
{
    QList<QStringList> files;
    QStringList gone;
    for (const std::vector<int>& rows : groups) {
        QStringList group;
        for (const int row : rows)
            group.append(m_rows[size_t(row)].file);
        // The first file of each group takes in the others and stays; the rest lose their rows.
        gone += group.mid(1);
        files.append(group);
    }
    try {
        m_store.merge(files);
    } catch (const VelmoraError&) {
        refresh(); // what was done stays done, and the list shows it
        throw;
    }
    apply(m_store.takeNoted(), gone);
}

QStringList CardCollection::undoMerge()
{
    const QStringList failures = m_store.undoMerge();
    refresh();
    return failures;
}

// The card file does not change, so its stamp still matches and refresh() would keep the old row;
// the index and the list are therefore given the changed row directly. A file without a row has
// its groups stored and nothing more.
void CardCollection::setCategories(const QString& file, const QStringList& groups)
{
    m_store.setCategories(file, groups);
    const int row = rowOfFile(file);
    if (row < 0)
        return;
    CollectionRow changed = m_rows[size_t(row)];
    changed.setGroups(groups);
    m_index.update({&changed}, {}, false);
    apply({std::move(changed)}, {});
}
