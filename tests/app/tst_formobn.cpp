// The main window of Orvex offscreen: start state, navigation, the detail toggle, the editor's
// mirroring and modified flag, the copy between card and form, the close sequence and the buttons
// that hand addresses to the desktop.
#include "app/captionedpages.h"
#include "app/formabout.h"
#include "app/formobn.h"
#include "app/receivecardpage.h"
#include "cardrecord/gbk.h"
#include "tests/support/formcontrols.h"
#include "tests/support/gbktext.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/testhome.h"
#include "uikit/flattitlebar.h"
#include "uikit/qrwindow.h"
#include "uikit/skin.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <memory>

namespace {

// The tests build the main window afresh for each case, work its controls as a user would and read
// back fields, card and document. init() prepares the home, the environment and the scripted
// dialogs before makeForm(), and cleanup() takes the window down before the objects it relied on.
// Controls are found by their object names; the name lists feed texts(), whose snapshot lets a
// test show that no other field changed. Data crosses between editor and card through CardToForm()
// and FormToCard(), which the round-trip tests run in turn and compare. Addresses handed to the
// desktop land in one recorder shared by the whole run.
const QStringList kSummaryEdits = {"cardedName",         "cardedHonorname",    "cardedPersonEmail",
                                   "cardedMp",           "cardedHomeTelphone", "cardedHomeFax",
                                   "cardedPersonWeb",    "cardedCompany",      "cardedCompanyAddress",
                                   "cardedDept",         "cardedDuty",         "cardedOperationPhone",
                                   "cardedOperationFax", "cardedCompanyEmail", "cardedCompanyweb"};
// The 15 summary names, these 25 and the three memos give the 43 entries that startState() counts.
// A field added to a list changes that number too. texts() uses the result of edit(name) directly,
// so a name listed here has to exist in the window.
const QStringList kDetailEdits = {"edFamilyName",
                                  "edGivenName",
                                  "edHonorname",
                                  "edPersonEmail",
                                  "edPersonWeb",
                                  "edHomeCountry",
                                  "edHomeRegion",
                                  "edHomeLocality",
                                  "edHomeAddress",
                                  "edHomePostalCode",
                                  "edMp",
                                  "edHomeTelphone",
                                  "edHomeFax",
                                  "edCompany",
                                  "edCompanyCountry",
                                  "edCompanyRegion",
                                  "edCompanyLocality",
                                  "edCompanyAddress",
                                  "edCompanyPostalCode",
                                  "edDept",
                                  "edDuty",
                                  "edOperationPhone",
                                  "edOperationFax",
                                  "edCompanyweb",
                                  "edCompanyEmail"};
// Kept apart from the line edits because they are QPlainTextEdit: edit() would find nothing under
// these names, so texts() reads them through memo().
const QStringList kMemos = {"moPersonNote", "moCompenyNote", "moExperience"};

// Types like a user: one key event per character (QTest::keyClicks cannot send Chinese).
void type(QWidget* w, const QString& text)
{
    // The events go straight to the widget, so the window need not be shown or have the focus.
    // Unlike setText(), they obey the field's own rules: a read-only edit ignores them, selected
    // text is replaced, and the character goes in at the cursor.
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// A card with every field the editor shows, in Chinese where a person would write Chinese.
TmsVCard fullCard()
{
    // The values are GBK bytes, as the card stores them; plain ASCII ones are ordinary literals.
    // Phone numbers, mail addresses and street lines all differ, so a mapping that swaps two of
    // them shows up in a comparison.
    TmsVCard c;
    c.Identification.Name.FamilyName = gbk("张");
    c.Identification.Name.GivenName = gbk("明华");
    c.Identification.Name.AdditionalNames = gbk("先生");
    c.Identification.FormattedName = gbk("张明华");
    // The empty middle line matters: a blank line in a note has to survive the way through the
    // memo and back, and the comparison of whole cards would notice if it were dropped.
    c.Identification.PersonComment = {gbk("第一行"), gbk(""), gbk("第三行")};
    c.DeliveryInfo.Address1.Attributes.set(msaHome);
    c.DeliveryInfo.Address1.Country = gbk("中国");
    c.DeliveryInfo.Address1.Region = gbk("浙江");
    c.DeliveryInfo.Address1.Locality = gbk("杭州");
    c.DeliveryInfo.Address1.ExtendedAddress = gbk("文三路 88 号");
    c.DeliveryInfo.Address1.PostalCode = "310012";
    c.DeliveryInfo.Address2.Attributes.set(msaWork);
    c.DeliveryInfo.Address2.Country = gbk("中国");
    c.DeliveryInfo.Address2.Region = gbk("江苏");
    c.DeliveryInfo.Address2.Locality = gbk("南京");
    c.DeliveryInfo.Address2.ExtendedAddress = gbk("中山路 1 号");
    c.DeliveryInfo.Address2.PostalCode = "210000";
    c.TelecomInfo.Phone1.Number = "13800138000";
    c.TelecomInfo.Phone2.Number = "0571-1";
    c.TelecomInfo.Phone3.Number = "0571-2";
    c.TelecomInfo.Phone4.Number = "025-3";
    c.TelecomInfo.Phone5.Number = "025-4";
    c.TelecomInfo.Email1.Address = "zhang@example.com";
    c.TelecomInfo.Email2.Address = "office@example.com";
    c.BusinessInfo.Company.Name = gbk("远帆公司");
    c.BusinessInfo.Company.AUnit = gbk("研发部");
    c.BusinessInfo.Title = gbk("经理");
    c.BusinessInfo.CompanyComment = {gbk("公司简介")};
    c.ExplanatoryInfo.Comment = {gbk("阅历一"), gbk("阅历二")};
    c.ExplanatoryInfo.URL1 = "http://zhang.example.com";
    c.ExplanatoryInfo.URL2 = "https://example.com";
    return c;
}

// QDesktopServices calls a handler by the name of its slot, so this has to be a QObject with
// Q_OBJECT and a slot taking one QUrl.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Addresses in the order they were handed over. The list grows until somebody clears it:
    // init() before each test, helpButton() also between its two clicks.
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

} // namespace

namespace {
// A page and the handler of the navigation button that shows it.
struct ShownPage {
    // The page's index in nbCard, the same number that CaptionedPages::page() takes.
    int page;
    // Called as (form->*show)(). Going through the handler instead of setCurrentIndex() runs
    // whatever the window does on a real change of page, such as the question about unsaved mail
    // settings.
    void (TFormObn::*show)();
};
// Eight of the nine pages; CardBox has no entry. With mail settings last, the protocol that
// keyboardReachesTheFields() changes there raises its question after the loop, where an answer has
// been queued.
const ShownPage kShownPages[] = {
    {TFormObn::PageBusinessCard, &TFormObn::bsSkinSpeedButton1Click},
    {TFormObn::PageName, &TFormObn::bsSkinSpeedButton3Click},
    {TFormObn::PageHome, &TFormObn::bsSkinSpeedButton4Click},
    {TFormObn::PageCompany, &TFormObn::bsSkinSpeedButton5Click},
    {TFormObn::PageExperience, &TFormObn::bsSkinSpeedButton6Click},
    {TFormObn::PageSendCard, &TFormObn::sbSendMailPageClick},
    {TFormObn::PageReceiveCard, &TFormObn::bnReceiveCardClick},
    {TFormObn::PageMailSetting, &TFormObn::bnMailSetClick},
};
} // namespace

// QTest runs the private slots in the order declared here, each row of a _data function as a run
// of its own with init() and cleanup() around it. A test that leaves a lasting mark on the
// application, like labelsFitWithSkin(), therefore has to stay at the end.
class TestFormObn : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void keyboardReachesTheFields();
    void qrCodeOfTheEditorsCard();

    void startState();
    void startGoesOnAfterFailedStep();
    void navigation_data();
    void navigation();
    void fileMenuFromTheKeyboard();
    void sameButtonSetsCaptionWithoutPageChange();
    void detailToggle();
    void installPageKeepsNameAndIndex();
    void mirroring_data();
    void mirroring();
    void summaryCompanyAddressIsADisplay();
    void mirrorSetsEveryEditOfTheName();
    void settingSameTextLeavesFlag();
    void typingInsideMirroredFieldKeepsCursor();
    void emptyCardLeavesEveryFieldEmpty();
    void formToCardToFormRoundTrip();
    void cardToFormToCardKeepsMappedAndDropsUnmapped();
    void composedAddress_data();
    void composedAddress();
    void composedAddressDoesNotLeakOnReload();
    void typedCompanyAddressReachesDetail();
    void summaryTextWinsOverDetail();
    void faxAndBusinessPhonesKeptApart();
    void fieldsStayWhereTyped();
    void namesFillEachOther_data();
    void namesFillEachOther();
    void loadedNameFollowsOnlyWhenComposed();
    void closeWithoutQuestion_data();
    void closeWithoutQuestion();
    void webButtons_data();
    void webButtons();
    void helpButton();
    void titleBarMovesWindow();
    void aboutIsNotModalAndComesForward();
    void labelsFitWithSkin();

private:
    // Gives the first line edit of that name in the window, or null if there is none. Callers use
    // the pointer at once, so a misspelt name ends in a crash and not in a failed check.
    QLineEdit* edit(const QString& name) const { return m_form->findChild<QLineEdit*>(name); }
    QPlainTextEdit* memo(const QString& name) const { return m_form->findChild<QPlainTextEdit*>(name); }
    QMap<QString, QString> texts() const;
    void makeForm();

    std::unique_ptr<TestHome> m_home;
    // Declared after the home and before the form, so that even without cleanup() the members go
    // in the right order: form, dialogs, home.
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<TFormObn> m_form;
    // The one member that lives through the whole run, because the handlers registered in
    // initTestCase() point at it.
    UrlRecorder m_urls;
};

void TestFormObn::initTestCase()
{
    // With a handler set, QDesktopServices calls the recorder and starts no browser. "file" is
    // included for two reasons: helpButton() expects a file address, and webButtons() can see that
    // a file address was not passed on.
    for (const char* scheme : {"http", "https", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_urls, "open");
}

void TestFormObn::cleanupTestCase()
{
    // The handlers refer to a member of this object, so they are taken off before it is destroyed.
    for (const char* scheme : {"http", "https", "file"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void TestFormObn::init()
{
    // A new home for each test: card and working files left by one test cannot be found by the
    // next.
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    // The working file goes to the temporary directory; keep it private to this test.
    qputenv("TMPDIR", QFile::encodeName(m_home->path()));
    // Showing the window registers the card file type for the desktop user; keep that here too.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->path() + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home->path() + QStringLiteral("/config")));
    // The dialogs have to be in place before the window, since building it can already report an
    // error, as startGoesOnAfterFailedStep() shows.
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_urls.opened.clear();
    makeForm();
}

void TestFormObn::makeForm()
{
    // Building the window already runs the start: startState() finds the files made and the fields
    // filled without a show(). The environment must therefore be complete before this line.
    m_form = std::make_unique<TFormObn>();
    // The form is the about window's parent and so deletes it; nothing here has to keep the
    // pointer.
    m_form->setFormabout(new TFormabout(m_form.get()));
}

void TestFormObn::cleanup()
{
    // The form goes first, while its dialogs and the folder with its files still exist.
    m_form.reset();
    // Counted after the form is gone, so that a question raised while it was being destroyed is
    // included. A test that provokes a question on purpose has to queue the answer beforehand.
    QCOMPARE(m_dialogs->unexpectedQuestions(), 0);
    m_dialogs.reset();
    m_home.reset();
}

QMap<QString, QString> TestFormObn::texts() const
{
    // Keyed by object name, so two snapshots compare as whole maps and a test can take out the
    // entries it expects to differ.
    QMap<QString, QString> all;
    for (const QString& name : kSummaryEdits + kDetailEdits)
        all[name] = edit(name)->text();
    for (const QString& name : kMemos)
        all[name] = memo(name)->toPlainText();
    return all;
}

void TestFormObn::startState()
{
    TFormObn& f = *m_form;
    QCOMPARE(Control<CaptionedPages>(f, "nbCard")->currentIndex(), 0);
    QCOMPARE(Control<CaptionedPages>(f, "nbCard")->caption(), QStringLiteral("商务名片"));
    // isHidden() and not isVisible(): the window has not been shown, and isVisible() is false for
    // every child of a hidden window, whatever its own state.
    QVERIFY(Control<QWidget>(f, "pelCard")->isHidden());
    QCOMPARE(Control<QWidget>(f, "pelControl")->y(), 62);
    QCOMPARE(f.size(), QSize(298, 461));
    QVERIFY(f.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(f.windowTitle(), QStringLiteral("Velmora--Quorin"));

    const QStringList webFields = {"cardedPersonWeb", "cardedCompanyweb", "edPersonWeb", "edCompanyweb"};
    const auto all = texts();
    QCOMPARE(all.size(), 43);
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        QCOMPARE(it.value(), webFields.contains(it.key()) ? QStringLiteral("http://") : QString());

    QVERIFY(!f.document().isModified());
    QVERIFY(!f.mailSettingsModified());
    QVERIFY(!Control<ReceiveCardPage>(f, "ReceiveCard")->isDeletingMessage());
    QCOMPARE(Control<ReceiveCardPage>(f, "ReceiveCard")->messageCount(), 0);
    QCOMPARE(f.document().fileName(), m_home->path() + QStringLiteral("/NewOrbine.obn"));
    QCOMPARE(TFormObn::DefaultCardPath(), f.document().fileName());
    // The working file lies in a private folder of this run inside the temporary directory.
    const QFileInfo work(f.document().workingFile());
    QCOMPARE(work.fileName(), QStringLiteral("temp.obn"));
    // The first 8 characters are exactly the length of "velmora-"; what follows belongs to this
    // run and is not fixed.
    QCOMPARE(work.dir().dirName().left(8), QStringLiteral("velmora-"));
    // The parent of the private folder is the home, because init() pointed TMPDIR there.
    QCOMPARE(QFileInfo(work.path()).path(), m_home->path());
    // The mask picks out the six rights of group and others; none may be left, so the folder
    // belongs to its owner alone.
    QCOMPARE(QFileInfo(work.path()).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                                     QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
             QFileDevice::Permissions());
    // Both files exist right after the start and hold nothing yet: the working copy as well as the
    // default card.
    for (const QString& path : {f.document().workingFile(), f.document().fileName()}) {
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QCOMPARE(QFile(path).size(), 0);
    }
    QVERIFY(m_dialogs->errors().isEmpty());
    QVERIFY(m_dialogs->questions().isEmpty());

    const QStringList pageNames = {"BusinessCard", "Name",        "home",        "Company", "experience",
                                   "SendCard",     "ReceiveCard", "MailSetting", "CardBox"};
    // The order is part of the contract: the Page constants, kShownPages and the numbers in
    // navigation_data() are indexes into it.
    QCOMPARE(Control<CaptionedPages>(f, "nbCard")->count(), 9);
    for (int i = 0; i < 9; ++i)
        QCOMPARE(Control<CaptionedPages>(f, "nbCard")->page(i)->objectName(), pageNames.at(i));
}

void TestFormObn::startGoesOnAfterFailedStep()
{
    // init() has already made a window with a good home. It is removed and its records cleared, so
    // that what is counted below comes from the second start.
    m_form.reset();
    m_dialogs->clearRecords();
    // A program directory that does not exist: the working file cannot be made there.
    qputenv("VELMORA_HOME", QFile::encodeName(m_home->path() + QStringLiteral("/missing/")));
    makeForm();
    // Exactly one message: the failed file is reported once and does not set off further errors in
    // the steps that follow.
    QCOMPARE(m_dialogs->errors().size(), 1);
    QVERIFY2(m_dialogs->errors().at(0).startsWith(QStringLiteral("Cannot create file \"")),
             qPrintable(m_dialogs->errors().at(0)));
    QVERIFY(m_dialogs->errors().at(0).contains(QStringLiteral("/missing/NewOrbine.obn")));
    // The steps after the failed one still ran.
    QCOMPARE(edit("cardedName")->text(), QString());
    QCOMPARE(edit("edCompanyweb")->text(), QStringLiteral("http://"));
    QVERIFY(!m_form->document().isModified());
    // The working file lies under TMPDIR and not in the program directory, so it is made although
    // NewOrbine.obn could not be.
    QVERIFY(QFile::exists(m_form->document().workingFile()));
    QVERIFY(Control<QWidget>(*m_form, "pelCard")->isHidden());
    QCOMPARE(Control<CaptionedPages>(*m_form, "nbCard")->currentIndex(), 0);
}

void TestFormObn::navigation_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("page");
    // Caption and button text have a column each because they differ on two rows: the send button
    // reads 发送名片 above the caption 发送商务名片, and the receive button reads 接收名片 above 接受商务名片.
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("buttonText");
    QTest::newRow("summary") << "bsSkinSpeedButton1" << 0 << "商务名片"
                             << "商务名片";
    QTest::newRow("name") << "bsSkinSpeedButton3" << 1 << "姓名"
                          << "姓名";
    QTest::newRow("home") << "bsSkinSpeedButton4" << 2 << "家庭"
                          << "家庭";
    QTest::newRow("company") << "bsSkinSpeedButton5" << 3 << "公司"
                             << "公司";
    QTest::newRow("experience") << "bsSkinSpeedButton6" << 4 << "阅历"
                                << "阅历";
    QTest::newRow("send") << "sbSendMailPage" << 5 << "发送商务名片"
                          << "发送名片";
    QTest::newRow("receive") << "bnReceiveCard" << 6 << "接受商务名片"
                             << "接收名片";
    QTest::newRow("mail settings") << "bnMailSet" << 7 << "邮箱设置"
                                   << "邮箱设置";
}

void TestFormObn::navigation()
{
    QFETCH(QString, button);
    QFETCH(int, page);
    QFETCH(QString, caption);
    QFETCH(QString, buttonText);
    m_form->sbCardClick(); // the detail buttons are clickable only while their panel shows
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // Start from another page so that every row is a change.
    Control<CaptionedPages>(*m_form, "nbCard")->setCurrentIndex(page == 2 ? 3 : 2);
    // Created after the page was set to another one, so the spy counts the click alone and 1 means
    // a single change, with no detour over a third page.
    QSignalSpy changes(Control<CaptionedPages>(*m_form, "nbCard"), &CaptionedPages::currentChanged);
    auto* b = m_form->findChild<QPushButton*>(button);
    QVERIFY(b);
    QCOMPARE(b->text(), buttonText);
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(Control<CaptionedPages>(*m_form, "nbCard")->currentIndex(), page);
    QCOMPARE(Control<CaptionedPages>(*m_form, "nbCard")->caption(), caption);
    QCOMPARE(changes.size(), 1);
    // Reached by Tab, the button takes Enter (either key) as it takes Space.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        // Moved away again before each key; otherwise the page would already be right and a key
        // that does nothing would pass.
        Control<CaptionedPages>(*m_form, "nbCard")->setCurrentIndex(page == 2 ? 3 : 2);
        b->setFocus(Qt::TabFocusReason);
        QTest::keyClick(b, key);
        QCOMPARE(Control<CaptionedPages>(*m_form, "nbCard")->currentIndex(), page);
    }
}

// F10 and Alt+F open 文件 from wherever the focus is, its first command chosen; Escape closes it.
void TestFormObn::fileMenuFromTheKeyboard()
{
    m_form->show();
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    auto* menu = Control<QMenu>(*m_form, "mnFile");
    // A text field and a button are tried because they treat keys differently: a line edit could
    // take Alt+F as input, and a button has keys of its own. With two ways to open the menu this
    // makes four rounds.
    for (const char* focus : {"cardedName", "bsSkinSpeedButton1"}) {
        for (const QKeyCombination keys : {QKeyCombination(Qt::Key_F10), Qt::ALT | Qt::Key_F}) {
            Control(*m_form, focus)->setFocus(Qt::TabFocusReason);
            QTest::keyClick(QApplication::focusWidget(), keys.key(), keys.keyboardModifiers());
            QTRY_VERIFY2(menu->isVisible(), focus);
            // The first command is already chosen, so Enter or the arrow keys work at once without
            // the mouse.
            QCOMPARE(menu->activeAction()->objectName(), QStringLiteral("acNew"));
            QTest::keyClick(menu, Qt::Key_Escape);
            QTRY_VERIFY(!menu->isVisible());
        }
    }
    QCOMPARE(edit("cardedName")->text(), QString()); // Alt+F typed nothing
    QVERIFY(!m_form->document().isModified());
}

void TestFormObn::sameButtonSetsCaptionWithoutPageChange()
{
    // Page 0 is already the current one. The foreign caption makes it visible that the click sets
    // the caption anyway, while the page stays and currentChanged is not sent.
    Control<CaptionedPages>(*m_form, "nbCard")->setCaption(QStringLiteral("其他"));
    QSignalSpy changes(Control<CaptionedPages>(*m_form, "nbCard"), &CaptionedPages::currentChanged);
    Control<QAbstractButton>(*m_form, "bsSkinSpeedButton1")->click();
    QCOMPARE(Control<CaptionedPages>(*m_form, "nbCard")->caption(), QStringLiteral("商务名片"));
    QCOMPARE(changes.size(), 0);
}

void TestFormObn::detailToggle()
{
    Control<QAbstractButton>(*m_form, "sbCard")->click();
    QVERIFY(!Control<QWidget>(*m_form, "pelCard")->isHidden());
    // With the detail buttons out, the panel below moves from 62 to 161, making 99 pixels of room;
    // the second click has to bring it back to exactly 62.
    QCOMPARE(Control<QWidget>(*m_form, "pelControl")->y(), 161);
    Control<QAbstractButton>(*m_form, "sbCard")->click();
    QVERIFY(Control<QWidget>(*m_form, "pelCard")->isHidden());
    QCOMPARE(Control<QWidget>(*m_form, "pelControl")->y(), 62);
    // The rule follows the buttons where they are, not fixed numbers.
    Control<QAbstractButton>(*m_form, "sbCard")->move(Control<QAbstractButton>(*m_form, "sbCard")->x(), 40);
    Control<QAbstractButton>(*m_form, "sbCard")->click();
    // The first click opens the panel and this one closes it, so the position is worked out anew
    // from the moved button. 69 lies 29 pixels below its new top of 40; a stored 62 would fail.
    Control<QAbstractButton>(*m_form, "sbCard")->click();
    QCOMPARE(Control<QWidget>(*m_form, "pelControl")->y(), 69);
}

void TestFormObn::installPageKeepsNameAndIndex()
{
    // The receive page is made the current one first, because replacing the page on show is the
    // harder case: index, current widget and number of pages must all come out unchanged.
    Control<QAbstractButton>(*m_form, "bnReceiveCard")->click();
    QSignalSpy changes(Control<CaptionedPages>(*m_form, "nbCard"), &CaptionedPages::currentChanged);
    auto* page = new QWidget;
    m_form->installPage(TFormObn::PageReceiveCard, page);
    QCOMPARE(Control<CaptionedPages>(*m_form, "nbCard")->page(6), page);
    QCOMPARE(page->objectName(), QStringLiteral("ReceiveCard"));
    QCOMPARE(Control<CaptionedPages>(*m_form, "nbCard")->currentIndex(), 6);
    QCOMPARE(Control<CaptionedPages>(*m_form, "nbCard")->currentWidget(), page);
    // Removing and inserting a page in a stack can easily send currentChanged on the way. Nobody
    // may see that, since for the user the page did not change.
    QCOMPARE(changes.size(), 0);
    QCOMPARE(Control<CaptionedPages>(*m_form, "nbCard")->count(), 9);
    // The editor pages are not replaceable.
    auto* stray = new QWidget(m_form.get());
    // Refused, so the widget is never taken over; it has the form as its parent and is deleted
    // with it.
    m_form->installPage(TFormObn::PageHome, stray);
    QCOMPARE(Control<CaptionedPages>(*m_form, "nbCard")->page(2)->objectName(), QStringLiteral("home"));
}

void TestFormObn::mirroring_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("twin"); // empty: no other control changes
    // 13 names that occur once with "carded" and once with "ed" in front. Each gives two rows, one
    // for each direction: "Mp" gives cardedMp to edMp and edMp to cardedMp.
    const QStringList twins = {"Honorname",    "PersonEmail",  "PersonWeb", "Mp",   "HomeTelphone",
                               "HomeFax",      "Company",      "Dept",      "Duty", "OperationPhone",
                               "OperationFax", "CompanyEmail", "Companyweb"};
    for (const QString& t : twins) {
        QTest::addRow("carded%s", qPrintable(t)) << "carded" + t << "ed" + t;
        QTest::addRow("ed%s", qPrintable(t)) << "ed" + t << "carded" + t;
    }
    // The summary's 公司地址 shows the company address composed of its parts (all empty here but
    // the one typed into).
    for (const char* part : {"edCompanyAddress", "edCompanyCountry", "edCompanyRegion", "edCompanyLocality"})
        QTest::addRow("%s", part) << part << "cardedCompanyAddress";
    // The name fields fill each other by rules of their own (namesFillEachOther).
    for (const char* alone : {"edHomeCountry", "edHomeRegion", "edHomeLocality", "edHomeAddress", "edHomePostalCode",
                              "edCompanyPostalCode", "moPersonNote", "moCompenyNote", "moExperience"})
        QTest::addRow("%s", alone) << alone << "";
}

void TestFormObn::summaryCompanyAddressIsADisplay()
{
    // Typed into, its text would land in the street field with country, region and city in front.
    QVERIFY(edit("cardedCompanyAddress")->isReadOnly());
    type(edit("edCompanyCountry"), QStringLiteral("中国"));
    type(edit("edCompanyLocality"), QStringLiteral("北京"));
    type(edit("edCompanyAddress"), QStringLiteral("中关村1号"));
    // Joined in the order country, region, city, street, with no separator. The region is empty
    // and leaves no gap: 中国 + 北京 + 中关村1号.
    QCOMPARE(edit("cardedCompanyAddress")->text(), QStringLiteral("中国北京中关村1号"));
    QCOMPARE(edit("cardedCompanyAddress")->toolTip(), QStringLiteral("中国北京中关村1号"));
    QCOMPARE(edit("edCompanyAddress")->text(), QStringLiteral("中关村1号"));
}

void TestFormObn::mirroring()
{
    QFETCH(QString, source);
    QFETCH(QString, twin);
    auto before = texts();
    QVERIFY(!m_form->document().isModified());
    QWidget* w = m_form->findChild<QWidget*>(source);
    QVERIFY(w);
    type(w, QStringLiteral("名片"));

    auto after = texts();
    const QString typed = before[source] + QStringLiteral("名片");
    QCOMPARE(after[source], typed);
    if (!twin.isEmpty()) {
        QCOMPARE(after[twin], typed);
        after.remove(twin);
        before.remove(twin);
    }
    after.remove(source);
    before.remove(source);
    // With source and twin taken out, the remaining fields must equal the snapshot from before;
    // this is what catches a mirror that writes into a wrong field.
    QCOMPARE(after, before);
    QVERIFY(m_form->document().isModified());
}

void TestFormObn::mirrorSetsEveryEditOfTheName()
{
    // A second edit of the twin's name elsewhere in the window is kept in step too.
    auto* second = new QLineEdit(Control<CaptionedPages>(*m_form, "nbCard")->page(TFormObn::PageSendCard));
    // The edit is added and named after the window was built, so the mirror has to look its
    // targets up by name when the text changes; a list made at the start would miss it.
    second->setObjectName(QStringLiteral("edMp"));
    type(edit("cardedMp"), QStringLiteral("139"));
    QCOMPARE(second->text(), QStringLiteral("139"));
    QCOMPARE(m_form->findChild<QWidget*>("Name")->findChild<QLineEdit*>("edMp"), nullptr);
    QCOMPARE(m_form->findChild<QWidget*>("home")->findChild<QLineEdit*>("edMp")->text(), QStringLiteral("139"));
}

void TestFormObn::settingSameTextLeavesFlag()
{
    edit("edMp")->setText(QString());
    edit("cardedPersonWeb")->setText(QStringLiteral("http://"));
    memo("moExperience")->setPlainText(QString());
    // QPlainTextEdit reports any setPlainText as a change; CardToForm leaves equal memos alone.
    m_form->document().setModified(false);
    m_form->document().card().Clear();
    m_form->document().card().ExplanatoryInfo.URL1 = "http://";
    m_form->document().card().ExplanatoryInfo.URL2 = "http://";
    m_form->CardToForm();
    QVERIFY(!m_form->document().isModified());
}

void TestFormObn::typingInsideMirroredFieldKeepsCursor()
{
    QLineEdit* mp = edit("cardedMp");
    mp->setText(QStringLiteral("1234"));
    // Between 2 and 3. If the twin's change were written back into this field, setText() would put
    // the cursor at the end, at 5; it must be at 3, right after the typed x.
    mp->setCursorPosition(2);
    type(mp, QStringLiteral("x"));
    QCOMPARE(mp->text(), QStringLiteral("12x34"));
    QCOMPARE(mp->cursorPosition(), 3);
    QCOMPARE(edit("edMp")->text(), QStringLiteral("12x34"));
}

void TestFormObn::emptyCardLeavesEveryFieldEmpty()
{
    // Filled first, so that the second load really has something to remove. A load that skips
    // empty values would leave the old card's texts standing.
    m_form->document().card() = fullCard();
    m_form->CardToForm();
    m_form->document().card().Clear();
    m_form->CardToForm();
    const auto all = texts();
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        QVERIFY2(it.value().isEmpty(), qPrintable(it.key()));
}

void TestFormObn::formToCardToFormRoundTrip()
{
    // Every control gets a text of its own (no twin conflicts: the twins mirror).
    for (const QString& name : kDetailEdits)
        edit(name)->setText(QStringLiteral("值") + name);
    edit("cardedName")->setText(QStringLiteral("张明华"));
    memo("moPersonNote")->setPlainText(QStringLiteral("甲\n\n乙"));
    memo("moCompenyNote")->setPlainText(QStringLiteral("简介"));
    memo("moExperience")->setPlainText(QStringLiteral("一\n二\n"));
    const auto typed = texts();

    m_form->FormToCard();
    const TmsVCard saved = m_form->document().card();
    // An empty card is loaded in between to blank the fields. Otherwise the last CardToForm()
    // would find the right texts still there and prove nothing.
    m_form->document().card().Clear();
    m_form->CardToForm();
    m_form->document().card() = saved;
    m_form->CardToForm();

    auto shown = texts();
    // The composed address is checked on its own: country, region, city and street one after the
    // other, each being "值" and the name of its field.
    QCOMPARE(shown["cardedCompanyAddress"], QStringLiteral("值edCompanyCountry值edCompanyRegion值edCompanyLocality"
                                                           "值edCompanyAddress"));
    shown.remove("cardedCompanyAddress");
    auto expected = typed;
    expected.remove("cardedCompanyAddress");
    QCOMPARE(shown, expected);
    // 一 and 二 as GBK bytes. The text ends in a line break, and this is kept as an empty third
    // line; without it the break would be lost on the next load.
    QCOMPARE(saved.ExplanatoryInfo.Comment, (QByteArrayList{"\xd2\xbb", "\xb6\xfe", ""}));
}

void TestFormObn::cardToFormToCardKeepsMappedAndDropsUnmapped()
{
    TmsVCard card = fullCard();
    // Gives the expected card the kinds that FormToCard() writes regardless of the fields, so that
    // the comparison of whole cards can come out equal.
    SetEditorKinds(card);
    TmsVCard withExtras = card;
    // From here on, values the editor has no field for, and kinds other than its own. FormToCard()
    // writes a card without them, so the result equals the plain card and not the one that was
    // loaded.
    withExtras.Identification.Name.Prefix = "Dr.";
    withExtras.Identification.Name.Suffix = "Jr.";
    withExtras.BusinessInfo.Role = gbk("角色");
    withExtras.DeliveryInfo.Address1.Street = "street 1";
    withExtras.DeliveryInfo.Address2.Street = "street 2";
    withExtras.DeliveryInfo.Address2.POAddress = "PO 9";
    withExtras.DeliveryInfo.Address2.Attributes.set(msaPostal);
    withExtras.TelecomInfo.Phone1.Attributes.set(mstCellular);
    withExtras.TelecomInfo.Email1.EmailType = mseInternet;

    m_form->document().card() = withExtras;
    m_form->CardToForm();
    m_form->FormToCard();
    QVERIFY(m_form->document().card() == card);
}

void TestFormObn::composedAddress_data()
{
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("locality");
    QTest::addColumn<QString>("extended");
    QTest::addColumn<QString>("shown");
    QTest::newRow("all four") << "A"
                              << "B"
                              << "C"
                              << "D"
                              << "ABCD";
    // With the first three parts empty the street stands alone, with no leading blank or
    // separator.
    QTest::newRow("address only") << ""
                                  << ""
                                  << ""
                                  << "D"
                                  << "D";
    QTest::newRow("chinese") << "中国"
                             << "浙江"
                             << "杭州"
                             << "文三路"
                             << "中国浙江杭州文三路";
    QTest::newRow("none") << ""
                          << ""
                          << ""
                          << ""
                          << "";
}

void TestFormObn::composedAddress()
{
    QFETCH(QString, country);
    QFETCH(QString, region);
    QFETCH(QString, locality);
    QFETCH(QString, extended);
    QFETCH(QString, shown);
    auto& a = m_form->document().card().DeliveryInfo.Address2;
    // The card holds GBK bytes and the rows are Unicode, so the texts are converted on the way in,
    // and CardToForm() turns them back for display.
    a.Country = Gbk::fromUnicode(country);
    a.Region = Gbk::fromUnicode(region);
    a.Locality = Gbk::fromUnicode(locality);
    a.ExtendedAddress = Gbk::fromUnicode(extended);
    m_form->CardToForm();
    QCOMPARE(edit("cardedCompanyAddress")->text(), shown);
    // The detail field shows the bare street. If it showed the composed text, the next save would
    // store country, region and city as part of the street.
    QCOMPARE(edit("edCompanyAddress")->text(), extended);
}

void TestFormObn::composedAddressDoesNotLeakOnReload()
{
    m_form->document().card() = fullCard();
    // Several rounds, because a leak would add up: were the summary's text saved as the street,
    // each round would put another 中国江苏南京 in front.
    for (int round = 0; round < 3; ++round) {
        m_form->CardToForm();
        m_form->FormToCard();
    }
    QCOMPARE(m_form->document().card().DeliveryInfo.Address2.ExtendedAddress, gbk("中山路 1 号"));
    QCOMPARE(edit("cardedCompanyAddress")->text(), QStringLiteral("中国江苏南京中山路 1 号"));
}

void TestFormObn::typedCompanyAddressReachesDetail()
{
    m_form->document().card() = fullCard();
    m_form->CardToForm();
    // The summary shows the composed address and takes no typing: what is typed on the company
    // page reaches the card, and the summary follows.
    QLineEdit* summary = edit("cardedCompanyAddress");
    type(summary, QStringLiteral("新地址"));
    // The key events had no effect because the field is read-only; it still shows the address from
    // the card.
    QCOMPARE(summary->text(), QStringLiteral("中国江苏南京中山路 1 号"));
    QLineEdit* street = edit("edCompanyAddress");
    street->clear();
    type(street, QStringLiteral("新地址"));
    QCOMPARE(summary->text(), QStringLiteral("中国江苏南京新地址"));
    m_form->FormToCard();
    // The card receives the street as typed, without the country, region and city that the summary
    // puts before it.
    QCOMPARE(m_form->document().card().DeliveryInfo.Address2.ExtendedAddress, gbk("新地址"));
}

void TestFormObn::summaryTextWinsOverDetail()
{
    edit("edMp")->setText(QStringLiteral("111"));
    {
        // While the signals are blocked the text is not mirrored, so the twins hold 222 and 111.
        // This is the one way to see which of them FormToCard() reads.
        const QSignalBlocker quiet(edit("cardedMp"));
        edit("cardedMp")->setText(QStringLiteral("222"));
    }
    m_form->FormToCard();
    QCOMPARE(m_form->document().card().TelecomInfo.Phone1.Number, QByteArray("222"));
}

void TestFormObn::faxAndBusinessPhonesKeptApart()
{
    // Typed on the detail pages, mirrored to the summary and saved from there. Each number must
    // reach its own slot: home fax 3, business phone 4, business fax 5, with 1 and 2 left empty.
    type(edit("edHomeFax"), QStringLiteral("333"));
    type(edit("edOperationPhone"), QStringLiteral("444"));
    type(edit("edOperationFax"), QStringLiteral("555"));
    m_form->FormToCard();
    const auto& t = m_form->document().card().TelecomInfo;
    QCOMPARE(t.Phone3.Number, QByteArray("333"));
    QCOMPARE(t.Phone4.Number, QByteArray("444"));
    QCOMPARE(t.Phone5.Number, QByteArray("555"));
    QVERIFY(t.Phone1.Number.isEmpty() && t.Phone2.Number.isEmpty());
    // Kinds are fixed by the editor whatever the fields hold.
    QVERIFY(m_form->document().card().DeliveryInfo.Address1.Attributes == TmsAddressAttributes().set(msaHome));
    QVERIFY(m_form->document().card().DeliveryInfo.Address2.Attributes == TmsAddressAttributes().set(msaWork));
    QVERIFY(t.Phone4.Attributes == TmsPhoneAttributes().set(mstWork).set(mstVoice));
    QVERIFY(t.Email2.EmailType == mseCompany);
}

// 姓 and 名 fill an empty or still-composed 姓名; a typed 姓名 fills empty 姓 and 名 by the family
// names (compound ones whole); what was typed into a field stays. Each step "edit=text" replaces
// the edit's text by typing, one key a character.
void TestFormObn::namesFillEachOther_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("names"); // 姓, 名, 姓名
    // A shorthand for one row: the steps are carried out in order, and the names are what the
    // three fields hold after the last of them.
    const auto row = [](const char* name, const QStringList& steps, const QStringList& names) {
        QTest::newRow(name) << steps << names;
    };
    row("姓 then 名", {"edFamilyName=张", "edGivenName=三"}, {"张", "三", "张三"});
    row("名 then 姓", {"edGivenName=三", "edFamilyName=张"}, {"张", "三", "张三"});
    row("composed 姓名 follows", {"edFamilyName=张", "edGivenName=三", "edGivenName=四"}, {"张", "四", "张四"});
    // The family and given names had composed 张三; once 张三丰 is typed over it the full name is the
    // user's own, and the later 四 no longer touches it.
    row("typed 姓名 stays", {"edFamilyName=张", "edGivenName=三", "cardedName=张三丰", "edGivenName=四"},
        {"张", "四", "张三丰"});
    row("姓名 split", {"cardedName=王小明"}, {"王", "小明", "王小明"});
    // As keys arrive one by one the split is worked out again each time: 欧 alone is no compound
    // name, and with 欧阳修 the parts must have settled on 欧阳 and 修.
    for (const char* compound : {"欧阳修", "诸葛亮", "司马相如", "上官婉儿", "令狐冲"}) {
        const QString name = QString::fromUtf8(compound);
        row(compound, {"cardedName=" + name}, {name.left(2), name.mid(2), name}); // the family name whole
    }
    // Four characters alone do not make a compound name; 张三 is not one, so the family name stays
    // at one character.
    row("one-character family name of four", {"cardedName=张三丰子"}, {"张", "三丰子", "张三丰子"});
    row("typed 姓 stays", {"edFamilyName=李", "cardedName=王小明"}, {"李", "小明", "王小明"});
    // With a blank between the words the last one is the family name. While only "John" is there
    // nothing is split, as the next row shows for a single word.
    row("Latin name", {"cardedName=John Smith"}, {"Smith", "John", "John Smith"});
    row("one Latin word", {"cardedName=Zhang"}, {"", "", "Zhang"});
    // 王 and 小明 came from the split and were not typed, so they may be replaced when the full name
    // changes. In the row of the typed 姓 above, 李 stays for the opposite reason.
    row("split parts follow", {"cardedName=王小明", "cardedName=李四"}, {"李", "四", "李四"});
}

void TestFormObn::namesFillEachOther()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, names);
    for (const QString& step : steps) {
        // "edFamilyName=张" gives the edit's name before the first "=" and the text to type after
        // it.
        QLineEdit* target = edit(step.section(u'=', 0, 0));
        QVERIFY(target);
        // The first key replaces the selection, so the field is at no time empty between the old
        // text and the new, just as when a user types over it.
        target->selectAll();
        type(target, step.section(u'=', 1));
    }
    QCOMPARE((QStringList{edit("edFamilyName")->text(), edit("edGivenName")->text(), edit("cardedName")->text()}),
             names);
    // The card goes out with the name on every page.
    m_form->FormToCard();
    // The same three names are expected in the card, converted back from GBK: what the fields show
    // is also what is saved.
    const TmsVCard& card = m_form->document().card();
    QCOMPARE((QStringList{Gbk::toUnicode(card.Identification.Name.FamilyName),
                          Gbk::toUnicode(card.Identification.Name.GivenName),
                          Gbk::toUnicode(card.Identification.FormattedName)}),
             names);
}

// A loaded card's 姓名 follows 姓 and 名 only when it is what they compose.
void TestFormObn::loadedNameFollowsOnlyWhenComposed()
{
    // 王 and 小明 compose 王小明, so the first card's full name follows to 王小红. "Wang Xiaoming" is not
    // what they compose; it counts as typed and stays.
    for (const auto& [full, followed] : {std::pair{"王小明", "王小红"}, std::pair{"Wang Xiaoming", "Wang Xiaoming"}}) {
        TmsVCard& card = m_form->document().card();
        card.Clear();
        card.Identification.Name.FamilyName = gbk("王");
        card.Identification.Name.GivenName = gbk("小明");
        card.Identification.FormattedName = gbk(full);
        m_form->CardToForm();
        edit("edGivenName")->selectAll();
        type(edit("edGivenName"), QStringLiteral("小红"));
        QCOMPARE(edit("cardedName")->text(), QString::fromUtf8(followed));
    }
}

// A card of business numbers, a company address, a company web site and an untouched personal
// web field comes back in the same fields after its card text is read again.
void TestFormObn::fieldsStayWhereTyped()
{
    type(edit("edOperationPhone"), QStringLiteral("025-3"));
    type(edit("edOperationFax"), QStringLiteral("025-4"));
    type(edit("edCompanyLocality"), QStringLiteral("南京"));
    type(edit("edCompanyEmail"), QStringLiteral("office@example.com"));
    // The bare placeholder counts as no address: it leaves URL1 empty, as checked below, and the
    // personal web field is empty after the reload.
    edit("cardedPersonWeb")->setText(QStringLiteral("http://"));
    edit("cardedCompanyweb")->setText(QStringLiteral("https://example.com"));
    m_form->FormToCard();
    QVERIFY(m_form->document().card().ExplanatoryInfo.URL1.isEmpty());
    QByteArrayList lines;
    m_form->document().card().SaveToStrings(lines);
    m_form->document().card().Clear();
    // Blanks the editor, so that the texts found afterwards can come only from the card's saved
    // lines.
    m_form->CardToForm();
    m_form->document().card().LoadFromStrings(lines);
    m_form->CardToForm();
    QCOMPARE(edit("edOperationPhone")->text(), QStringLiteral("025-3"));
    QCOMPARE(edit("edOperationFax")->text(), QStringLiteral("025-4"));
    QCOMPARE(edit("edCompanyLocality")->text(), QStringLiteral("南京"));
    QCOMPARE(edit("edCompanyEmail")->text(), QStringLiteral("office@example.com"));
    QCOMPARE(edit("edCompanyweb")->text(), QStringLiteral("https://example.com"));
    // The neighbours a value could slip into when a kind is lost on the way: a business phone into
    // the mobile or home number, the company's city into the home address, the office mail into
    // the personal one.
    for (const char* empty : {"edMp", "edHomeTelphone", "edHomeFax", "edHomeLocality", "edPersonEmail", "edPersonWeb"})
        QVERIFY2(edit(QLatin1String(empty))->text().isEmpty(), empty);
}

void TestFormObn::closeWithoutQuestion_data()
{
    // Two ways out of the program, the title bar's cross and the button on the window. Nothing has
    // been edited on either row, so there is nothing to ask about.
    QTest::addColumn<QString>("button");
    QTest::newRow("title bar ×") << "sbclose";
    QTest::newRow("退出程序") << "bsSkinSpeedButton2";
}

void TestFormObn::closeWithoutQuestion()
{
    QFETCH(QString, button);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    auto* b = m_form->findChild<QAbstractButton*>(button);
    QVERIFY(b);
    b->click();
    QVERIFY(!m_form->isVisible());
    QVERIFY(m_dialogs->questions().isEmpty());
    QVERIFY(m_dialogs->errors().isEmpty());
}

void TestFormObn::webButtons_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("opened"); // empty: nothing opened
    // The untouched placeholder names no site.
    QTest::newRow("prefilled http://") << "cardedPersonWeb"
                                       << "http://"
                                       << "bsSkinSpeedButton7"
                                       << "";
    QTest::newRow("typed on page 3") << "edCompanyweb"
                                     << "https://example.com/card"
                                     << "bsSkinSpeedButton8"
                                     << "https://example.com/card";
    QTest::newRow("cleared") << "edCompanyweb"
                             << ""
                             << "bsSkinSpeedButton8"
                             << "";
    // A path without a scheme and, in the next row, a file address: neither is an http or https
    // address, so the button hands nothing to the desktop.
    QTest::newRow("local program") << "cardedPersonWeb"
                                   << "/usr/bin/xterm"
                                   << "bsSkinSpeedButton7"
                                   << "";
    QTest::newRow("file url") << "edPersonWeb"
                              << "file:///etc/passwd"
                              << "bsSkinSpeedButton7"
                              << "";
}

void TestFormObn::webButtons()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, button);
    QFETCH(QString, opened);
    // The button may belong to the field's twin: edCompanyweb is on a detail page, and its text
    // reaches the summary through the mirror before the click.
    edit(field)->setText(text);
    m_form->findChild<QPushButton*>(button)->click();
    if (opened.isEmpty()) {
        QVERIFY(m_urls.opened.isEmpty());
    } else {
        QCOMPARE(m_urls.opened.size(), 1);
        QCOMPARE(m_urls.opened.at(0).toString(), opened);
    }
    // A field that names no site is passed over quietly, without an error message.
    QVERIFY(m_dialogs->errors().isEmpty());
}

// Every labelled field of every page is reached by its label's key (Alt+key, shown as "(X)"), the
// keys of a page its own; tabbing into a web field keeps its "http://" with the cursor after it.
void TestFormObn::keyboardReachesTheFields()
{
    m_form->show();
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    auto* protocol = Control<QComboBox>(*m_form, "cbReceiveProtocol");
    int fields = 0;
    for (const ShownPage& shown : kShownPages) {
        // The mail settings page twice: with the POP3 fields, then with the IMAP ones.
        for (int receiveProtocol : {0, 1}) {
            if (receiveProtocol == 1 && shown.page != TFormObn::PageMailSetting)
                continue;
            (m_form.get()->*shown.show)();
            protocol->setCurrentIndex(receiveProtocol);
            QWidget* page = Control<CaptionedPages>(*m_form, "nbCard")->page(shown.page);
            // Fresh for every page and protocol, because a key has to be unique only among the
            // labels shown together.
            QSet<QChar> keys;
            for (QLabel* label : page->findChildren<QLabel*>()) {
                // A label in front of a field ends in the full-width colon; other labels are
                // skipped, as are those hidden for the protocol now chosen.
                if (!label->text().endsWith(QChar(0xFF1A)) || !label->isVisibleTo(page))
                    continue;
                const QString text = label->text();
                const qsizetype amp = text.indexOf(u'&');
                QVERIFY2(amp >= 0 && label->buddy(), qPrintable(text + QStringLiteral(" has no key")));
                // The character after "&" is the label's key. It is compared in upper case, so
                // that "a" and "A" count as the same key.
                const QChar key = text.at(amp + 1).toUpper();
                QVERIFY2(key != u'F', qPrintable(text + QStringLiteral(": Alt+F opens 文件")));
                QVERIFY2(!keys.contains(key), qPrintable(text + QStringLiteral(": its key is taken")));
                keys.insert(key);
                // Sent to the window and not to the field, because the label's shortcut has to
                // find its buddy from wherever the focus was left by the round before.
                QTest::keyClick(m_form.get(), Qt::Key(key.unicode()), Qt::AltModifier);
                QTRY_VERIFY2(QApplication::focusWidget() == label->buddy(), qPrintable(text));
                ++fields;
            }
        }
    }
    // 75 in all. The count guards the loop itself: a label that lost its colon or its visibility
    // would otherwise be skipped without notice.
    QCOMPARE(fields, 43 + 3 + 4 + 12 + 13);            // card pages, send, receive, mail with POP3 and IMAP
    m_dialogs->queueAnswer(Dialogs::Answer::No);       // leaving the changed mail settings unsaved
    QCOMPARE(edit("edFamilyName")->text(), QString()); // Alt+X typed nothing

    // Leaves the mail settings page, whose protocol the loop changed; the question this raises
    // takes the answer queued above.
    m_form->bsSkinSpeedButton1Click();
    QLineEdit* web = edit("cardedPersonWeb");
    QCOMPARE(web->text(), QStringLiteral("http://"));
    web->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(!web->hasSelectedText());
    QCOMPARE(web->cursorPosition(), 7);
    QTest::keyClicks(web, "velmora.test");
    QCOMPARE(web->text(), QStringLiteral("http://velmora.test"));
}

// "二维码" on the summary page: the card as it stands in the editor, unsaved edits included, at a
// size a phone scans (4 pixels a module at least), read back by zbarimg.
namespace {
// What zbarimg reads from the window's picture.
QString scannedCode(const QrWindow& window)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("shown.png"));
    // The picture exactly as the window shows it, so that the scale and the margin are tested
    // along with the content. On failure a text in angle brackets comes back, which the caller's
    // check then prints.
    if (!window.picture()->pixmap().save(png))
        return QStringLiteral("<not saved>");
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"),
               {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"), png});
    // Also false when the program could not be started at all, so a machine without zbarimg ends
    // here too.
    if (!zbar.waitForFinished(30000))
        return QStringLiteral("<zbarimg hung>");
    return QString::fromUtf8(zbar.readAllStandardOutput());
}
} // namespace

void TestFormObn::qrCodeOfTheEditorsCard()
{
    m_form->show();
    m_form->bsSkinSpeedButton1Click();
    QVERIFY(Control<QAbstractButton>(*m_form, "sbQrCode")->isVisible());
    edit("cardedName")->setText(QStringLiteral("刘䶮"));
    edit("cardedMp")->setText(QStringLiteral("13800000000"));
    edit("cardedHomeTelphone")->setText(QStringLiteral("020-7654321"));
    Control<QAbstractButton>(*m_form, "sbQrCode")->click();
    auto* window = m_form->findChild<QrWindow*>();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Pixels for each module of the code; fewer make it hard for a phone's camera to tell the
    // modules apart.
    QVERIFY(window->scale() >= 4);
    QCOMPARE(window->findChild<QLabel*>(QStringLiteral("name"))->text(), QStringLiteral("刘䶮"));
    // The business side unless asked: the home phone stays out.
    QString scanned = scannedCode(*window);
    // This check comes before the one for the missing home phone: an empty or failed scan does not
    // contain the number either and would pass that one.
    QVERIFY2(scanned.contains(QStringLiteral("FN:刘䶮\r\n")) && scanned.contains(QStringLiteral("13800000000")),
             qPrintable(scanned));
    QVERIFY2(!scanned.contains(QStringLiteral("020-7654321")), qPrintable(scanned));
    auto* withPrivate = Control<QCheckBox>(*window, "cbPrivate");
    QCOMPARE(withPrivate->text(), QStringLiteral("包含私人信息"));
    QVERIFY(!withPrivate->isChecked());
    // sizeHint() is the room the text needs; if it is larger than the widget, the caption is cut
    // off.
    for (const QWidget* shown :
         {static_cast<QWidget*>(withPrivate), Control(*window, "save"), Control(*window, "name")})
        QVERIFY2(shown->sizeHint().width() <= shown->width() && shown->sizeHint().height() <= shown->height(),
                 qPrintable(shown->objectName()));
    withPrivate->click();
    // The code has to be drawn again by the click itself; the window is not reopened.
    scanned = scannedCode(*window);
    QVERIFY2(scanned.contains(QStringLiteral("020-7654321")) && scanned.contains(QStringLiteral("FN:刘䶮\r\n")),
             qPrintable(scanned));
    // A look by eye: VELMORA_SHOTS=DIR writes the window.
    if (const QString shots = qEnvironmentVariable("VELMORA_SHOTS"); !shots.isEmpty())
        QVERIFY(window->grab().save(shots + QStringLiteral("/qr-window.png")));

    // "保存图片…" writes the code shown where the user chooses.
    QTemporaryDir dir;
    const QString svg = dir.filePath(QStringLiteral("card.svg"));
    // Queued before the click, because the file dialog is answered while click() is still running.
    m_dialogs->queueFileName(svg);
    window->findChild<QPushButton*>(QStringLiteral("save"))->click();
    QFile saved(svg);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll().contains("<svg"));
    QVERIFY(m_dialogs->errors().isEmpty());
    m_form->bsSkinSpeedButton3Click();
    // The button belongs to the summary page and is out of sight on the others.
    QVERIFY(!Control<QAbstractButton>(*m_form, "sbQrCode")->isVisible());
}

void TestFormObn::helpButton()
{
    // With VELMORA_HOME set, the help shipped beside the program is found all the same...
    Control<QAbstractButton>(*m_form, "sbhelp")->click();
    // The home has no help.txt at this point, so the copy next to the program is the one opened.
    QCOMPARE(m_urls.opened, QList<QUrl>{QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/help.txt")});
    QVERIFY(m_dialogs->errors().isEmpty());
    m_urls.opened.clear();

    // ...and one in the program folder comes first.
    QFile help(m_home->path() + QStringLiteral("/help.txt"));
    QVERIFY(help.open(QIODevice::WriteOnly));
    // An empty file will do; being there is enough for it to be chosen.
    help.close();
    Control<QAbstractButton>(*m_form, "sbhelp")->click();
    QCOMPARE(m_urls.opened, QList<QUrl>{QUrl::fromLocalFile(help.fileName())});
}

void TestFormObn::titleBarMovesWindow()
{
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QCOMPARE(m_form->pos(), QPoint(218, 154));
    FlatTitleBar* bar = Control<FlatTitleBar>(*m_form, "FlatTitlebar1");
    QCOMPARE(bar->geometry(), QRect(0, 0, 298, 28));
    auto send = [bar](QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held) {
        // The position inside the bar is worked out afresh for each event, because the bar moves
        // with the window and the same global point then lies elsewhere in it.
        QMouseEvent e(type, QPointF(bar->mapFromGlobal(global)), QPointF(global), button, held, Qt::NoModifier);
        QApplication::sendEvent(bar, &e);
    };
    const QPoint press = bar->mapToGlobal(QPoint(100, 10));
    send(QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    // For a move the changed button is none and the left one is among those held; on release it is
    // the other way round. This is how Qt reports a drag.
    send(QEvent::MouseMove, press + QPoint(-18, 46), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, press + QPoint(-18, 46), Qt::LeftButton, Qt::NoButton);
    // From 218, 154 by -18 and 46 to 200, 200: the window follows the pointer pixel for pixel, and
    // the release adds nothing.
    QCOMPARE(m_form->pos(), QPoint(200, 200));
}

void TestFormObn::aboutIsNotModalAndComesForward()
{
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    Control<QAbstractButton>(*m_form, "bsSkinSpeedButton9")->click();
    TFormabout* about = m_form->Formabout();
    QVERIFY(about->isVisible());
    QVERIFY(!about->isModal());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(about->size(), QSize(228, 151));
    QCOMPARE(about->windowTitle(), QStringLiteral("关于作者"));
    // The middle may be off by two pixels, horizontal and vertical taken together, to allow for
    // the rounding when sizes are halved.
    QVERIFY((about->geometry().center() - m_form->frameGeometry().center()).manhattanLength() <= 2);

    // Moved away and clicked again: the one window comes back over the main window.
    about->move(0, 0);
    Control<QAbstractButton>(*m_form, "bsSkinSpeedButton9")->click();
    QVERIFY(about->isVisible());
    QVERIFY((about->geometry().center() - m_form->frameGeometry().center()).manhattanLength() <= 2);
    // The second click showed the same window again and did not create another.
    QCOMPARE(m_form->findChildren<TFormabout*>().size(), 1);
    // The main window stays usable meanwhile.
    Control<QAbstractButton>(*m_form, "bnMailSet")->click();
    QCOMPARE(Control<CaptionedPages>(*m_form, "nbCard")->currentIndex(), 7);
}

void TestFormObn::labelsFitWithSkin()
{
    // Run last: the skin's style sheet stays on the application.
    Skin::apply(*qApp);
    // The window from init() was built before the style sheet was set; a new one is built under
    // it, so that the sizes measured are those of the skin.
    m_form.reset();
    makeForm();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    int labels = 0;
    for (const ShownPage& shown : kShownPages) {
        (m_form.get()->*shown.show)();
        const QWidget* page = Control<CaptionedPages>(*m_form, "nbCard")->page(shown.page);
        // A page laid out by a layout fits the window as well: nothing runs off its right edge.
        QVERIFY2(page->minimumSizeHint().width() <= page->width(), qPrintable(page->objectName()));
        for (const QLabel* label : page->findChildren<QLabel*>()) {
            if (label->text().isEmpty())
                continue;
            // Hidden labels are counted as well, because there is no test for visibility here. The
            // mail settings page therefore gives 18, those of both protocols together, and not the
            // 12 or 13 seen at one time.
            ++labels;
            const QSize needed = label->sizeHint();
            // The width has to fit exactly; in height a label may be up to two pixels short.
            QVERIFY2(needed.width() <= label->width() && needed.height() <= label->height() + 2,
                     qPrintable(QStringLiteral("%1 needs %2x%3, has %4x%5")
                                    .arg(label->text())
                                    .arg(needed.width())
                                    .arg(needed.height())
                                    .arg(label->width())
                                    .arg(label->height())));
        }
    }
    QCOMPARE(labels, 43 + 3 + 4 + 18); // card pages, send, receive, mail settings
    QCOMPARE(Control<QAbstractButton>(*m_form, "sbclose")->font().pixelSize(), 12);
}

// Makes the QApplication and runs the tests. The classes with Q_OBJECT are defined in a .cpp, so
// the generated moc code has to be included after them.
QTEST_MAIN(TestFormObn)
#include "tst_formobn.moc"
