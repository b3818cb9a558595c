/*
 * Builds the contacts window around the card list and keeps the groups, the letters and the detail
 * in step with it. The list page opens its collection late and says so by a signal; only then is
 * there a model to connect to. From then on a reset of the model runs listReset, which updates
 * letters, groups and detail, and a change of the current row updates the detail alone. The layout
 * is read before the first show and written when the window hides; column settings wait in members
 * until the model exists.
 */
#include "app/cardbookwindow.h"

#include "app/cardboxpage.h"
#include "app/contactdetail.h"
#include "app/keptfieldsdialog.h"
#include "cardbox/collection.h"
#include "cardbox/collectionmodel.h"
#include "cardfile/paths.h"
#include "cardrecord/error.h"
#include "cardrecord/savefile.h"
#include "uikit/dialogs.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QHideEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui_cardbookwindow.h"

namespace {

// The strip from top to bottom. A button's text is compared with the letters the model reports, so
// both must use the same characters.
const QString Letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ#");

// A missing key or a value that is no string gives an empty array, which the restore calls of the
// window and splitter refuse, leaving things as they are.
QByteArray keptBytes(const QJsonObject& json, const char* key)
{
    return QByteArray::fromBase64(json.value(QLatin1String(key)).toString().toLatin1());
}

} // namespace

const QString CardBookWindow::StarGroup = QStringLiteral("星标");

CardBookWindow::CardBookWindow(CardDocument& document, QWidget* parent)
    : QWidget(parent, Qt::Window), ui(std::make_unique<Ui::CardBookWindow>())
{
    ui->setupUi(this);
    // The page sits inside wgList but is given the whole window as owner, the parent for its
    // dialogs.
    m_page = new CardBoxPage(document, *this, ui->wgList);
    m_page->setObjectName(QStringLiteral("CardBox"));
    ui->listLayout->addWidget(m_page, 1);
    buildLetters();
    ui->cbGroup->lineEdit()->setPlaceholderText(QStringLiteral("分组名称"));
    // Spare width goes to the list and the detail, weighted 3 to 1; the groups at 0 keep theirs.
    ui->spCardBook->setStretchFactor(0, 0);
    ui->spCardBook->setStretchFactor(1, 3);
    ui->spCardBook->setStretchFactor(2, 1);
    ui->spCardBook->setSizes({150, 560, 290});
    QHeaderView* header = m_page->list()->header();
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::customContextMenuRequested, this, &CardBookWindow::showColumnMenu);
    connect(m_page, &CardBoxPage::collectionOpened, this, &CardBookWindow::collectionOpened);
    connect(ui->lwGroups, &QListWidget::currentRowChanged, this, &CardBookWindow::groupChosen);
    connect(ui->bnAddToGroup, &QPushButton::clicked, this, &CardBookWindow::bnAddToGroupClick);
    connect(ui->bnRemoveFromGroup, &QPushButton::clicked, this, &CardBookWindow::bnRemoveFromGroupClick);
    connect(ui->bnStar, &QPushButton::clicked, this, &CardBookWindow::bnStarClick);
    connect(ui->bnEditKept, &QPushButton::clicked, this, &CardBookWindow::bnEditKeptClick);
    ContactDetail::ShowNothing(*ui->tbDetail, QStringLiteral("选中一张名片，这里显示它的全部内容。"));
}

// A hidden window was saved by hideEvent. One still visible must be saved here, because once the
// base destructor runs, this class's override is no longer called.
CardBookWindow::~CardBookWindow()
{
    // A program that quits with the window open keeps its layout all the same.
    if (isVisible())
        saveLayout();
}

QString CardBookWindow::LayoutPath()
{
    return WritableDirectory() + QStringLiteral("cardbook.json");
}

// Makes one button for each letter, disabled until listReset knows which letters have names.
void CardBookWindow::buildLetters()
{
    auto* layout = new QVBoxLayout(ui->wgLetters);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const QChar letter : Letters) {
        auto* button = new QToolButton(ui->wgLetters);
        button->setObjectName(QStringLiteral("bnLetter") +
                              (letter == u'#' ? QStringLiteral("Other") : QString(letter)));
        button->setText(QString(letter));
        button->setAutoRaise(true);
        // A click on the strip leaves the keyboard focus where it was.
        button->setFocusPolicy(Qt::NoFocus);
        button->setFixedWidth(20);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        // With no spacing or margins the 27 buttons need at least 27 × 12 = 324 pixels of height;
        // above that they share what there is.
        button->setMinimumHeight(12);
        button->setEnabled(false);
        connect(button, &QToolButton::clicked, this, [this, letter] { letterClicked(letter); });
        layout->addWidget(button);
    }
    m_letters = ui->wgLetters;
}

// The layout is read once, before show, so the window appears at its kept place; later calls leave
// the size it has by then.
void CardBookWindow::showAndRaise()
{
    if (!m_layoutRestored) {
        m_layoutRestored = true;
        restoreLayout();
    }
    show();
    raise();
    activateWindow();
}

// The selection model comes with the model, so it can be connected only now. listReset is called
// directly because the model was filled before anyone listened to its resets.
void CardBookWindow::collectionOpened()
{
    CollectionModel* model = m_page->model();
    connect(model, &QAbstractItemModel::modelReset, this, &CardBookWindow::listReset);
    connect(m_page->list()->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &CardBookWindow::currentChanged);
    restoreColumns();
    listReset();
}

// After every change of the list: the letters that have names, the groups and their counts, the
// detail of what is current.
void CardBookWindow::listReset()
{
    // Every keystroke in the search field resets the list: the letters come from the model's
    // table (a QVariant for each of a hundred thousand rows took longer than a frame), the groups
    // are counted again only when the collection changed.
    const QString present = m_page->model()->shownLetters();
    for (auto* button : m_letters->findChildren<QToolButton*>())
        button->setEnabled(present.contains(button->text()));
    fillGroupList();
    currentChanged();
}

// Takes the row from the list and not from the signal, so listReset and choose can call it too.
void CardBookWindow::currentChanged()
{
    const QModelIndex current = m_page->list()->currentIndex();
    if (!current.isValid()) {
        ContactDetail::ShowNothing(*ui->tbDetail, QStringLiteral("选中一张名片，这里显示它的全部内容。"));
        return;
    }
    runGuarded(this, [this, current] {
        ContactDetail::Show(*ui->tbDetail, *m_page->collection(), m_page->model()->collectionRow(current.row()));
    });
}

// The kept fields of the current card edited in a dialog, written beside the card by the store.
void CardBookWindow::bnEditKeptClick()
{
    runGuarded(this, [this] {
        const QModelIndex current = m_page->list()->currentIndex();
        if (!current.isValid())
            throw VelmoraError(QStringLiteral("请先选中一张名片。"));
        CardCollection& collection = *m_page->collection();
        // The row goes from shown to collection numbering and then to a file name. The name still
        // fits if the rows are renumbered while the dialog is open.
        const QString file = collection.rows()[size_t(m_page->model()->collectionRow(current.row()))].file;
        KeptFieldsDialog dialog(collection.store().kept(file).vcard, this);
        dialog.setObjectName(QStringLiteral("KeptFieldsDialog"));
        if (dialog.exec() != QDialog::Accepted)
            return;
        collection.store().setKeptVCard(file, dialog.result());
        currentChanged();
    });
}

// Goes to the first shown row with this letter, from the top in whatever order the list is sorted.
void CardBookWindow::letterClicked(QChar letter)
{
    CollectionModel* model = m_page->model();
    if (!model)
        return;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, CollectionModel::NameColumn);
        if (index.data(CollectionModel::LetterRole).toChar() != letter)
            continue;
        QTreeView* list = m_page->list();
        list->setCurrentIndex(index);
        // Making the row current scrolls just far enough to show it; this brings it to the top,
        // with the names that follow below it.
        list->scrollTo(index, QAbstractItemView::PositionAtTop);
        return;
    }
}

void CardBookWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, as when the window is minimised, and is no
    // reason to save.
    if (!event->spontaneous())
        saveLayout();
}

void CardBookWindow::restoreLayout()
{
    // The default size is set first, so it stands when the file is missing, unreadable or without
    // a usable geometry.
    resize(1000, 620);
    QFile file(LayoutPath());
    if (!file.exists())
        return;
    QJsonParseError error;
    // A file that can't be opened gives an empty document, so it ends in the same message as one
    // that can't be parsed; isOpen tells below which error to quote.
    const QJsonDocument json =
        file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &error) : QJsonDocument();
    if (!json.isObject()) {
        Dialogs::instance().showError(this, QStringLiteral("名片夹窗口的布局“%1”无法读取（%2），这次用默认的布局。")
                                                .arg(QDir::toNativeSeparators(LayoutPath()),
                                                     file.isOpen() ? error.errorString() : file.errorString()));
        return;
    }
    restoreGeometry(keptBytes(json.object(), "geometry"));
    ui->spCardBook->restoreState(keptBytes(json.object(), "splitter"));
    m_headerState = keptBytes(json.object(), "columns");
    m_shownFields.clear();
    for (const QJsonValue& key : json.object().value(QLatin1String("fields")).toArray())
        m_shownFields << key.toString();
    // Without a model the columns stay in the two members until collectionOpened applies them.
    if (m_page->model())
        restoreColumns();
}

void CardBookWindow::saveLayout()
{
    QJsonObject json{{QStringLiteral("format"), 1},
                     {QStringLiteral("geometry"), QString::fromLatin1(saveGeometry().toBase64())},
                     {QStringLiteral("splitter"), QString::fromLatin1(ui->spCardBook->saveState().toBase64())}};
    // Columns never set up (the list was never shown) keep what was kept.
    const QByteArray columns = m_page->model() ? m_page->list()->header()->saveState() : m_headerState;
    if (!columns.isEmpty())
        json.insert(QStringLiteral("columns"), QString::fromLatin1(columns.toBase64()));
    // The field columns by their keys as well: a column's place moves when the card gains a field.
    const QStringList fields = m_page->model() ? shownFields() : m_shownFields;
    json.insert(QStringLiteral("fields"), QJsonArray::fromStringList(fields));
    // Reported here and not passed on: the callers are hideEvent and the destructor, and an
    // exception leaving a destructor would end the program.
    try {
        WriteFileWhole(LayoutPath(), QJsonDocument(json).toJson());
    } catch (const VelmoraError& e) {
        Dialogs::instance().showError(this, QStringLiteral("名片夹窗口的布局未能保存：%1").arg(e.text()));
    }
}
