#include "cardbox/collectionmodel.h"

#include <QLocale>

#include <algorithm>

#include <array>

namespace {

const std::array<const char*, CollectionModel::ColumnCount> Headers = {"姓名",     "公司", "职务", "手机",
                                                                       "电子邮件", "收到", "来自"};
const std::array<CollectionSort, CollectionModel::ColumnCount> Sorts = {
    CollectionSort::Name,  CollectionSort::Company,  CollectionSort::Title, CollectionSort::Mobile,
    CollectionSort::Email, CollectionSort::Received, CollectionSort::From};

QString receivedText(const CollectionRow& row)
{
    if (!row.facts.received.isValid())
        return row.facts.updated ? QStringLiteral("已更新") : QString();
    const QString when = row.facts.received.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    return row.facts.updated ? when + QStringLiteral(" 已更新") : when;
}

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

CollectionModel::CollectionModel(CardCollection& collection, QObject* parent)
    : QAbstractTableModel(parent), m_collection(collection)
{
    rebuild();
}

CollectionSort CollectionModel::SortOf(int column)
{
    return column >= 0 && column < ColumnCount ? Sorts[size_t(column)] : CollectionSort::Name;
}

int CollectionModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

int CollectionModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CollectionModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_shown.size()))
        return {};
    const int at = m_shown[size_t(index.row())];
    const CollectionRow& row = m_collection.rows()[size_t(at)];
    // A view asks each cell for a dozen roles while it paints: the namesakes (a hash of the name)
    // are counted only for the name column.
    const bool nameColumn = index.column() == NameColumn;
    const auto namesakes = [&] { return m_collection.namesakes(at); };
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

QVariant CollectionModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromUtf8(Headers[size_t(section)]);
}

void CollectionModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= ColumnCount)
        return;
    m_sortColumn = column;
    m_order = order;
    rebuild();
}

void CollectionModel::setSearchText(const QString& text)
{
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
    const char first = key.isEmpty() ? '\0' : key.front();
    return first >= 'a' && first <= 'z' ? QChar(first - 'a' + 'A') : QChar(u'#');
}

void CollectionModel::reload()
{
    rebuild();
}

void CollectionModel::rebuild()
{
    beginResetModel();
    const std::vector<int>& order = m_collection.sorted(SortOf(m_sortColumn));
    m_shown.clear();
    if (m_search.trimmed().isEmpty()) {
        m_shown = order;
    } else {
        std::vector<char> match(order.size(), 0);
        for (const int row : m_collection.search(m_search))
            match[size_t(row)] = 1;
        for (const int row : order)
            if (match[size_t(row)])
                m_shown.push_back(row);
    }
    if (m_filter) {
        const std::vector<CollectionRow>& rows = m_collection.rows();
        m_shown.erase(
            std::remove_if(m_shown.begin(), m_shown.end(), [&](int row) { return !m_filter(rows[size_t(row)]); }),
            m_shown.end());
    }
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
    if (m_letters.size() != rows.size() || m_lettersGeneration != m_collection.generation()) {
        m_letters.resize(rows.size());
        for (size_t row = 0; row < rows.size(); ++row)
            m_letters[row] = char(LetterOf(rows[row]).unicode());
        m_lettersGeneration = m_collection.generation();
    }
    std::array<bool, 128> present{};
    for (const int row : m_shown)
        present[size_t(m_letters[size_t(row)])] = true;
    QString letters;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (present[size_t(letter)])
            letters += QLatin1Char(letter);
    if (present[size_t('#')])
        letters += u'#';
    return letters;
}
