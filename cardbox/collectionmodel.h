#pragma once

#include "cardbox/collection.h"

#include <QAbstractTableModel>

struct CardFieldSpec;

#include <functional>
#include <memory>
#include <vector>

// The collection as a table for a list view (and for `velmora cards list`): the columns 姓名, 公司,
// 职务, 手机, 电子邮件, 收到, 来自, then one for every other field of the card (CardFieldRegistry);
// sorted by any of them; only the rows of the search text. The rows hold the first seven only: a
// field column's values are read from the card files of the rows a view asks for, a bounded number
// of cards kept; sorting by one reads that field of every card once (its keys kept, and read again
// only for the files that changed).
// Namesakes are marked in the name column, a card that replaced an older one of the same person in
// the 收到 column. After the collection changed (refresh, store, import, removal) reload().
class CollectionModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, CompanyColumn, TitleColumn, MobileColumn, EmailColumn, ReceivedColumn, FromColumn };
    static constexpr int ColumnCount = FromColumn + 1;
    enum Role {
        FileRole = Qt::UserRole + 1, // the file name in card/
        PathRole,                    // the full path
        NamesakesRole,               // how many other cards carry the same name
        UpdatedRole,                 // it replaced an older card of the same person
        ErrorRole,                   // why the file cannot be read; empty when it can
        LetterRole,                  // the A-Z index's letter of the name ('#' for any other start)
    };

    explicit CollectionModel(CardCollection& collection, QObject* parent = nullptr);
    ~CollectionModel() override;
    CollectionModel(const CollectionModel&) = delete;
    CollectionModel& operator=(const CollectionModel&) = delete;

    // The column of a field of CardFieldRegistry() (by its key): one of the first seven when it
    // shows that field, else the field's own; -1 for no field.
    static int ColumnOfField(QStringView key);
    // The registry's field a column past the first seven shows; nullptr for the first seven.
    static const CardFieldSpec* FieldOfColumn(int column);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Shows only the rows that match (CardCollection::search); every row for an empty text.
    void setSearchText(const QString& text);
    const QString& searchText() const { return m_search; }
    // Shows only the rows the filter takes (a group); none: every row. Asked at every rebuild, so
    // that it sees the rows as they are after a change.
    void setRowFilter(std::function<bool(const CollectionRow&)> filter);
    // Takes the collection's rows again, keeping the search and the order.
    void reload();

    // The collection's row shown at a row of the model.
    int collectionRow(int row) const { return m_shown[size_t(row)]; }
    // The collection's rows as shown, in the shown order (to export what is shown).
    const std::vector<int>& shownRows() const { return m_shown; }
    // "共 1,234 张，显示 12 张".
    QString countText() const;
    // The A-Z index's letters (LetterOf) of the shown rows, each once, in the order A-Z, '#'.
    QString shownLetters() const;

    // The order a column sorts by.
    static CollectionSort SortOf(int column);
    // The letter a row is filed under in the A-Z index: the first letter of the name's reading,
    // the family name read as one (单 under S), or '#'.
    static QChar LetterOf(const CollectionRow& row);

private:
    class FieldValues;
    void rebuild();
    QVariant fieldData(int at, int column, int role) const;

    CardCollection& m_collection;
    QString m_search;
    std::function<bool(const CollectionRow&)> m_filter;
    int m_sortColumn = NameColumn;
    Qt::SortOrder m_order = Qt::AscendingOrder;
    std::vector<int> m_shown;
    // Every collection row's letter, made once for each state of the collection: the list is
    // reset at every keystroke, and a look at each row's key is a cache miss for each.
    mutable std::vector<char> m_letters;
    mutable quint64 m_lettersGeneration = 0;
    std::unique_ptr<FieldValues> m_fieldValues;
};
