// The window 名片夹 offscreen, on real card files: its layout comes back after a restart, the detail
// shows everything an iPhone's vCard carried, groups filter and change (read back through
// python3-vobject), the chosen cards are exported, deleted and brought back, sent, and the A-Z strip
// jumps by the family name's pinyin.
#include "app/captionedpages.h"
#include "app/cardbookwindow.h"
#include "app/cardboxpage.h"
#include "app/contactdetail.h"
#include "app/formobn.h"
#include "cardbox/cardlist.h"
#include "cardbox/collectionmodel.h"
#include "cardfile/cardform.h"
#include "cardrecord/gbk.h"
#include "cardrecord/savefile.h"
#include "tests/support/formcontrols.h"
#include "tests/support/pythonreader.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/testhome.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include "cardbox/collection.h"

#include <numeric>

namespace {

// Tests the collection window from the outside, by its buttons, lists and menus, against card
// files in a home folder made anew for each test. init() saves four cards, installs scripted
// dialogs and opens the window; cleanup() takes all this down and fails the test if a dialog
// recorded an error or an unexpected question. Answers and file names are queued before the click
// that will ask for them. Results are read from the list, from the files on disk, or from exported
// vCards parsed by python3-vobject, so the program's own reader isn't the judge of its writer.
void SaveCard(const QString& name, const QString& company, const QByteArray& email)
{
    TmsVCard card;
    card.Identification.FormattedName = Gbk::fromUnicode(name);
    card.BusinessInfo.Company.Name = Gbk::fromUnicode(company);
    card.TelecomInfo.Email1.Address = email;
    SaveCardFile(card, CardList::CardDirectory() + name + QStringLiteral(".obn"));
}

// Every card of an exported file: its name and its groups, as python3-vobject reads them.
QString ExportedGroups(const QString& vcf)
{
    // Prints one line a card, such as 张伟 ['同事'], and [] for a card without groups. Groups spread
    // over several CATEGORIES lines are joined into one sorted list. The cards are sorted by code
    // point, not by pinyin, so the expected texts list 单, 张, 曾, 李.
    return QString::fromUtf8(
               RunPython(QStringLiteral("import sys, vobject\n"
                                        "for c in sorted(vobject.readComponents(open(sys.argv[1]).read()),"
                                        " key=lambda c: c.fn.value):\n"
                                        "    cats = c.contents.get('categories', [])\n"
                                        "    print(c.fn.value, sorted(v for p in cats for v in p.value))\n"),
                         {}, {vcf}))
        .trimmed();
}

} // namespace

// Qt Test runs init() before and cleanup() after each test slot, so a test starts with the four
// cards and an open window and needs nothing from the tests before it. The helpers find widgets by
// object name at each call, since a test may replace the form.
class TestCardBook : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void layoutComesBack();
    void fieldColumnChosenSortedAndKept();
    void layoutWithoutFieldColumnsLoads();
    void detailShowsTheWholeContact();
    void groupsFilterAndChange();
    void chosenCardsExported();
    void deleteThenUndo();
    void duplicatesMergedThenUndone();
    void keptFieldsEditedInTheWindow();
    void sendFillsRecipients();
    void lettersJumpByFamilyName();

private:
    void openWindow();
    // Looked up anew at each call and not kept, because the window goes with m_form when a test
    // imitates a restart.
    CardBookWindow* window() const { return Control<CardBookWindow>(*m_form, "CardBook"); }
    QTreeView* list() const { return Control<QTreeView>(*window(), "lvCards"); }
    // Clicks the button through its own click(), so the window's normal handlers run and any
    // dialog it opens must have its answer queued already.
    void click(const char* name) const { Control<QAbstractButton>(*window(), name)->click(); }
    QStringList shownNames() const;
    void select(const QStringList& names) const;
    void chooseGroup(const QString& group) const;
    QString exportChosen();

    // Declared in the order in which they are set up; members are destroyed in reverse, so the
    // form goes before the dialogs and the home folder it uses.
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<TFormObn> m_form;
};

void TestCardBook::init()
{
    // The home folder comes first, since CardDirectory() must already point into it when the cards
    // are saved.
    m_home = std::make_unique<TestHome>();
    SaveCard(QStringLiteral("张伟"), QStringLiteral("维莫拉科技"), "zw@example.com");
    SaveCard(QStringLiteral("曾国藩"), QStringLiteral("湘军"), "zgf@example.com");
    // No address on purpose: sendFillsRecipients() needs someone who can't be mailed to.
    SaveCard(QStringLiteral("单田芳"), QStringLiteral("鞍山曲艺团"), "");
    SaveCard(QStringLiteral("李娜"), QStringLiteral("维莫拉科技"), "ln@example.com");
    // In place before the form exists, so that a dialog opened while it starts is caught too.
    m_dialogs = std::make_unique<ScriptedDialogs>();
    openWindow();
}

void TestCardBook::openWindow()
{
    // The new form is built before the assignment destroys an old one. Tests that imitate a
    // restart therefore call m_form.reset() first, so that two forms never live side by side.
    m_form = std::make_unique<TFormObn>();
    m_form->show();
    Control<QAbstractButton>(*m_form, "bnCardBox")->click();
    QVERIFY(window()->isVisible());
    QCOMPARE(window()->windowTitle(), QStringLiteral("名片夹 — Velmora"));
    QVERIFY(window()->isWindow());
}

void TestCardBook::cleanup()
{
    // The form goes first, so that questions or errors raised while it closes are still recorded
    // and counted by the checks below.
    m_form.reset();
    QCOMPARE(m_dialogs->unexpectedQuestions(), 0);
    // A test that provokes an error on purpose has to call clearRecords() after checking it, or it
    // fails here.
    QCOMPARE(m_dialogs->errors(), QStringList());
    m_dialogs.reset();
    // Child processes of the application may still be running; up to 20 seconds are given for them
    // to end before the home folder is removed.
    QTRY_VERIFY_WITH_TIMEOUT(qApp->findChildren<QProcess*>().isEmpty(), 20000);
    m_home.reset();
}

// Reads the model the view shows and not the collection, so the names come filtered and in the
// order on the screen.
QStringList TestCardBook::shownNames() const
{
    QStringList names;
    const QAbstractItemModel* model = list()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->index(row, CollectionModel::NameColumn).data().toString();
    return names;
}

// Selects whole rows by name and fails when the number of matching rows differs from the number of
// names, so a missing card or two of the same name is noticed. An empty list just clears the
// selection. The check returns from this helper alone: the test records the failure but its next
// lines still run.
void TestCardBook::select(const QStringList& names) const
{
    list()->clearSelection();
    const QAbstractItemModel* model = list()->model();
    int found = 0;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, CollectionModel::NameColumn);
        if (!names.contains(index.data().toString()))
            continue;
        // Only the first match is made current, and before its row is added: setCurrentIndex() may
        // replace the selection, so doing it for later matches would lose the rows already chosen.
        if (found++ == 0)
            list()->setCurrentIndex(index);
        list()->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QCOMPARE(found, names.size());
}

// Finds the group by the value kept under Qt::UserRole and not by the text shown, so the label may
// say something else. A group that isn't listed fails the test with its name.
void TestCardBook::chooseGroup(const QString& group) const
{
    auto* groups = Control<QListWidget>(*window(), "lwGroups");
    for (int row = 0; row < groups->count(); ++row)
        if (groups->item(row)->data(Qt::UserRole).toString() == group) {
            groups->setCurrentRow(row);
            return;
        }
    QFAIL(qPrintable(group));
}

QString TestCardBook::exportChosen()
{
    const QString vcf = m_home->filePath("chosen.vcf");
    // A file left by an earlier export in the same test is removed, so that a failed export can't
    // pass with the old contents.
    QFile::remove(vcf);
    // The name waits in the queue until the click below opens the file dialog.
    m_dialogs->queueFileName(vcf);
    click("bnExportCards");
    return vcf;
}

void TestCardBook::layoutComesBack()
{
    // A size and a width that are unlikely to be defaults, so that finding them again proves they
    // were loaded.
    window()->resize(1234, 700);
    QHeaderView* header = list()->header();
    header->resizeSection(CollectionModel::CompanyColumn, 173);
    list()->sortByColumn(CollectionModel::CompanyColumn, Qt::DescendingOrder);
    // 手机 taken away through the header's menu, as a user does it.
    QTimer::singleShot(0, this, [this] {
        auto* menu = window()->findChild<QMenu*>(QStringLiteral("mnColumns"));
        QVERIFY(menu);
        menu->findChild<QAction*>(QStringLiteral("acColumn%1").arg(int(CollectionModel::MobileColumn)))->trigger();
        // The name column can't be taken away, so its entry is greyed.
        QVERIFY(!menu->findChild<QAction*>(QStringLiteral("acColumn0"))->isEnabled());
        menu->close();
    });
    emit header->customContextMenuRequested(QPoint(5, 5));
    QVERIFY(header->isSectionHidden(CollectionModel::MobileColumn));
    // Closing the window writes the layout, as the next line checks; the form itself is still
    // there.
    window()->close();
    QVERIFY(QFile::exists(CardBookWindow::LayoutPath()));

    // Together with openWindow() this stands for a restart: nothing held in memory by the old form
    // is left, so what comes back was read from the file.
    m_form.reset();
    openWindow();
    header = list()->header();
    QCOMPARE(window()->size(), QSize(1234, 700));
    QVERIFY(header->isSectionHidden(CollectionModel::MobileColumn));
    QVERIFY(!header->isSectionHidden(CollectionModel::EmailColumn));
    QCOMPARE(header->sectionSize(CollectionModel::CompanyColumn), 173);
    QCOMPARE(header->sortIndicatorSection(), int(CollectionModel::CompanyColumn));
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // The order itself, not only its arrow: 湘军 (xiang) first, 鞍山 (an) last.
    QCOMPARE(shownNames().first(), QStringLiteral("曾国藩"));
    QCOMPARE(shownNames().last(), QStringLiteral("单田芳"));
}

// 家庭 › 电话 (the home telephone, no column of the seven) chosen in the header's menu: the column
// shows each card's number, sorts by it, and is there again after a restart, still sorted.
void TestCardBook::fieldColumnChosenSortedAndKept()
{
    // 单田芳 is left out, to see where a card without a number is sorted.
    const QList<std::pair<QString, QByteArray>> phones = {{QStringLiteral("张伟"), "010-2222"},
                                                          {QStringLiteral("曾国藩"), "010-1111"},
                                                          {QStringLiteral("李娜"), "010-3333"}};
    for (const auto& [name, phone] : phones) {
        const QString path = CardList::CardDirectory() + name + QStringLiteral(".obn");
        // The saved card is read back and one field changed, so its name, company and address
        // survive the saving.
        TmsVCard card = ReadCardFile(path);
        card.TelecomInfo.Phone2.Number = phone;
        SetEditorKinds(card);
        SaveCardFile(card, path);
    }
    // The files were changed while the window was open, so it is told to read them again.
    Control<CardBoxPage>(*window(), "CardBox")->refreshCollection();
    const QString key = QStringLiteral("TelecomInfo.Phone2.Number");
    const int column = CollectionModel::ColumnOfField(key);
    QHeaderView* header = list()->header();
    // Makes sure the column starts hidden; otherwise the later check that it is shown would prove
    // nothing.
    QVERIFY(header->isSectionHidden(column));
    QTimer::singleShot(0, this, [this, key] {
        auto* menu = window()->findChild<QMenu*>(QStringLiteral("mnColumns"));
        QVERIFY(menu);
        auto* home = menu->findChild<QMenu*>(QStringLiteral("mnColumnsHome"));
        QVERIFY(home);
        QCOMPARE(home->title(), QStringLiteral("家庭页"));
        // The actions for fields are named by the field's key, here
        // acField.TelecomInfo.Phone2.Number, so the entry is found whatever its place in the menu.
        QAction* phone = home->findChild<QAction*>(QStringLiteral("acField.") + key);
        QVERIFY(phone && phone->text() == QStringLiteral("电话") && !phone->isChecked());
        phone->trigger();
        // A field one of the seven shows is that column's entry, wherever it is listed.
        QAction* name = menu->findChild<QAction*>(QStringLiteral("acField.Identification.FormattedName"));
        QVERIFY(name && name->isChecked() && !name->isEnabled());
        menu->close();
    });
    emit header->customContextMenuRequested(QPoint(5, 5));
    QVERIFY(!header->isSectionHidden(column));
    // A section can be shown and still have next to no width, so a usable width is checked as
    // well.
    QVERIFY(header->sectionSize(column) > 20);
    QCOMPARE(header->model()->headerData(column, Qt::Horizontal).toString(), QStringLiteral("电话"));
    // Name and number in one string for each row, so that a number beside the wrong person is
    // noticed as well as a wrong order.
    const auto shownPhones = [this, column] {
        QStringList rows;
        const QAbstractItemModel* model = list()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            rows << model->index(row, 0).data().toString() + u' ' + model->index(row, column).data().toString();
        return rows;
    };
    list()->sortByColumn(column, Qt::AscendingOrder);
    // The empty number comes last although the order is ascending. Its row ends in a space,
    // because the lambda puts one between the name and the empty value.
    const QStringList sorted = {QStringLiteral("曾国藩 010-1111"), QStringLiteral("张伟 010-2222"),
                                QStringLiteral("李娜 010-3333"), QStringLiteral("单田芳 ")};
    QCOMPARE(shownPhones(), sorted);
    window()->close();

    m_form.reset();
    openWindow();
    QVERIFY(!list()->header()->isSectionHidden(column));
    QCOMPARE(list()->header()->sortIndicatorSection(), column);
    QCOMPARE(shownPhones(), sorted);
    // The neighbouring field wasn't chosen, so it has to stay hidden after the restart.
    QVERIFY(list()->header()->isSectionHidden(CollectionModel::ColumnOfField(u"TelecomInfo.Phone3.Number")));
}

// cardbook.json as a version with only the seven columns wrote it: its widths and hidden columns
// come back, no field column is shown.
void TestCardBook::layoutWithoutFieldColumnsLoads()
{
    // The window opened by init() goes before the file is written, so that openWindow() loads the
    // layout from this file.
    m_form.reset();
    QStandardItemModel seven(0, CollectionModel::ColumnCount);
    // A real header with just the built-in columns makes the saved state, so its bytes have Qt's
    // own format for that number of sections.
    QHeaderView old(Qt::Horizontal);
    old.setModel(&seven);
    old.resizeSection(CollectionModel::CompanyColumn, 171);
    old.setSectionHidden(CollectionModel::EmailColumn, true);
    // QHeaderView's state is binary, so it is stored as Base64 text inside the JSON.
    const QJsonObject json{{QStringLiteral("format"), 1},
                           {QStringLiteral("columns"), QString::fromLatin1(old.saveState().toBase64())}};
    WriteFileWhole(CardBookWindow::LayoutPath(), QJsonDocument(json).toJson());
    openWindow();
    QHeaderView* header = list()->header();
    // Restoring a state with fewer sections must not leave the header with fewer columns than the
    // model has.
    QCOMPARE(header->count(), list()->model()->columnCount());
    QCOMPARE(header->sectionSize(CollectionModel::CompanyColumn), 171);
    QVERIFY(header->isSectionHidden(CollectionModel::EmailColumn));
    QVERIFY(!header->isSectionHidden(CollectionModel::MobileColumn));
    // The field columns are numbered after the built-in ones, so the loop starts at ColumnCount;
    // the message names the column that was shown wrongly.
    for (int column = CollectionModel::ColumnCount; column < header->count(); ++column)
        QVERIFY2(header->isSectionHidden(column), qPrintable(QString::number(column)));
    QCOMPARE(shownNames().size(), 4);
}

void TestCardBook::detailShowsTheWholeContact()
{
    // The path is put together from the source directory at build time, so the test doesn't depend
    // on the folder it is run from.
    m_dialogs->queueFileName(QStringLiteral(VELMORA_SOURCE_DIR "/tests/data/vcards/apple30.vcf"));
    click("bnImportCards");
    select({QStringLiteral("李思")});
    auto* detail = Control<QTextBrowser>(*window(), "tbDetail");
    const QString text = detail->toPlainText();
    const QStringList expected = {
        QStringLiteral("远帆科技"),      QStringLiteral("生日"),           QStringLiteral("1990-05-20"),
        QStringLiteral("昵称"),          QStringLiteral("小李"),           QStringLiteral("li_wechat"),
        QStringLiteral("021 5555 0000"), QStringLiteral("020 8888 1234"),  QStringLiteral("li.other@example.org"),
        QStringLiteral("中山路1号"),     QStringLiteral("li.example.com"), QStringLiteral("朋友、同事"),
        QStringLiteral("导入（"),        QStringLiteral("apple30.vcf"),
    };
    // Checked piece by piece, so that a failure names the missing piece and prints the whole text;
    // the order of the pieces is not tested.
    for (const QString& piece : expected)
        QVERIFY2(text.contains(piece), qPrintable(piece + QStringLiteral(" not in:\n") + text));
    // The WeChat account of IMPP (X-SERVICE-TYPE=WeChat) by the name people know it by.
    QVERIFY2(!text.contains(QStringLiteral("即时通讯")), qPrintable(text));
    // The text refers to the photo by an address and the document holds the image under it. Both
    // are checked: the image with its size here, the reference in the HTML below.
    const QImage photo = detail->document()
                             ->resource(QTextDocument::ImageResource, QUrl(QLatin1String(ContactDetail::PhotoUrl)))
                             .value<QImage>();
    QCOMPARE(photo.size(), QSize(24, 24));
    QVERIFY(detail->toHtml().contains(QLatin1String(ContactDetail::PhotoUrl)));

    // A scanned card shows its picture.
    const QString picture = m_home->filePath("scan.png");
    QImage scan(200, 120, QImage::Format_RGB32);
    scan.fill(Qt::darkCyan);
    QVERIFY(scan.save(picture));
    TmsVCard card;
    card.Identification.FormattedName = Gbk::fromUnicode(QStringLiteral("欧阳修"));
    // Stores the card together with its picture through the page, in place of a scan through the
    // dialog.
    window()->page().storeCard(card, picture);
    select({QStringLiteral("欧阳修")});
    QVERIFY(detail->toPlainText().contains(QStringLiteral("扫描（scan.png，")));
    // The size is that of the picture saved above, so the scan reaches the document without being
    // scaled down.
    QCOMPARE(detail->document()
                 ->resource(QTextDocument::ImageResource, QUrl(QLatin1String(ContactDetail::ScanUrl)))
                 .value<QImage>()
                 .size(),
             QSize(200, 120));
}

void TestCardBook::groupsFilterAndChange()
{
    select({QStringLiteral("张伟"), QStringLiteral("李娜")});
    // No card has a group yet, so 同事 is typed as a new name; adding the two cards is what brings
    // it into the list of groups for chooseGroup().
    Control<QComboBox>(*window(), "cbGroup")->setCurrentText(QStringLiteral("同事"));
    click("bnAddToGroup");
    chooseGroup(QStringLiteral("同事"));
    QCOMPARE(shownNames(), (QStringList{QStringLiteral("李娜"), QStringLiteral("张伟")}));
    select({QStringLiteral("李娜")});
    click("bnRemoveFromGroup");
    // The filter follows the change at once: the card taken out of the group leaves the list while
    // the group is still chosen.
    QCOMPARE(shownNames(), QStringList{QStringLiteral("张伟")});

    chooseGroup(QString()); // 全部
    QCOMPARE(shownNames().size(), 4);
    select({QStringLiteral("曾国藩"), QStringLiteral("张伟")});
    // The button works on the selection as a whole: here neither card has a star, so both get one.
    click("bnStar");
    chooseGroup(CardBookWindow::StarGroup);
    QCOMPARE(shownNames(), (QStringList{QStringLiteral("曾国藩"), QStringLiteral("张伟")}));
    select({QStringLiteral("曾国藩"), QStringLiteral("张伟")});
    click("bnStar"); // both starred: the star goes
    // The list is empty although the star group is still chosen, as no card is left in it.
    QCOMPARE(shownNames(), QStringList());
    select({});
    chooseGroup(QString());
    select({QStringLiteral("曾国藩")});
    click("bnStar");

    // A comma would split the group in two on a phone: refused, and said.
    Control<QComboBox>(*window(), "cbGroup")->setCurrentText(QStringLiteral("朋友,同学"));
    click("bnAddToGroup");
    QCOMPARE(m_dialogs->errors().size(), 1);
    QVERIFY(m_dialogs->errors().first().contains(QStringLiteral("逗号")));
    // The error was wanted and has been checked; left in the records it would fail the test in
    // cleanup().
    m_dialogs->clearRecords();

    list()->clearSelection(); // none chosen: every shown card goes out
    // The refused name 朋友,同学 shows up on no card, and the star taken from 张伟 is gone while his
    // group 同事 is kept.
    QCOMPARE(ExportedGroups(exportChosen()), QStringLiteral("单田芳 []\n张伟 ['同事']\n曾国藩 ['星标']\n李娜 []"));
}

void TestCardBook::chosenCardsExported()
{
    select({QStringLiteral("单田芳"), QStringLiteral("李娜")});
    const QString vcf = exportChosen();
    // The note counts the cards written, two of the four, and names the file.
    QCOMPARE(m_dialogs->notes().last(), QStringLiteral("已导出 2 张名片到 %1").arg(vcf));
    // With a selection only the selected cards go out, while an empty one exports the whole shown
    // list, as in groupsFilterAndChange().
    QCOMPARE(ExportedGroups(vcf), QStringLiteral("单田芳 []\n李娜 []"));
}

void TestCardBook::deleteThenUndo()
{
    auto* undoBar = Control<QWidget>(*window(), "frUndo");
    QVERIFY(undoBar->isHidden());
    select({QStringLiteral("张伟"), QStringLiteral("李娜")});
    // Queued before the click, because the button asks before it deletes; a question without a
    // queued answer would count as unexpected in cleanup().
    m_dialogs->queueAnswer(Dialogs::Answer::Yes);
    click("bnDeleteCards");
    QCOMPARE(m_dialogs->questions().last().text, QStringLiteral("把选中的 2 张名片移到回收站吗？"));
    QCOMPARE(shownNames().size(), 2);
    // The file has left the card directory too, so the card would not come back at the next start.
    QVERIFY(!QFile::exists(CardList::CardDirectory() + QStringLiteral("李娜.obn")));
    QVERIFY(undoBar->isVisible());
    QCOMPARE(Control<QLabel>(*window(), "lbUndo")->text(), QStringLiteral("已删除 2 张"));

    click("bnUndoDelete");
    QVERIFY(undoBar->isHidden());
    // Sorted here by code point, so that the check doesn't depend on where the restored cards
    // appear in the list.
    QStringList names = shownNames();
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("单田芳"), QStringLiteral("张伟"), QStringLiteral("曾国藩"),
                                 QStringLiteral("李娜")}));
    QVERIFY(QFile::exists(CardList::CardDirectory() + QStringLiteral("李娜.obn")));
}

// 查找重复: 张伟 by mail and "Zhang Wei" from a phone (one e-mail in common) made one card with the
// company of both kept; 撤销 brings both back.
void TestCardBook::duplicatesMergedThenUndone()
{
    SaveCard(QStringLiteral("Zhang Wei"), QStringLiteral("另一家公司"), "zw@example.com");
    // The fifth card was saved beside the open window, so the form is started again to read it.
    m_form.reset();
    openWindow();
    QCOMPARE(shownNames().size(), 5);
    m_dialogs->queueAnswer(Dialogs::Answer::Yes);
    click("bnFindDuplicates");
    QVERIFY2(m_dialogs->questions().last().text.contains(QStringLiteral("找到 1 个人各有几张名片")),
             qPrintable(m_dialogs->questions().last().text));
    QVERIFY(m_dialogs->questions().last().text.contains(QStringLiteral("Zhang Wei.obn")));
    QVERIFY2(m_dialogs->errors().isEmpty(), qPrintable(m_dialogs->errors().join(u'\n')));
    QCOMPARE(shownNames().size(), 4);
    QCOMPARE(Control<QLabel>(*window(), "lbUndo")->text(), QStringLiteral("已合并 1 人的名片"));
    {
        // Both companies go out with the one card left of him.
        CardCollection collection(CardList::CardDirectory());
        collection.open();
        std::vector<int> all(size_t(collection.count()));
        // Fills in 0, 1, 2 and so on up to count() - 1, so that every card is exported.
        std::iota(all.begin(), all.end(), 0);
        const QByteArray vcards = collection.vcardsOf(all, {}, nullptr);
        // Five cards with two merged into one leave four.
        QCOMPARE(vcards.count("BEGIN:VCARD"), 4);
        QVERIFY2(vcards.contains("另一家公司") && vcards.contains("维莫拉科技"), vcards.constData());
    }

    // The undo bar is shared with deleting: the same button takes back whichever of the two was
    // done last.
    click("bnUndoDelete");
    QCOMPARE(shownNames().size(), 5);
    QVERIFY(QFile::exists(CardList::CardDirectory() + QStringLiteral("Zhang Wei.obn")));
}

// 编辑其他资料…: the birthday changed, the nickname taken out and a QQ number added in the dialog go
// out with the card (read back by python3-vobject); the photo stays.
void TestCardBook::keptFieldsEditedInTheWindow()
{
    m_dialogs->queueFileName(QStringLiteral(VELMORA_SOURCE_DIR "/tests/data/vcards/apple30.vcf"));
    click("bnImportCards");
    select({QStringLiteral("李思")});
    // The click on bnEditKept returns only when the dialog is closed, so its editing is queued
    // beforehand and runs in the dialog's own event loop.
    QTimer::singleShot(0, this, [] {
        QDialog* dialog = nullptr;
        // The dialog is a window of its own, so it is searched for by object name among the
        // top-level widgets.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == u"KeptFieldsDialog")
                dialog = qobject_cast<QDialog*>(top);
        QVERIFY(dialog);
        auto* table = Control<QTableWidget>(*dialog, "twKept");
        for (int row = 0; row < table->rowCount(); ++row) {
            // Rows are found by the label in the first column, so the test doesn't depend on the
            // order of the fields.
            const QString what = table->item(row, 0)->text();
            if (what == u"生日")
                table->item(row, 1)->setText(QStringLiteral("1991-02-03"));
            else if (what == u"昵称")
                table->item(row, 1)->setText(QString());
        }
        auto* add = Control<QComboBox>(*dialog, "cbAddKept");
        add->setCurrentIndex(add->findText(QStringLiteral("QQ")));
        Control<QAbstractButton>(*dialog, "bnAddKept")->click();
        // A field just added is the last row of the table, so the number goes there.
        table->item(table->rowCount() - 1, 1)->setText(QStringLiteral("12345678"));
        Control<QDialogButtonBox>(*dialog, "buttons")->button(QDialogButtonBox::Save)->click();
    });
    click("bnEditKept");
    QVERIFY(Control<QTextBrowser>(*window(), "tbDetail")->toPlainText().contains(QStringLiteral("1991-02-03")));

    const QString vcf = m_home->filePath("kept.vcf");
    // The card is chosen again before the export, so that the file holds this one card: readOne()
    // below reads just the first.
    select({QStringLiteral("李思")});
    m_dialogs->queueFileName(vcf);
    click("bnExportCards");
    const QString read =
        QString::fromUtf8(RunPython(QStringLiteral("import sys, vobject\n"
                                                   "c = vobject.readOne(open(sys.argv[1]).read())\n"
                                                   "print(c.bday.value, 'nickname' in c.contents, c.x_qq.value,"
                                                   " len(c.photo.value) > 100)\n"),
                                    {}, {vcf}))
            .trimmed();
    QCOMPARE(read, QStringLiteral("1991-02-03 False 12345678 True"));
}

void TestCardBook::sendFillsRecipients()
{
    select({QStringLiteral("张伟"), QStringLiteral("李娜"), QStringLiteral("单田芳")});
    click("bnSendCards");
    // 单田芳 has no address: said, not dropped in silence.
    QCOMPARE(m_dialogs->errors(), QStringList{QStringLiteral("1 人没有电子邮件地址，未填入收件人：单田芳")});
    m_dialogs->clearRecords();
    // The addresses stand in the order of the list, li before zhang, and not in the order of the
    // names given to select().
    QCOMPARE(Control<QLineEdit>(*m_form, "edMailReceive")->text(), QStringLiteral("ln@example.com, zw@example.com"));
    // The click also turns the main window to the sending page, so the filled line is in view.
    QCOMPARE(Control<CaptionedPages>(*m_form, "nbCard")->currentIndex(), int(TFormObn::PageSendCard));
}

void TestCardBook::lettersJumpByFamilyName()
{
    list()->sortByColumn(CollectionModel::NameColumn, Qt::AscendingOrder);
    // 曾 is read zeng as a family name, 单 shan: both files under their reading.
    QVERIFY(!Control<QToolButton>(*window(), "bnLetterA")->isEnabled());
    QVERIFY(Control<QToolButton>(*window(), "bnLetterS")->isEnabled());
    // 曾 (zeng) comes before 张 (zhang), so Z lands on 曾国藩 as the first of the two cards under the
    // letter.
    Control<QToolButton>(*window(), "bnLetterZ")->click();
    QCOMPARE(list()->currentIndex().data().toString(), QStringLiteral("曾国藩"));
    Control<QToolButton>(*window(), "bnLetterS")->click();
    QCOMPARE(list()->currentIndex().data().toString(), QStringLiteral("单田芳"));
    // The jump makes the card current, and the detail follows it as it would a click.
    QVERIFY(Control<QTextBrowser>(*window(), "tbDetail")->toPlainText().contains(QStringLiteral("鞍山曲艺团")));

    // The letters follow what is shown: a search, and the collection changed under the list.
    const auto enabled = [this](const char* letter) {
        // The name is put together from the prefix and the letter, so Z gives bnLetterZ.
        return Control<QToolButton>(*window(), QByteArray(QByteArray("bnLetter") + letter).constData())->isEnabled();
    };
    auto* search = Control<QLineEdit>(*window(), "edSearch");
    search->setText(QStringLiteral("zeng"));
    // The search finds 曾国藩 by pinyin. 张伟 is filtered out, yet Z stays lit because one card is
    // enough.
    QVERIFY(enabled("Z") && !enabled("S") && !enabled("L"));
    search->clear();
    QVERIFY(enabled("Z") && enabled("S") && enabled("L"));
    select({QStringLiteral("单田芳")});
    m_dialogs->queueAnswer(Dialogs::Answer::Yes);
    click("bnDeleteCards");
    // 单田芳 was the one card under S, so deleting him greys it, while Z still has 曾国藩 and 张伟.
    QVERIFY(!enabled("S") && enabled("Z"));
}

// Supplies main() with a QApplication. The class with Q_OBJECT is declared in a .cpp, so the
// output of moc has to be included below it.
QTEST_MAIN(TestCardBook)
#include "tst_cardbook.moc"
