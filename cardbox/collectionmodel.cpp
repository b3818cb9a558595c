/*
 * Presents the collection as a sorted, searched and filtered table by keeping m_shown, a list of
 * collection row numbers, and answering the view through it. A change of order, search text or
 * filter, and reload(), all end in rebuild(), which makes that list anew inside a model reset. The
 * first seven columns come straight from the row, the later ones from FieldValues, which reads
 * card files on demand and keeps them by file name, size and time. Row numbers shift when the
 * collection changes, so reload() has to run before the view asks again.
 */
#include "cardbox/collectionmodel.h"

#include "cardbox/slices.h"
#include "cardrecord/error.h"
#include "cardrecord/vcard.h"

#include <QHash>
#include <QLocale>

#include <algorithm>
#include <array>
#include <thread>

namespace {

// Indexed by Column, so the order here must follow the enum; Sorts below is bound to it in the
// same way.
const std::array<const char*, CollectionModel::ColumnCount> Headers = {"姓名",     "公司", "职务", "手机",
                                                                       "电子邮件", "收到", "来自"};
const std::array<CollectionSort, CollectionModel::ColumnCount> Sorts = {
    CollectionSort::Name,  CollectionSort::Company,  CollectionSort::Title, CollectionSort::Mobile,
    CollectionSort::Email, CollectionSort::Received, CollectionSort::From};

// The registry's fields the first seven columns show already.
const std::array<const char*, 5> FieldsOfColumns = {"Identification.FormattedName", "BusinessInfo.Company.Name",
                                                    "BusinessInfo.Title", "TelecomInfo.Phone1.Number",
                                                    "TelecomInfo.Email1.Address"};

// The registry's place of each column past the first seven.
const std::vector<int>& extraFields()
{
    // Made once, at first use. A field's place in this list plus ColumnCount is its column, so
    // entry 0 is column 7 and entry 2 is column 9; the registry's order is thus the order of the
    // columns.
    static const std::vector<int> fields = [] {
        std::vector<int> made;
        const std::vector<CardFieldSpec>& registry = CardFieldRegistry();
        for (size_t field = 0; field < registry.size(); ++field)
            if (std::none_of(FieldsOfColumns.begin(), FieldsOfColumns.end(),
                             [&](const char* key) { return qstrcmp(key, registry[field].key) == 0; }))
                made.push_back(int(field));
        return made;
    }();
    return fields;
}

// Cards whose fields are kept for the field columns: many screens of rows, a few hundred KB.
constexpr qsizetype KeptCards = 2000;
// Fewer files than this are read for a sort on the window's thread alone.
constexpr size_t FilesForThreads = 1000;
// Each thread's allocations stay with the process (its own arena): a few threads read most of what
// many would.
constexpr unsigned SortThreads = 4;

QString receivedText(const CollectionRow& row)
{
    // A card can be marked as updated with no valid time of receipt; the mark then stands alone.
    if (!row.facts.received.isValid())
        return row.facts.updated ? QStringLiteral("已更新") : QString();
    const QString when = row.facts.received.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    return row.facts.updated ? when + QStringLiteral(" 已更新") : when;
}

// The first case that applies wins: an unreadable file gives its reason in whatever column is
// asked, and a conflict copy tells of the conflict rather than of its namesakes.
QVariant toolTip(const CollectionRow& row, int column, int namesakes)
{
    if (!row.readable())
        return QStringLiteral("%1：%2").arg(row.file, row.error());
    if (column == CollectionModel::NameColumn && row.file.contains(ConflictMark()))
        return QStringLiteral("同步时两边都改过这张名片：这是通讯录服务器上的那份，本机的一份也保留着");
    if (column == CollectionModel::NameColumn && namesakes > 0)
        return QStringLiteral("另有 %1 张同名的名片").arg(namesakes);
    if (column == CollectionModel::ReceivedColumn && row.facts.updated)
        return QStringLiteral("这张名片替换了同一人较早的名片");
    return {};
}

QVariant shownText(const CollectionRow& row, int column, int namesakes)
{
    if (!row.readable()) {
        // An unreadable file is listed all the same: its name, and why.
        if (column == CollectionModel::NameColumn)
            return row.file;
        if (column == CollectionModel::CompanyColumn)
            return QString(QStringLiteral("无法读取：") + row.error());
        return {};
    }
    switch (column) {
    case CollectionModel::NameColumn:
        // The conflict mark is in the file name, not in the card, and goes before the namesake
        // mark, so a name never carries both.
        if (row.file.contains(ConflictMark()))
            return QString(row.name() + QStringLiteral("（冲突）"));
        return namesakes > 0 ? QString(row.name() + QStringLiteral("（同名）")) : row.name();
    case CollectionModel::CompanyColumn:
        return row.company();
    case CollectionModel::TitleColumn:
        return row.title();
    case CollectionModel::MobileColumn:
        return row.mobile();
    case CollectionModel::EmailColumn:
        return row.email();
    case CollectionModel::ReceivedColumn:
        return receivedText(row);
    case CollectionModel::FromColumn:
        return row.facts.from;
    default:
        return {};
    }
}

} // namespace

// The field columns' values: the cards a view showed lately, each with every field, and the keys of
// every card for the field the list is sorted by.
class CollectionModel::FieldValues {
public:
    // One card file as it was read. Size and time are those of the collection's row at that moment
    // and tell whether the values still hold; used is the count of m_uses at the last look.
    struct Card {
        qint64 size = 0;
        qint64 mtimeNs = 0;
        QStringList values; // in the registry's order
        QString error;      // why the file could not be read
        quint64 used = 0;
    };

    // The reference holds only until the next call, which may insert into the hash or drop cards
    // from it.
    const Card& of(const CardCollection& collection, int at);
    // The collection's rows ordered by one field of the registry (its place), those without it last.
    const std::vector<int>& sorted(CardCollection& collection, int field);
    // The list is sorted by a column of its own again: the keys go.
    void forgetSort()
    {
        // No field has the place -1, so the next sorted() reads its keys anew. The swaps give the
        // memory back, which clear() would not do.
        m_sortField = -1;
        std::vector<Keyed>().swap(m_keys);
        std::vector<int>().swap(m_order);
    }

private:
    void forgetOldest();
    void readKeys(CardCollection& collection, int field);

    QHash<QString, Card> m_cards;
    // Goes up by one at each look, so a larger number means a later use and no two kept cards
    // share one.
    quint64 m_uses = 0;
    struct Keyed {
        QString file;
        qint64 size = 0;
        qint64 mtimeNs = 0;
        QByteArray key;
    };
    int m_sortField = -1;
    // The collection's generation that m_order was made for; another generation makes sorted()
    // build it again.
    quint64 m_sortGeneration = 0;
    std::vector<Keyed> m_keys; // by the collection's row
    std::vector<int> m_order;
};

const CollectionModel::FieldValues::Card& CollectionModel::FieldValues::of(const CardCollection& collection, int at)
{
    const CollectionRow& row = collection.rows()[size_t(at)];
    auto kept = m_cards.find(row.file);
    // A file is read when it is not kept yet, or when the row's size or time no longer agrees with
    // the kept copy, which the insert below then replaces.
    if (kept == m_cards.end() || kept->size != row.size || kept->mtimeNs != row.mtimeNs) {
        // Room is made before the new card goes in, so the card about to be returned cannot be
        // among those dropped.
        if (m_cards.size() >= KeptCards)
            forgetOldest();
        Card card{row.size, row.mtimeNs, {}, {}, 0};
        try {
            card.values = FieldsOfFile(collection.pathOf(at));
        } catch (const VelmoraError& e) {
            // The failure is kept like a value: the file is not tried again at every paint, only
            // once its size or time changes or the entry has been dropped.
            card.error = e.text();
        }
        kept = m_cards.insert(row.file, std::move(card));
    }
    kept->used = ++m_uses;
    return *kept;
}

// The half used longest ago goes.
void CollectionModel::FieldValues::forgetOldest()
{
    std::vector<quint64> uses;
    uses.reserve(size_t(m_cards.size()));
    for (const Card& card : std::as_const(m_cards))
        uses.push_back(card.used);
    // Only the middle element has to be in its place, which is cheaper than a full sort. With 2000
    // cards last used at 1 to 2000, the element at 1000 is 1001, so the cards used at 1 to 1000 go
    // and 1000 stay.
    std::nth_element(uses.begin(), uses.begin() + qsizetype(uses.size() / 2), uses.end());
    const quint64 median = uses[uses.size() / 2];
    m_cards.removeIf([median](const auto& card) { return card.value().used < median; });
}

const std::vector<int>& CollectionModel::FieldValues::sorted(CardCollection& collection, int field)
{
    // The order is good while the field, the generation and the number of rows are all the same;
    // searching or turning the direction then reads no file.
    if (field == m_sortField && m_sortGeneration == collection.generation() &&
        m_keys.size() == collection.rows().size())
        return m_order;
    // Has to come before m_sortField is set below: readKeys() compares the new field with the old
    // one to see whether the old keys can be used.
    readKeys(collection, field);
    // Ties (and every card without the field) keep the order of the names.
    m_order = collection.sorted(CollectionSort::Name);
    std::stable_sort(m_order.begin(), m_order.end(), [this](int a, int b) {
        const QByteArray& left = m_keys[size_t(a)].key;
        const QByteArray& right = m_keys[size_t(b)].key;
        // An empty key stands for a card without the field. It is never less than another, and any
        // filled key is less than it; two empty keys are equal, which keeps the comparison a valid
        // order for the sort.
        if (left.isEmpty() || right.isEmpty())
            return !left.isEmpty() && right.isEmpty();
        return left < right;
    });
    m_sortField = field;
    m_sortGeneration = collection.generation();
    return m_order;
}

// Every card's key of the field; after a change of the collection only the changed files are read,
// a good many of them in threads (as an open of the collection reads them).
void CollectionModel::FieldValues::readKeys(CardCollection& collection, int field)
{
    // Finds an old key by file name, because row numbers may have moved since. It stays empty when
    // another field was sorted by, so every readable file is then read.
    QHash<QString, qsizetype> before;
    if (field == m_sortField)
        for (size_t at = 0; at < m_keys.size(); ++at)
            before.insert(m_keys[at].file, qsizetype(at));
    const std::vector<CollectionRow>& rows = collection.rows();
    std::vector<Keyed> keys(rows.size());
    std::vector<size_t> toRead;
    for (size_t at = 0; at < rows.size(); ++at) {
        const CollectionRow& row = rows[at];
        keys[at] = Keyed{row.file, row.size, row.mtimeNs, {}};
        const qsizetype old = before.value(row.file, -1);
        // An old key that is empty is taken over as well, so an unchanged card without the field
        // is not read again.
        if (old >= 0 && m_keys[size_t(old)].size == row.size && m_keys[size_t(old)].mtimeNs == row.mtimeNs)
            keys[at].key = m_keys[size_t(old)].key;
        else if (row.readable())
            toRead.push_back(at);
    }
    // Takes every step-th entry of toRead from first on: with first 1 and step 4 the entries 1, 5,
    // 9 and so on. Calls with different starts below the step write to different elements of keys
    // and therefore need no lock.
    const auto readRange = [&](size_t first, size_t step) {
        for (size_t i = first; i < toRead.size(); i += step) {
            // A file that cannot be read sorts with those without the field; its cell says why.
            try {
                const QString value = FieldsOfFile(collection.pathOf(int(toRead[i]))).value(field);
                if (!value.isEmpty())
                    keys[toRead[i]].key = FieldSortKey(value);
            } catch (const VelmoraError&) {
            }
        }
    };
    // hardware_concurrency() may return 0 when the number is unknown, which the clamp raises to 1.
    // With 1500 files to read and 16 processors this gives 4 threads, with 999 files one.
    const size_t threads =
        toRead.size() < FilesForThreads ? 1 : std::clamp(std::thread::hardware_concurrency(), 1u, SortThreads);
    RunInSlices(threads, readRange);
    m_keys = std::move(keys);
}

// The collection is held by reference and has to outlive the model.
CollectionModel::CollectionModel(CardCollection& collection, QObject* parent)
    : QAbstractTableModel(parent), m_collection(collection), m_fieldValues(std::make_unique<FieldValues>())
{
    rebuild();
}

// Defined here and not in the header because the unique_ptr needs the whole FieldValues class to
// delete it.
CollectionModel::~CollectionModel() = default;

// FieldsOfColumns lists its keys in the order of the first five columns, so a place in it is the
// column itself: BusinessInfo.Title is at 2, which is TitleColumn. Any other key is looked up
// among the extra fields and moved up by ColumnCount.
int CollectionModel::ColumnOfField(QStringView key)
{
    for (size_t column = 0; column < FieldsOfColumns.size(); ++column)
        if (key == QLatin1String(FieldsOfColumns[column]))
            return int(column);
    const std::vector<CardFieldSpec>& registry = CardFieldRegistry();
    const std::vector<int>& extra = extraFields();
    for (size_t column = 0; column < extra.size(); ++column)
        if (key == QLatin1String(registry[size_t(extra[column])].key))
            return ColumnCount + int(column);
    return -1;
}

const CardFieldSpec* CollectionModel::FieldOfColumn(int column)
{
    const std::vector<int>& extra = extraFields();
    if (column < ColumnCount || column >= ColumnCount + int(extra.size()))
        return nullptr;
    return &CardFieldRegistry()[size_t(extra[size_t(column - ColumnCount)])];
}

// A field column has no CollectionSort of its own and gets Name here; rebuild() sorts such columns
// through FieldValues instead.
CollectionSort CollectionModel::SortOf(int column)
{
    return column >= 0 && column < ColumnCount ? Sorts[size_t(column)] : CollectionSort::Name;
}

// A table's cells have no children, so a valid parent has no rows and, below, no columns.
int CollectionModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

int CollectionModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount + int(extraFields().size());
}

QVariant CollectionModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_shown.size()))
        return {};
    // From the row of the view to the row of the collection; everything after this works with the
    // latter.
    const int at = m_shown[size_t(index.row())];
    const CollectionRow& row = m_collection.rows()[size_t(at)];
    // A view asks each cell for a dozen roles while it paints: the namesakes (a hash of the name)
    // are counted only for the name column.
    if (index.column() >= ColumnCount && (role == Qt::DisplayRole || role == Qt::ToolTipRole))
        return fieldData(at, index.column(), role);
    const bool nameColumn = index.column() == NameColumn;
    const auto namesakes = [&] { return m_collection.namesakes(at); };
    // The roles from FileRole to LetterRole do not look at the column, so an index in any column,
    // a field column too, gives the same answer for its row.
    switch (role) {
    case FileRole:
        return row.file;
    case PathRole:
        return m_collection.pathOf(at);
    case NamesakesRole:
        return namesakes();
    case UpdatedRole:
        return row.facts.updated;
    case ErrorRole:
        return row.error();
    case LetterRole:
        return LetterOf(row);
    case Qt::ToolTipRole:
        return toolTip(row, index.column(), nameColumn ? namesakes() : 0);
    case Qt::DisplayRole:
        return shownText(row, index.column(), nameColumn ? namesakes() : 0);
    default:
        return {};
    }
}

QVariant CollectionModel::fieldData(int at, int column, int role) const
{
    // An unreadable file says why in its company column already.
    if (!m_collection.rows()[size_t(at)].readable())
        return role == Qt::ToolTipRole ? toolTip(m_collection.rows()[size_t(at)], column, 0) : QVariant();
    const FieldValues::Card& card = m_fieldValues->of(m_collection, at);
    // The row counts as readable but its file could not be read just now. The cell stays blank and
    // the reason is in the tool tip.
    if (!card.error.isEmpty())
        return role == Qt::ToolTipRole ? QVariant(QStringLiteral("无法读取：") + card.error) : QVariant();
    const QString value = card.values.value(extraFields()[size_t(column - ColumnCount)]);
    // An empty value is still a text for display, but as a tool tip it gives no value at all.
    return role == Qt::DisplayRole || !value.isEmpty() ? QVariant(value) : QVariant();
}

QVariant CollectionModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    // Gives nullptr for the first seven columns, which leaves them to Headers; the check above has
    // already kept out sections past the end.
    if (const CardFieldSpec* field = FieldOfColumn(section))
        return QString::fromUtf8(field->label);
    return QString::fromUtf8(Headers[size_t(section)]);
}

void CollectionModel::sort(int column, Qt::SortOrder order)
{
    // Qt uses -1 for no sort column; such a call leaves the present order as it is.
    if (column < 0 || column >= columnCount())
        return;
    m_sortColumn = column;
    m_order = order;
    rebuild();
}

void CollectionModel::setSearchText(const QString& text)
{
    // A reset makes views drop their selection, so the same text again must not cause one.
    if (text == m_search)
        return;
    m_search = text;
    rebuild();
}

void CollectionModel::setRowFilter(std::function<bool(const CollectionRow&)> filter)
{
    m_filter = std::move(filter);
    rebuild();
}

QChar CollectionModel::LetterOf(const CollectionRow& row)
{
    // The name key starts with the reading in lower-case ASCII.
    const QByteArrayView key = row.nameKey();
    // An empty name has a key that starts with the zero byte after its empty reading, so it is
    // filed under '#' too. A key starting with 's' is 18 past 'a' and gives 'S'.
    const char first = key.isEmpty() ? '\0' : key.front();
    return first >= 'a' && first <= 'z' ? QChar(first - 'a' + 'A') : QChar(u'#');
}

void CollectionModel::reload()
{
    rebuild();
}

void CollectionModel::rebuild()
{
    // Views must be told before m_shown changes and again after it is whole; until endResetModel()
    // their old indexes mean nothing.
    beginResetModel();
    if (m_sortColumn < ColumnCount)
        m_fieldValues->forgetSort();
    // A reference to a list that the collection or FieldValues keeps for later. It is copied into
    // m_shown and never changed, as the filter and the reversal would spoil the kept order.
    const std::vector<int>& order =
        m_sortColumn < ColumnCount
            ? m_collection.sorted(SortOf(m_sortColumn))
            : m_fieldValues->sorted(m_collection, extraFields()[size_t(m_sortColumn - ColumnCount)]);
    m_shown.clear();
    if (m_search.trimmed().isEmpty()) {
        m_shown = order;
    } else {
        // Marking the hits and then walking the order keeps the sort without sorting the hits.
        // With the order 4, 1, 3, 0, 2 and the hits 0 and 3, the list becomes 3, 0.
        std::vector<char> match(order.size(), 0);
        for (const int row : m_collection.search(m_search))
            match[size_t(row)] = 1;
        for (const int row : order)
            if (match[size_t(row)])
                m_shown.push_back(row);
    }
    // Comes after the search, so the filter is asked only about rows that matched, and a row has
    // to pass both.
    if (m_filter) {
        const std::vector<CollectionRow>& rows = m_collection.rows();
        m_shown.erase(
            std::remove_if(m_shown.begin(), m_shown.end(), [&](int row) { return !m_filter(rows[size_t(row)]); }),
            m_shown.end());
    }
    // The whole list is turned round, ties included, so equal keys appear in the opposite order as
    // well.
    if (m_order == Qt::DescendingOrder)
        std::reverse(m_shown.begin(), m_shown.end());
    endResetModel();
}

QString CollectionModel::countText() const
{
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    return QStringLiteral("共 %1 张，显示 %2 张")
        .arg(chinese.toString(m_collection.count()), chinese.toString(qlonglong(m_shown.size())));
}

QString CollectionModel::shownLetters() const
{
    const std::vector<CollectionRow>& rows = m_collection.rows();
    // Made again when the rows or the generation changed. A search or a new order alters only
    // m_shown, and the letters stay good because they go by the collection's row.
    if (m_letters.size() != rows.size() || m_lettersGeneration != m_collection.generation()) {
        m_letters.resize(rows.size());
        for (size_t row = 0; row < rows.size(); ++row)
            m_letters[row] = char(LetterOf(rows[row]).unicode());
        m_lettersGeneration = m_collection.generation();
    }
    // LetterOf() gives only A to Z or '#', all below 128, so a letter can serve as the index.
    std::array<bool, 128> present{};
    for (const int row : m_shown)
        present[size_t(m_letters[size_t(row)])] = true;
    QString letters;
    // '#' comes before 'A' in ASCII, so it is added after the loop to stand last.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (present[size_t(letter)])
            letters += QLatin1Char(letter);
    if (present[size_t('#')])
        letters += u'#';
    return letters;
}
