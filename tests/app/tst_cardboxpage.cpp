// The list of 名片夹 offscreen, on real card files and a real index: typing filters, the columns sort,
// 查看 opens a card, 导出… writes what is shown as vCards another reader takes, 删除 moves files to
// the trash, and files put into the folder by hand appear by themselves.
#include "app/captionedpages.h"
#include "app/cardboxpage.h"
#include "app/formobn.h"
#include "cardbox/cardlist.h"
#include "cardbox/collectionmodel.h"
#include "cardfile/cardform.h"
#include "cardrecord/gbk.h"
#include "tests/support/formcontrols.h"
#include "tests/support/pythonreader.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/testhome.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>

namespace {

// The card goes straight into the card folder under its own name, not through the page, so a
// second call with the same name addresses the same .obn path. Name and company are converted to
// GBK here, while the number is passed on as plain bytes.
void SaveCard(const QString& name, const QString& company, const QByteArray& mobile)
{
    TmsVCard card;
    card.Identification.FormattedName = Gbk::fromUnicode(name);
    card.BusinessInfo.Company.Name = Gbk::fromUnicode(company);
    card.TelecomInfo.Phone1.Number = mobile;
    SaveCardFile(card, CardList::CardDirectory() + name + QStringLiteral(".obn"));
}

// Typing one character after another, as an input method hands them over.
void TypeInto(QLineEdit* edit, const QString& text)
{
    // Each insert changes the text once, so "zw" passes through "z" first and the filter has to
    // cope with every prefix. The loop goes by UTF-16 unit, which is enough for the texts used
    // here.
    for (const QChar c : text)
        edit->insert(QString(c));
}

} // namespace

class TestCardBoxPage : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void typingFilters();
    void columnsSort();
    void viewOpensTheCard();
    void enterShowsTheCardFound();
    void exportWritesWhatIsShown();
    void deleteMovesToTheTrash();
    void filesPutByHandAppear();

private:
    // Looked up anew on each call, so this and list() may only be used while m_form exists.
    CardBoxPage* page() const { return Control<CardBoxPage>(*m_form, "CardBox"); }
    QTreeView* list() const { return Control<QTreeView>(*page(), "lvCards"); }
    QStringList shownNames() const;
    void select(const QString& name) const;

    // Declared in the order of their dependence: destruction runs backwards, the form first and
    // the home last, as cleanup() does by hand.
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<TFormObn> m_form;
};

// Runs before each test, so every one starts from the same four cards. The home has to exist
// before any card is saved, and the scripted dialogs before the form that may ask something.
void TestCardBoxPage::init()
{
    m_home = std::make_unique<TestHome>();
    SaveCard(QStringLiteral("张伟"), QStringLiteral("维莫拉科技"), "13800000001");
    SaveCard(QStringLiteral("曾国藩"), QStringLiteral("湘军"), "13800000002");
    SaveCard(QStringLiteral("单田芳"), QStringLiteral("鞍山曲艺团"), "13800000003");
    SaveCard(QStringLiteral("李娜"), QStringLiteral("维莫拉科技"), "13900000004");
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_form = std::make_unique<TFormObn>();
    m_form->show();
    Control<QAbstractButton>(*m_form, "bnCardBox")->click();
    QVERIFY(page()->isVisible());
}

void TestCardBoxPage::cleanup()
{
    // The form goes while the scripted dialogs still stand, so a question asked during its
    // destruction is counted by the next check.
    m_form.reset();
    QCOMPARE(m_dialogs->unexpectedQuestions(), 0);
    m_dialogs.reset();
    // The desktop cache tools that the file association starts end before their folder goes.
    QTRY_VERIFY_WITH_TIMEOUT(qApp->findChildren<QProcess*>().isEmpty(), 20000);
    m_home.reset();
}

// Read from the view's own model, so the names are those left by the filter, in the order the list
// shows them.
QStringList TestCardBoxPage::shownNames() const
{
    QStringList names;
    const QAbstractItemModel* model = list()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->index(row, CollectionModel::NameColumn).data().toString();
    return names;
}

void TestCardBoxPage::select(const QString& name) const
{
    const QAbstractItemModel* model = list()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, CollectionModel::NameColumn);
        if (index.data().toString() == name) {
            list()->setCurrentIndex(index);
            // The current index alone is not enough to rely on: the whole row becomes the
            // selection and replaces any earlier one, so the buttons act on exactly one card.
            list()->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return;
        }
    }
    // Reached when no shown row has the name, for instance because a filter hides it. QFAIL marks
    // the test failed but returns only from this helper; the caller goes on.
    QFAIL(qPrintable(name));
}

void TestCardBoxPage::typingFilters()
{
    auto* search = Control<QLineEdit>(*page(), "edSearch");
    auto* count = Control<QLabel>(*page(), "lbCount");
    QCOMPARE(count->text(), QStringLiteral("共 4 张，显示 4 张"));
    struct Case {
        const char* typed;
        QStringList names;
    };
    const Case cases[] = {
        {"zw", {QStringLiteral("张伟")}},                             // initials
        {"zeng", {QStringLiteral("曾国藩")}},                         // the surname's reading
        {"Shan Tian", {QStringLiteral("单田芳")}},                    // pinyin with a blank, any case
        {"维莫拉", {QStringLiteral("李娜"), QStringLiteral("张伟")}}, // the company
        {"139", {QStringLiteral("李娜")}},                            // digits of a phone
    };
    for (const Case& c : cases) {
        // Without this the next text would be added to the last one: "zeng" after "zw" would
        // search for "zwzeng".
        search->clear();
        TypeInto(search, QString::fromUtf8(c.typed));
        QStringList shown = shownNames();
        // Order is not the point here, so both sides are sorted by code unit, which puts 张伟 before
        // 李娜 whatever the list's own sorting is.
        shown.sort();
        QStringList want = c.names;
        want.sort();
        QCOMPARE(shown, want);
        // The total stays at 4 and only the second number follows the filter: 维莫拉 gives 共 4 张，显示 2
        // 张.
        QCOMPARE(count->text(), QStringLiteral("共 4 张，显示 %1 张").arg(want.size()));
    }
    search->clear();
    QCOMPARE(shownNames().size(), 4);
}

void TestCardBoxPage::columnsSort()
{
    // By name, the family names read as family names: 单 under S, 曾 under Z.
    list()->sortByColumn(CollectionModel::NameColumn, Qt::AscendingOrder);
    // Li, Shan, Zeng, Zhang. With the everyday readings ceng and dan, 曾国藩 and 单田芳 would both stand
    // before 李娜.
    QCOMPARE(shownNames(), (QStringList{QStringLiteral("李娜"), QStringLiteral("单田芳"), QStringLiteral("曾国藩"),
                                        QStringLiteral("张伟")}));
    list()->sortByColumn(CollectionModel::NameColumn, Qt::DescendingOrder);
    QCOMPARE(shownNames().first(), QStringLiteral("张伟"));
    // By company: 鞍山 (an) first, then 维莫拉 (wei), 湘军 (xiang) last.
    list()->sortByColumn(CollectionModel::CompanyColumn, Qt::AscendingOrder);
    // Only the two ends are checked, because 张伟 and 李娜 share a company and their order between
    // them is left open.
    QCOMPARE(shownNames().first(), QStringLiteral("单田芳"));
    QCOMPARE(shownNames().last(), QStringLiteral("曾国藩"));
}

void TestCardBoxPage::viewOpensTheCard()
{
    select(QStringLiteral("曾国藩"));
    Control<QAbstractButton>(*page(), "bnViewCard")->click();
    QCOMPARE(Control<QLineEdit>(*m_form, "cardedName")->text(), QStringLiteral("曾国藩"));
    QCOMPARE(m_form->document().fileName(), CardList::CardDirectory() + QStringLiteral("曾国藩.obn"));
    // Filling the editor's fields from the file must not count as a change by the user.
    QVERIFY(!m_form->document().isModified());
    QCOMPARE(Control<CaptionedPages>(*m_form, "nbCard")->currentIndex(), int(TFormObn::PageBusinessCard));
}

// The keyboard's way: Ctrl+F from the list, type, Enter, and the card found is in the editor.
void TestCardBoxPage::enterShowsTheCardFound()
{
    QWidget* window = page()->window();
    window->activateWindow();
    // Keyboard focus is only reported for an active window, so the focus check below depends on
    // this wait.
    QVERIFY(QTest::qWaitForWindowActive(window));
    auto* search = Control<QLineEdit>(*page(), "edSearch");
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_F, Qt::ControlModifier);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(search));
    // The initials of shan tian fang, which leave one row. No row is selected by the test: Enter
    // in the search field has to open the card by itself.
    TypeInto(search, QStringLiteral("stf"));
    QTest::keyClick(search, Qt::Key_Return);
    QCOMPARE(Control<QLineEdit>(*m_form, "cardedName")->text(), QStringLiteral("单田芳"));
}

void TestCardBoxPage::exportWritesWhatIsShown()
{
    TypeInto(Control<QLineEdit>(*page(), "edSearch"), QStringLiteral("维莫拉"));
    const QString vcf = m_home->filePath("名片夹.vcf");
    // Queued before the click, since the file dialog is answered while the click is still being
    // handled.
    m_dialogs->queueFileName(vcf);
    Control<QAbstractButton>(*page(), "bnExportCards")->click();
    QCOMPARE(m_dialogs->errors(), QStringList());
    QCOMPARE(m_dialogs->fileDialogs().last().proposedName, QStringLiteral("名片夹.vcf"));
    // Read by python3-vobject: both shown cards, each once, each with its own UID.
    const QByteArray read =
        RunPython(QStringLiteral("import sys, vobject\n"
                                 "cards = list(vobject.readComponents(open(sys.argv[1]).read()))\n"
                                 "print(sorted(c.fn.value for c in cards))\n"
                                 "print(len({c.uid.value for c in cards}), cards[0].version.value)\n"),
                  {}, {vcf});
    // Python sorts by code point, hence 张伟 first. The 2 counts distinct UIDs, so two cards sharing
    // one would give 1.
    QCOMPARE(QString::fromUtf8(read).trimmed(), QStringLiteral("['张伟', '李娜']\n2 3.0"));
    QCOMPARE(m_dialogs->notes().last(), QStringLiteral("已导出 2 张名片到 %1").arg(QDir::toNativeSeparators(vcf)));
}

void TestCardBoxPage::deleteMovesToTheTrash()
{
    select(QStringLiteral("张伟"));
    m_dialogs->queueAnswer(Dialogs::Answer::No);
    Control<QAbstractButton>(*page(), "bnDeleteCards")->click();
    QCOMPARE(m_dialogs->questions().last().text, QStringLiteral("把“张伟”的名片移到回收站吗？"));
    // After No all four rows are still there.
    QCOMPARE(shownNames().size(), 4);

    // Selected again, so that the second round does not depend on the selection surviving the
    // refused question.
    select(QStringLiteral("张伟"));
    m_dialogs->queueAnswer(Dialogs::Answer::Yes);
    Control<QAbstractButton>(*page(), "bnDeleteCards")->click();
    QCOMPARE(m_dialogs->errors(), QStringList());
    QVERIFY(!shownNames().contains(QStringLiteral("张伟")));
    QVERIFY(!QFile::exists(CardList::CardDirectory() + QStringLiteral("张伟.obn")));
    // In the private XDG data home's trash, where a desktop finds it again.
    QVERIFY(QFile::exists(m_home->filePath("xdg-data/Trash/files/张伟.obn")));
}

void TestCardBoxPage::filesPutByHandAppear()
{
    SaveCard(QStringLiteral("欧阳修"), QStringLiteral("翰林院"), "13700000005");
    // The page is not told of the new file, so the check polls for up to five seconds while events
    // are handled.
    QTRY_VERIFY_WITH_TIMEOUT(shownNames().contains(QStringLiteral("欧阳修")), 5000);
    // Compared once without waiting: the count has to be right as soon as the row is there.
    QCOMPARE(Control<QLabel>(*page(), "lbCount")->text(), QStringLiteral("共 5 张，显示 5 张"));
}

QTEST_MAIN(TestCardBoxPage)
#include "tst_cardboxpage.moc"
