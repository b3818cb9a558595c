// The groups of 名片夹's window: read from what is kept beside each card (CATEGORIES), shown as a
// list to filter by, changed for the chosen cards.
#include "app/cardbookwindow.h"
#include "app/cardboxpage.h"
#include "cardbox/collection.h"
#include "cardbox/collectionmodel.h"
#include "cardrecord/error.h"
#include "uikit/dialogs.h"

#include <QCollator>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTreeView>

#include "ui_cardbookwindow.h"

QStringList CardBookWindow::groupsOf(const CollectionRow& row) const
{
    // The groups are in the rows (and the index): a hundred thousand cards need no look at their
    // kept files to be grouped.
    return row.groups();
}

// Lists 全部, the star and the other groups with their counts. The generation and the shown group
// remembered at the last filling decide whether the rows are counted again.
void CardBookWindow::fillGroupList()
{
    CardCollection& collection = *m_page->collection();
    // The generation is remembered as 0 and the shown group as empty at first, so without the flag
    // a collection at generation 0 would pass for one already listed.
    if (m_groupsFilled && m_groupsGeneration == collection.generation() && m_groupsShown == m_group)
        return;
    m_groupsFilled = true;
    m_groupsGeneration = collection.generation();
    m_groupsShown = m_group;
    QHash<QString, int> counts;
    for (const CollectionRow& row : collection.rows())
        for (const QString& group : groupsOf(row))
            ++counts[group];
    QStringList names = counts.keys();
    if (!m_group.isEmpty() && !names.contains(m_group))
        names << m_group; // the group shown stays listed when its last card left it
    // The star is taken out before sorting and put in front afterwards, so it is listed even when
    // no card has it. With 同事 and 星标 in use the order becomes the empty name, 星标, 同事.
    names.removeAll(StarGroup);
    QCollator chinese{QLocale(QLocale::Chinese, QLocale::China)};
    std::sort(names.begin(), names.end(), chinese);
    names.prepend(StarGroup);
    names.prepend(QString()); // 全部

    // Clearing the list and setting its current item would both signal groupChosen. With no
    // current item it would read the empty name and drop the filter that is in force.
    const QSignalBlocker quiet(ui->lwGroups);
    ui->lwGroups->clear();
    for (const QString& name : names) {
        // 全部 takes the number of cards, not the sum of the groups: a card in two groups is counted
        // in both, one without a group in none.
        const int count = name.isEmpty() ? collection.count() : counts.value(name);
        auto* item = new QListWidgetItem(
            QStringLiteral("%1（%2）").arg(name.isEmpty() ? QStringLiteral("全部") : name).arg(count));
        // The bare name travels as data, because the text also carries the count and perhaps a
        // star.
        item->setData(Qt::UserRole, name);
        if (name == StarGroup)
            item->setText(QStringLiteral("★ ") + item->text());
        ui->lwGroups->addItem(item);
        if (name == m_group)
            ui->lwGroups->setCurrentItem(item);
    }
    // The typed name stays while the choices change under it.
    const QString typed = ui->cbGroup->currentText();
    const QSignalBlocker quietCombo(ui->cbGroup);
    ui->cbGroup->clear();
    // The first two names, 全部 and the star, are no choices here: the one is no group and the other
    // has its own button.
    ui->cbGroup->addItems(names.mid(2));
    ui->cbGroup->setCurrentText(typed);
}

void CardBookWindow::groupChosen()
{
    const QListWidgetItem* item = ui->lwGroups->currentItem();
    const QString group = item ? item->data(Qt::UserRole).toString() : QString();
    if (group == m_group)
        return;
    // The filter reads m_group through this whenever it runs and holds no copy, so the new group
    // must be in place before the filter is set.
    m_group = group;
    CollectionModel* model = m_page->model();
    if (m_group.isEmpty())
        model->setRowFilter({});
    else
        model->setRowFilter([this](const CollectionRow& row) { return groupsOf(row).contains(m_group); });
}

// The name is checked here for both adding and removing. It throws instead of returning an empty
// name, so callers go no further without a usable group.
QString CardBookWindow::typedGroup() const
{
    const QString name = ui->cbGroup->currentText().trimmed();
    if (name.isEmpty())
        throw VelmoraError(QStringLiteral("请先选择分组，或写下新分组的名称。"));
    // CATEGORIES separates its values by commas; a name with one would come back as two groups.
    if (name.contains(u',') || name.contains(u'，'))
        throw VelmoraError(QStringLiteral("分组名称“%1”含有逗号：手机和通讯录会把它当成两个分组。").arg(name));
    return name;
}

// Gives file names, not row numbers, because rows may be numbered anew once the collection changes
// and choose must find the same cards afterwards.
QStringList CardBookWindow::chosenFiles() const
{
    QStringList files;
    if (!m_page->model())
        return files;
    for (const int row : m_page->chosenRows(false))
        files << m_page->collection()->rows()[size_t(row)].file;
    if (files.isEmpty())
        throw VelmoraError(QStringLiteral("请先在名片夹中选中名片。"));
    return files;
}

// The same cards chosen again after the list was rebuilt.
void CardBookWindow::choose(const QStringList& files)
{
    CollectionModel* model = m_page->model();
    QItemSelectionModel* selection = m_page->list()->selectionModel();
    // Gathered into one selection and applied once, so the view does not follow a change for each
    // card. Files not in the list now, such as a card just taken out of the group shown, are
    // passed over.
    QItemSelection chosen;
    for (int row = 0; row < model->rowCount(); ++row)
        if (files.contains(model->index(row, 0).data(CollectionModel::FileRole).toString()))
            chosen.select(model->index(row, 0), model->index(row, model->columnCount() - 1));
    if (chosen.isEmpty())
        return;
    // Moves the current row without touching the selection; the next line then replaces the
    // selection as a whole.
    selection->setCurrentIndex(chosen.first().topLeft(), QItemSelectionModel::NoUpdate);
    selection->select(chosen, QItemSelectionModel::ClearAndSelect);
    currentChanged();
}

// Applies change to the groups of each chosen card and writes back those that differ. The files
// are gathered first, since the reload at the end rebuilds the list and the choice is made again
// from them.
void CardBookWindow::changeGroups(const std::function<QStringList(const QStringList&)>& change)
{
    const QStringList files = chosenFiles();
    CardCollection& collection = *m_page->collection();
    QStringList failures;
    for (const QString& file : files) {
        const int row = collection.rowOfFile(file);
        const QStringList before = row >= 0 ? collection.rows()[size_t(row)].groups() : QStringList();
        const QStringList after = change(before);
        // A card that already has what was asked for is not written.
        if (after == before)
            continue;
        // Caught for each card, so one that can't be written does not stop the rest; the failures
        // are shown together after the list is current again.
        try {
            collection.setCategories(file, after);
        } catch (const VelmoraError& e) {
            failures << QStringLiteral("%1：%2").arg(file, e.text());
        }
    }
    m_page->model()->reload();
    choose(files);
    if (!failures.isEmpty())
        Dialogs::instance().showError(this, QStringLiteral("%1 张名片的分组未能改变。").arg(failures.size()),
                                      failures.join(u'\n'));
}

void CardBookWindow::bnAddToGroupClick()
{
    runGuarded(this, [this] {
        const QString group = typedGroup();
        changeGroups([&group](QStringList groups) {
            if (!groups.contains(group))
                groups << group;
            return groups;
        });
    });
}

void CardBookWindow::bnRemoveFromGroupClick()
{
    runGuarded(this, [this] {
        const QString group = typedGroup();
        changeGroups([&group](QStringList groups) {
            groups.removeAll(group);
            return groups;
        });
    });
}

void CardBookWindow::bnStarClick()
{
    runGuarded(this, [this] {
        // Several cards are starred or unstarred as one. With one of two starred this ends false
        // and both get the star; on the next click it stays true and both lose it.
        bool allStarred = true;
        const CardCollection& collection = *m_page->collection();
        for (const QString& file : chosenFiles()) {
            const int row = collection.rowOfFile(file);
            allStarred = allStarred && row >= 0 && collection.rows()[size_t(row)].groups().contains(StarGroup);
        }
        changeGroups([allStarred](QStringList groups) {
            // Taken out in both cases, so that a card already starred does not get the star twice.
            groups.removeAll(StarGroup);
            if (!allStarred)
                groups << StarGroup;
            return groups;
        });
    });
}
