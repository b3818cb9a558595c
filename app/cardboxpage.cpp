/*
 * Shows the card collection as a searchable list and carries out what is asked of the cards:
 * viewing, importing, exporting, deleting, merging, mailing and syncing. Collection and model are
 * made together in ensureOpen and are null before that. Shown rows are sorted and filtered, so
 * chosenRows turns them into collection rows, and after a change the model is reloaded to match. A
 * watcher on the folder starts a short timer that refreshes the collection. A sync runs on its own
 * and reports back through syncStepDone and syncFinished, which may lead to another start.
 */
#include "app/cardboxpage.h"

#include "app/carddocument.h"
#include "app/syncsettingsdialog.h"
#include "app/trustquestion.h"
#include "cardbox/cardlist.h"
#include "cardbox/collection.h"
#include "cardbox/collectionmodel.h"
#include "cardbox/duplicates.h"
#include "carddav/carddavsettings.h"
#include "carddav/cardsync.h"
#include "cardfile/paths.h"
#include "cardrecord/error.h"
#include "mail/mailconnection.h"
#include "mail/mailsettings.h"
#include "uikit/dialogs.h"

#include <QAction>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLocale>
#include <QUrl>

#include "ui_cardboxpage.h"

namespace {

// One filter and one suffix for both directions; importing proposes no name.
Dialogs::FileDialog VCardDialog(const QString& title, const QString& proposedName)
{
    return {title, QStringLiteral("电子名片 vCard (*.vcf)|*.vcf"), QStringLiteral("vcf"), QString(), proposedName};
}

} // namespace

CardBoxPage::CardBoxPage(CardDocument& document, QWidget& owner, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::CardBoxPage>()), m_document(document), m_owner(owner)
{
    ui->setupUi(this);
    connect(ui->bnViewCard, &QPushButton::clicked, this, &CardBoxPage::bnViewCardClick);
    connect(ui->bnExportCards, &QPushButton::clicked, this, &CardBoxPage::bnExportCardsClick);
    connect(ui->bnImportCards, &QPushButton::clicked, this, &CardBoxPage::bnImportCardsClick);
    connect(ui->bnDeleteCards, &QPushButton::clicked, this, &CardBoxPage::bnDeleteCardsClick);
    connect(ui->bnUndoDelete, &QPushButton::clicked, this, &CardBoxPage::bnUndoDeleteClick);
    connect(ui->bnSendCards, &QPushButton::clicked, this, &CardBoxPage::bnSendCardsClick);
    connect(ui->bnOpenFolder, &QPushButton::clicked, this, &CardBoxPage::bnOpenFolderClick);
    connect(ui->bnSync, &QPushButton::clicked, this, &CardBoxPage::bnSyncClick);
    connect(ui->bnSyncSettings, &QPushButton::clicked, this, &CardBoxPage::bnSyncSettingsClick);
    connect(ui->bnFindDuplicates, &QPushButton::clicked, this, &CardBoxPage::bnFindDuplicatesClick);
    // Scanning is not done by the page: the click is passed on as its own signal.
    connect(ui->bnScanCard, &QPushButton::clicked, this, &CardBoxPage::scanCardRequested);
    // A double-click or Enter on a row shows its card; Enter in the search field the first one found.
    connect(ui->lvCards, &QTreeView::activated, this, &CardBoxPage::bnViewCardClick);
    connect(ui->edSearch, &QLineEdit::returnPressed, this, [this] {
        if (!m_model || m_model->rowCount() == 0)
            return;
        ui->lvCards->setCurrentIndex(m_model->index(0, 0));
        bnViewCardClick();
    });
    // The desktop's find key goes to the search field from anywhere on the page.
    auto* find = new QAction(this);
    find->setShortcut(QKeySequence::Find);
    find->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(find);
    connect(find, &QAction::triggered, this, [this] {
        ui->edSearch->setFocus(Qt::ShortcutFocusReason);
        ui->edSearch->selectAll();
    });
    // Each change in the folder starts the 150 ms again, so a burst costs one refresh. Ten files
    // written 50 ms apart end at 450 ms and are read once, at 600 ms.
    m_settle.setSingleShot(true);
    m_settle.setInterval(150);
    connect(&m_settle, &QTimer::timeout, this, &CardBoxPage::refreshCollection);
    // The signal carries a path, so the overload of start without an interval is named, which
    // keeps the one set above.
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_settle, qOverload<>(&QTimer::start));
}

// Defined here, where Ui::CardBoxPage is a complete type, as its unique_ptr needs to delete it.
CardBoxPage::~CardBoxPage() = default;

QTreeView* CardBoxPage::list() const
{
    return ui->lvCards;
}

void CardBoxPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Opened when first shown: a program that only edits a card never reads the collection. From
    // then on the folder's watcher and the receives keep it current; showing the page again does
    // not look at every file.
    if (!m_collection)
        runGuarded(&m_owner, [this] { ensureOpen(); });
}

// Safe to call again: it returns at once when the collection is there. Tasks that may run before
// the page was shown, or after a failed opening, call it first.
void CardBoxPage::ensureOpen()
{
    if (m_collection)
        return;
    const QString cardDir = CardList::CardDirectory();
    // Held in a local until open has succeeded. If it throws, m_collection stays null and the next
    // call tries again from the start.
    auto collection = std::make_unique<CardCollection>(cardDir);
    collection->open();
    m_collection = std::move(collection);
    m_model = new CollectionModel(*m_collection, this);
    ui->lvCards->setModel(m_model);
    // A first order and first widths from the contents; whoever listens to collectionOpened may
    // put kept ones in their place, which is why the signal comes last.
    ui->lvCards->sortByColumn(CollectionModel::NameColumn, Qt::AscendingOrder);
    ui->lvCards->header()->setSectionResizeMode(QHeaderView::Interactive);
    for (int column = 0; column < CollectionModel::ColumnCount; ++column)
        ui->lvCards->resizeColumnToContents(column);
    // Connected here and not in the constructor, because the lambda uses m_model without asking
    // whether it exists.
    connect(ui->edSearch, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_model->setSearchText(text);
        showCount();
    });
    connect(m_model, &QAbstractItemModel::modelReset, this, &CardBoxPage::showCount);
    m_watcher.addPath(QDir(cardDir).absolutePath());
    showCount();
    sayIndexProblem();
    emit collectionOpened();
}

void CardBoxPage::showCount()
{
    ui->lbCount->setText(m_model ? m_model->countText() : QString());
}

// Asked after opening, refreshing and syncing; an empty text means there is nothing to say.
void CardBoxPage::sayIndexProblem()
{
    const QString problem = m_collection->takeIndexProblem();
    if (!problem.isEmpty())
        Dialogs::instance().showError(&m_owner, problem);
}

void CardBoxPage::refreshCollection()
{
    if (!m_collection)
        return; // read when first shown
    runGuarded(&m_owner, [this] {
        // The model is reloaded only when refresh reports a change, so a signal from the watcher
        // without one leaves the list and its selection alone.
        if (m_collection->refresh())
            m_model->reload();
        sayIndexProblem();
    });
}

// Returns rows of the collection, not of the list. With allWhenNone an empty selection stands for
// the rows shown: if a search leaves 3 of 200 cards and none is selected, the result is those 3.
// Without a model it is empty.
std::vector<int> CardBoxPage::chosenRows(bool allWhenNone) const
{
    std::vector<int> rows;
    if (!m_model)
        return rows;
    for (const QModelIndex& index : ui->lvCards->selectionModel()->selectedRows())
        rows.push_back(m_model->collectionRow(index.row()));
    if (rows.empty() && allWhenNone)
        rows = m_model->shownRows();
    return rows;
}

void CardBoxPage::bnViewCardClick()
{
    runGuarded(&m_owner, [this] {
        const QModelIndex current = ui->lvCards->currentIndex();
        if (!m_model || !current.isValid())
            return;
        // The shown card replaces the one in the editor: unsaved changes are offered for saving first.
        if (m_replaceCardQuestion && !m_replaceCardQuestion())
            return;
        // If opening throws, cardShown is not sent, so nobody is told of a card that did not
        // appear.
        m_document.open(m_collection->pathOf(m_model->collectionRow(current.row())));
        emit cardShown();
    });
}

void CardBoxPage::bnExportCardsClick()
{
    runGuarded(&m_owner, [this] {
        // Without a selection the whole shown list is exported, as the search and filter left it.
        const std::vector<int> rows = chosenRows(true);
        if (rows.empty())
            return;
        const QString path = Dialogs::instance().saveFileName(
            &m_owner, VCardDialog(QStringLiteral("导出名片"), QStringLiteral("名片夹.vcf")));
        if (path.isEmpty())
            return;
        VCard::WriteOptions options; // 3.0: what phones and address books import
        // Taken once, so all cards of the file carry the same revision time.
        options.revision = QDateTime::currentDateTimeUtc();
        const QStringList failures = m_collection->exportVCards(rows, path, options);
        // Each failure stands for one card left out: 10 rows with 2 failures are reported as 8
        // written.
        const int written = int(rows.size()) - int(failures.size());
        const QString said = QStringLiteral("已导出 %1 张名片到 %2").arg(written).arg(QDir::toNativeSeparators(path));
        if (failures.isEmpty())
            Dialogs::instance().showNote(&m_owner, said);
        else
            Dialogs::instance().showError(&m_owner,
                                          said + QStringLiteral("；%1 张无法读取，未导出。").arg(failures.size()),
                                          failures.join(QLatin1Char('\n')));
    });
}

void CardBoxPage::bnImportCardsClick()
{
    runGuarded(&m_owner, [this] {
        // Comes before the file question, so a collection that can't be opened is reported before
        // anyone picks a file.
        ensureOpen();
        const QString path =
            Dialogs::instance().openFileName(&m_owner, VCardDialog(QStringLiteral("导入名片"), QString()));
        if (path.isEmpty())
            return;
        const QList<CardList::Stored> stored = m_collection->importVCards(path);
        int added = 0;
        // The comparison adds 1 or 0. Of 10 cards with 6 new, 1 updated and 3 unchanged or older,
        // 7 are reported as imported and 3 as already there.
        for (const CardList::Stored& card : stored)
            added += card.result == CardList::StoreResult::New || card.result == CardList::StoreResult::Updated;
        m_model->reload();
        // Numbers as phones write them ("138 0013 8000") need more room than a column's first width.
        for (const int column : {CollectionModel::MobileColumn, CollectionModel::EmailColumn})
            ui->lvCards->resizeColumnToContents(column);
        Dialogs::instance().showNote(&m_owner, QStringLiteral("从 %1 导入 %2 张名片，%3 张已在名片夹中")
                                                   .arg(QDir::toNativeSeparators(path))
                                                   .arg(added)
                                                   .arg(stored.size() - added));
    });
}

void CardBoxPage::bnDeleteCardsClick()
{
    runGuarded(&m_owner, [this] {
        // Unlike the export, deleting does not take the shown rows for an empty selection; it does
        // nothing.
        const std::vector<int> rows = chosenRows(false);
        if (rows.empty())
            return;
        // A single card is asked about by name, several by their number.
        const QString question =
            rows.size() == 1
                ? QStringLiteral("把“%1”的名片移到回收站吗？").arg(m_collection->rows()[size_t(rows.front())].name())
                : QStringLiteral("把选中的 %1 张名片移到回收站吗？").arg(rows.size());
        if (Dialogs::instance().ask(&m_owner, QStringLiteral("删除名片"), question, Dialogs::Icon::Question) !=
            Dialogs::Answer::Yes)
            return;
        const QStringList failures = m_collection->remove(rows);
        m_model->reload();
        const int removed = int(rows.size()) - int(failures.size());
        // One bar serves deleting and merging; this tells bnUndoDeleteClick which of the two to
        // take back. A later action replaces it, so only the latest can be undone here.
        m_undo = Undo::Delete;
        ui->lbUndo->setText(QStringLiteral("已删除 %1 张").arg(removed));
        // Nothing to undo is offered when none of the cards could be moved.
        ui->frUndo->setVisible(removed > 0);
        if (!failures.isEmpty())
            Dialogs::instance().showError(&m_owner, QStringLiteral("%1 张名片未能移到回收站。").arg(failures.size()),
                                          failures.join(QLatin1Char('\n')));
    });
}

void CardBoxPage::bnUndoDeleteClick()
{
    runGuarded(&m_owner, [this] {
        // Hidden before the work, so the same undo can't be clicked twice, even if it fails.
        ui->frUndo->hide();
        const QStringList failures = m_undo == Undo::Merge ? m_collection->undoMerge() : m_collection->undoRemove();
        m_model->reload();
        if (!failures.isEmpty())
            Dialogs::instance().showError(&m_owner, QStringLiteral("%1 张名片未能从回收站放回。").arg(failures.size()),
                                          failures.join(QLatin1Char('\n')));
    });
}

void CardBoxPage::bnSyncSettingsClick()
{
    runGuarded(&m_owner, [this] {
        SyncSettingsDialog dialog(MailIniPath(), &m_owner);
        dialog.setObjectName(QStringLiteral("SyncSettingsDialog"));
        dialog.exec();
    });
}

// The same person's cards found and, when the user agrees, each group made one card.
void CardBoxPage::bnFindDuplicatesClick()
{
    runGuarded(&m_owner, [this] {
        ensureOpen();
        // Each group holds the collection rows of cards taken for one person.
        const std::vector<std::vector<int>> groups = Duplicates::Find(*m_collection);
        if (groups.empty()) {
            Dialogs::instance().showNote(&m_owner, QStringLiteral("没有找到同一人的几张名片。"));
            return;
        }
        QStringList lines;
        for (const std::vector<int>& group : groups) {
            QStringList files;
            for (const int row : group)
                files << m_collection->rows()[size_t(row)].file;
            // The first card of a group gives the name, followed by the files of all its cards, so
            // the user can tell which ones are meant.
            lines << QStringLiteral("%1（%2）")
                         .arg(m_collection->rows()[size_t(group.front())].name(), files.join(QStringLiteral("、")));
        }
        // At most 12 groups are spelled out. With 15 the question shows 12 lines and an ellipsis,
        // but names 15 as the number, and a yes merges all 15.
        const QString question =
            QStringLiteral("找到 %1 个人各有几张名片：\r%2\r把每个人的名片合并为一张吗？"
                           "（所有的电话、地址和资料都保留）")
                .arg(groups.size())
                .arg(lines.mid(0, 12).join(u'\r') + (lines.size() > 12 ? QStringLiteral("\r…") : QString()));
        if (Dialogs::instance().ask(&m_owner, QStringLiteral("查找重复"), question, Dialogs::Icon::Question) !=
            Dialogs::Answer::Yes)
            return;
        m_collection->merge(groups);
        m_model->reload();
        // From here on the undo bar takes back the merge, not an earlier deletion.
        m_undo = Undo::Merge;
        ui->lbUndo->setText(QStringLiteral("已合并 %1 人的名片").arg(groups.size()));
        ui->frUndo->setVisible(true);
    });
}

// Collects the addresses of the chosen cards and hands them on by a signal; the mail itself is not
// written here.
void CardBoxPage::bnSendCardsClick()
{
    runGuarded(&m_owner, [this] {
        const std::vector<int> rows = chosenRows(false);
        if (rows.empty())
            throw VelmoraError(QStringLiteral("请先在名片夹中选出要发给的人。"));
        QStringList addresses;
        QStringList without;
        for (const int row : rows) {
            const CollectionRow& card = m_collection->rows()[size_t(row)];
            const QString address = card.email().trimmed();
            // A card that can't be read may have no name to show, so it is named by its file.
            if (address.isEmpty())
                without << (card.readable() ? card.name() : card.file);
            else if (!addresses.contains(address))
                addresses << address;
        }
        // Nobody chosen is left out silently: who has no address is said.
        if (!without.isEmpty())
            Dialogs::instance().showError(&m_owner, QStringLiteral("%1 人没有电子邮件地址，未填入收件人：%2")
                                                        .arg(without.size())
                                                        .arg(without.join(QStringLiteral("、"))));
        // The signal is sent even if some cards had no address, but not with an empty list.
        if (!addresses.isEmpty())
            emit sendRequested(addresses);
    });
}

void CardBoxPage::bnOpenFolderClick()
{
    runGuarded(&m_owner, [] { QDesktopServices::openUrl(QUrl::fromLocalFile(CardList::CardDirectory())); });
}

void CardBoxPage::bnSyncClick()
{
    runGuarded(&m_owner, [this] {
        // A second start is ignored while a sync runs; askAboutHeldDeletions and the retry after a
        // failure come through here as well.
        if (m_sync && m_sync->isBusy())
            return;
        ensureOpen();
        QStringList problems;
        // Read again at each start, so what was changed in the settings dialog counts from the
        // next sync on.
        const CardDavSettings settings = LoadCardDavSettings(MailIniPath(), &problems);
        // The problems are thrown together before anything starts, so no sync runs on settings
        // that were only partly understood.
        if (!problems.isEmpty())
            throw VelmoraError(problems.join(u'\n'));
        // Made at the first sync and kept for later ones; connecting inside this branch keeps each
        // report from arriving more than once.
        if (!m_sync) {
            m_sync = new CardSync(*m_collection, WritableDirectory(), this);
            connect(m_sync, &CardSync::stepDone, this,
                    [this](const SyncStep&, int done, int total) { syncStepDone(done, total); });
            connect(m_sync, &CardSync::finished, this, &CardBoxPage::syncFinished);
        }
        setSyncing(true);
        ui->lbSync->setText(QStringLiteral("正在同步…"));
        // The options are taken and reset in one step. An agreement to delete holds for this one
        // run, and the next sync starts from the defaults again.
        m_sync->start(settings, false, std::exchange(m_nextSyncOptions, {}));
    });
}

// Nothing was deleted: the user says whether the cards are gone for good, lost by the server (they
// go up again), or neither for now.
void CardBoxPage::askAboutHeldDeletions(const SyncHalt& halt, const QString& text)
{
    // The side decides what the second button means: for local cards it uploads them again, for
    // those on the server it merely declines.
    const bool here = halt.side == SyncHalt::Local;
    const QStringList labels{here ? QStringLiteral("删除本地的 %1 张").arg(halt.count)
                                  : QStringLiteral("删除服务器上的 %1 张").arg(halt.count),
                             here ? QStringLiteral("重新上传") : QStringLiteral("不删除")};
    const Dialogs::Answer answer =
        Dialogs::instance().ask(&m_owner, QStringLiteral("同步"), text, Dialogs::Icon::Question, here, labels);
    // Declining on the server's side ends here like Cancel, with no new sync. No gets past this
    // line only for local cards.
    if (answer == Dialogs::Answer::Cancel || (!here && answer == Dialogs::Answer::No))
        return;
    // Set before bnSyncClick, which hands them to the sync. Yes sets acceptDeletions alone, No
    // sets reupload alone.
    m_nextSyncOptions.acceptDeletions = answer == Dialogs::Answer::Yes;
    m_nextSyncOptions.reupload = answer == Dialogs::Answer::No;
    bnSyncClick();
}

// The first call ends the busy display from setSyncing: a range with a real maximum makes the bar
// show progress.
void CardBoxPage::syncStepDone(int done, int total)
{
    ui->pbSync->setRange(0, total);
    ui->pbSync->setValue(done);
}

// Importing and deleting change the collection, so they wait along with the sync button until
// syncFinished switches them on again.
void CardBoxPage::setSyncing(bool syncing)
{
    ui->bnSync->setEnabled(!syncing);
    ui->bnImportCards->setEnabled(!syncing);
    ui->bnDeleteCards->setEnabled(!syncing);
    ui->pbSync->setRange(0, 0); // busy until the plan is made
    ui->pbSync->setVisible(syncing);
}

// Ends in one of three ways: done, halted over deletions that need an answer, or failed. The
// buttons and the list are brought up to date first, whichever it is.
void CardBoxPage::syncFinished()
{
    setSyncing(false);
    // The sync has looked at the folder again: the list shows what came and went.
    m_model->reload();
    ui->lvCards->resizeColumnToContents(CollectionModel::NameColumn); // room for "（冲突）"
    sayIndexProblem();
    const QString summary = CardSync::summaryText(m_sync->summary());
    if (m_sync->failure().isEmpty()) {
        ui->lbSync->setText(QStringLiteral("同步完成：") + summary);
        return;
    }
    ui->lbSync->setText(QStringLiteral("同步未完成：") + summary);
    // Looked at before the general failure, because a halt has a failure text too and would
    // otherwise be reported as a plain error.
    if (m_sync->halt()) {
        // Halt and text are copied, since the question comes later and must not depend on what
        // m_sync holds by then.
        const SyncHalt halt = *m_sync->halt();
        const QString text = m_sync->failure();
        QTimer::singleShot(0, this, [this, halt, text] { askAboutHeldDeletions(halt, text); });
        return;
    }
    // The failure is put in the form the mail code uses, so the same function can report it or ask
    // about a certificate. A refused certificate makes it a Tls failure, anything else Refused.
    MailFailure failure;
    failure.text = m_sync->failure();
    failure.certificate = m_sync->refusedCertificate();
    failure.kind = failure.certificate ? MailFailure::Kind::Tls : MailFailure::Kind::Refused;
    // Runs inside the reply's signal: a question or a new start waits for it to unwind.
    QTimer::singleShot(0, this, [this, failure] {
        // bnSyncClick is handed over as the retry, so a new attempt goes through the same checks
        // as a click.
        ReportFailureOrAskTrust(&m_owner, failure, failure.text, [this] { bnSyncClick(); });
    });
}

// Stores the card and shows the outcome. Nothing is caught here, so errors go on to the caller.
void CardBoxPage::storeCard(const TmsVCard& card, const QString& picturePath)
{
    const QString note = storeScannedCard(card, picturePath);
    if (!note.isEmpty())
        Dialogs::instance().showNote(&m_owner, note);
}

// Stores one scanned card with its picture and returns the sentence to show, empty when nothing
// was stored. It throws when the picture can't be read.
QString CardBoxPage::storeScannedCard(const TmsVCard& card, const QString& picturePath)
{
    // A scan may arrive before the page was ever shown.
    ensureOpen();
    // The picture stays with the card it made.
    QFile picture(picturePath);
    // Opened before anything is stored, so an unreadable picture leaves no card without one.
    if (!picture.open(QIODevice::ReadOnly))
        throw VelmoraError(
            QStringLiteral("无法读取图片“%1”：%2").arg(QDir::toNativeSeparators(picturePath), picture.errorString()));
    CardOrigin origin;
    origin.kind = CardOrigin::Kind::Scan;
    origin.at = QDateTime::currentDateTimeUtc();
    // The name without its folder; the picture's bytes are passed separately below.
    origin.picture = QFileInfo(picturePath).fileName();
    const QList<CardList::Stored> stored = m_collection->storeCards({card}, origin, picture.readAll());
    m_model->reload();
    if (stored.isEmpty())
        return QString();
    const QString file = QDir::toNativeSeparators(stored.front().path);
    // One card was passed in, so the first result is the one that counts.
    switch (stored.front().result) {
    case CardList::StoreResult::New:
        return QStringLiteral("名片已存入名片夹：%1").arg(file);
    case CardList::StoreResult::Updated:
        return QStringLiteral("名片已存入名片夹，替换了此人以前的名片：%1").arg(file);
    // Both mean the collection already had this card, in the same or a newer state, and they share
    // the sentence below.
    case CardList::StoreResult::Unchanged:
    case CardList::StoreResult::Older:
        break;
    }
    return QStringLiteral("名片夹中已有这张名片：%1").arg(file);
}
