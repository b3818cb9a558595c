// The list's columns in 名片夹's window: the header's menu, and the columns as kept in cardbook.json.
#include "app/cardbookwindow.h"

#include "app/cardboxpage.h"
#include "cardbox/collectionmodel.h"
#include "cardrecord/vcard.h"

#include <QHeaderView>
#include <QMenu>
#include <QTreeView>

#include <array>
#include <utility>

namespace {

struct FieldPage {
    const char* name;    // the submenu's object name
    const char* caption; // the editor's page, as its button reads
};
const std::array<FieldPage, 4> Pages = {{{"mnColumnsName", "姓名"},
                                         {"mnColumnsHome", "家庭"},
                                         {"mnColumnsCompany", "公司"},
                                         {"mnColumnsExperience", "阅历"}}};

// The editor's page a field is typed on, by the start of its key (fields the editor has no control
// for go where they belong); the name page for any other.
size_t pageOf(const QString& key)
{
    static const std::array<std::pair<const char*, size_t>, 10> starts = {{{"DeliveryInfo.Address1.", 1},
                                                                           {"TelecomInfo.Phone1.", 1},
                                                                           {"TelecomInfo.Phone2.", 1},
                                                                           {"TelecomInfo.Phone3.", 1},
                                                                           {"DeliveryInfo.Address2.", 2},
                                                                           {"TelecomInfo.Phone4.", 2},
                                                                           {"TelecomInfo.Phone5.", 2},
                                                                           {"TelecomInfo.Email2.", 2},
                                                                           {"BusinessInfo.", 2},
                                                                           {"ExplanatoryInfo.URL2", 2}}};
    for (const auto& [start, page] : starts)
        if (key.startsWith(QLatin1String(start)))
            return page;
    return key == QLatin1String("ExplanatoryInfo.Comment") ? 3 : 0;
}

// A checkable entry that shows or hides a column.
QAction* columnAction(QMenu& menu, QHeaderView& header, int column, const QString& text)
{
    QAction* action = menu.addAction(text);
    action->setCheckable(true);
    action->setChecked(!header.isSectionHidden(column));
    // The name stays: a list of nobody would be no list.
    action->setEnabled(column != CollectionModel::NameColumn);
    QObject::connect(action, &QAction::toggled, &header, [&header, column](bool shown) {
        header.setSectionHidden(column, !shown);
        if (shown && header.sectionSize(column) < header.minimumSectionSize())
            header.resizeSection(column, header.defaultSectionSize());
    });
    return action;
}

} // namespace

// The list's seven columns, then every field of the card by the editor's page it is typed on.
void CardBookWindow::showColumnMenu(const QPoint& at)
{
    QHeaderView* header = m_page->list()->header();
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("mnColumns"));
    for (int column = 0; column < CollectionModel::ColumnCount; ++column) {
        const QString text = header->model()->headerData(column, Qt::Horizontal).toString();
        columnAction(menu, *header, column, text)->setObjectName(QStringLiteral("acColumn%1").arg(column));
    }
    menu.addSeparator();
    addFieldMenus(menu);
    menu.exec(header->mapToGlobal(at));
}

void CardBookWindow::addFieldMenus(QMenu& menu)
{
    QHeaderView* header = m_page->list()->header();
    std::array<QMenu*, Pages.size()> pages{};
    for (size_t page = 0; page < Pages.size(); ++page) {
        pages[page] = menu.addMenu(QStringLiteral("%1页").arg(QString::fromUtf8(Pages[page].caption)));
        pages[page]->setObjectName(QLatin1String(Pages[page].name));
    }
    for (const CardFieldSpec& field : CardFieldRegistry()) {
        const QString key = QLatin1String(field.key);
        const int column = CollectionModel::ColumnOfField(key);
        QAction* action = columnAction(*pages[pageOf(key)], *header, column, QString::fromUtf8(field.label));
        action->setObjectName(QStringLiteral("acField.") + key);
    }
}

// The keys of the field columns shown.
QStringList CardBookWindow::shownFields() const
{
    QStringList keys;
    const QHeaderView* header = m_page->list()->header();
    for (int column = CollectionModel::ColumnCount; column < header->count(); ++column)
        if (const CardFieldSpec* field = CollectionModel::FieldOfColumn(column);
            field && !header->isSectionHidden(column))
            keys << QLatin1String(field->key);
    return keys;
}

// The columns as kept: widths, order and the sort from the header's state, the field columns by
// their keys (a layout of a version without them shows none).
void CardBookWindow::restoreColumns()
{
    QHeaderView* header = m_page->list()->header();
    const QByteArray state = std::exchange(m_headerState, {});
    if (!state.isEmpty())
        header->restoreState(state);
    const QStringList fields = std::exchange(m_shownFields, {});
    for (int column = CollectionModel::ColumnCount; column < header->count(); ++column) {
        const CardFieldSpec* field = CollectionModel::FieldOfColumn(column);
        header->setSectionHidden(column, !field || !fields.contains(QLatin1String(field->key)));
    }
    header->setSectionHidden(CollectionModel::NameColumn, false);
    if (!state.isEmpty())
        m_page->list()->sortByColumn(header->sortIndicatorSection(), header->sortIndicatorOrder());
}
