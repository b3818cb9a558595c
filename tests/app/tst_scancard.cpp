// 扫描名片… offscreen: the picture beside the recognised fields with the doubtful ones marked, a
// correction, and the card stored in 名片夹 or taken into the editor; from the 文件 menu and from
// the 名片夹 page; a file that is no picture said in Chinese; several pictures at once, read ahead
// of the one shown, stored or skipped one by one, and the dialog closed while they are read.
#include "app/cardboxpage.h"
#include "app/formobn.h"
#include "app/scancarddialog.h"
#include "cardbox/cardlist.h"
#include "cardfile/cardform.h"
#include "cardrecord/gbk.h"
#include "tests/support/formcontrols.h"
#include "tests/support/scansamples.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/testhome.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

// Values stand in ScanField order, so the tests can index them with it. The family name here has
// two characters: the four-character name must split two and two, where the card below splits
// after the first.
const ScanSamples::Truth Ouyang = {
    "欧阳娜娜",      "销售经理",     "北京星河科技有限公司",   "138 1234 5678",
    "010-88886666",  "010-88886667", "nana.ouyang@xinghe.com", "北京市海淀区中关村大街27号星河大厦12层",
    "www.xinghe.com"};

const ScanSamples::Truth Wang = {
    "王建国",       "技术总监",     "上海蓝海软件有限公司",   "139 8765 4321",
    "021-66668888", "021-66668889", "jianguo.wang@lanhai.cn", "上海市浦东新区张江路88号蓝海大厦5层",
    "www.lanhai.cn"};
const ScanSamples::Truth Li = {
    "李晓梅",           "市场专员",     "广州明光贸易有限公司",     "137 2222 3333",
    "020-37776666",     "020-37776667", "xiaomei.li@mingguang.com", "广州市天河区天河路385号明光大厦8层",
    "www.mingguang.com"};

// The lookup goes by object name below the given root, so the same helper reads the scan dialog
// and the editor pages of the main window.
QString Text(const QWidget& root, const char* name)
{
    return Control<QLineEdit>(root, name)->text();
}

// A valid picture without any text: it opens like the others, so the failure it causes comes from
// the recognition and not from loading the file.
QImage BlankPage()
{
    QImage page(1063, 638, QImage::Format_RGB32);
    page.fill(Qt::white);
    return page;
}

// Waits until the dialog shows picture index (from 0) with its fields or its failure.
bool WaitForPicture(ScanCardDialog& dialog, int index)
{
    // Both conditions are needed: the index alone changes while the picture may still be being
    // read, and the label alone could still belong to the picture before. A picture that failed
    // also ends the wait with true, so callers check the status or the fields themselves.
    return QTest::qWaitFor(
        [&] {
            return dialog.current() == index &&
                   !Control<QLabel>(dialog, "lbScanStatus")->text().startsWith(u"正在识别");
        },
        60000);
}

} // namespace

// Each test runs between init() and cleanup() with its own home, scripted dialogs and main window,
// so cards stored by one test are not found by the next. Tests reach the dialog through scan() for
// one picture or scanStack() for several, and queue the answer of the file dialog before the
// action that asks for it.
class TestScanCard : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pictureBesideTheFieldsDoubtfulMarked();
    void fromTheFileMenuIntoTheCollection();
    void intoTheEditor();
    void noPictureSaysWhy();
    void cardBoxPageOffersTheScan();
    void stackStoredAndSkippedOneByOne();
    void stackClosedWhileReading();

private:
    // Chooses the picture in 扫描名片… and waits for the dialog to show what it read.
    ScanCardDialog* scan(const QString& picture);
    // Chooses the pictures in 扫描名片… and returns the dialog at once, reading.
    ScanCardDialog* scanStack(const QStringList& pictures);
    // Draws the card into m_dir under the given name and returns its path, or an empty string if
    // the picture could not be saved.
    QString drawn(const QString& name, const ScanSamples::Truth& truth);
    // The end of the stack of four: its summary, and the two cards stored read back.
    void stackEnded(ScanCardDialog& dialog);

    // Members are destroyed in reverse order, which matches cleanup(): window, then dialogs, then
    // home.
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<TFormObn> m_form;
    // Lives as long as the test object, not one test: pictures drawn by one test stay, and init()
    // writes card.png anew each time.
    QTemporaryDir m_dir;
    QString m_picture;
};

void TestScanCard::init()
{
    // Home and scripted dialogs exist before the window is built, so whatever the window looks up
    // or asks from its constructor on meets the test's own.
    m_home = std::make_unique<TestHome>();
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_form = std::make_unique<TFormObn>();
    m_form->show();
    m_picture = m_dir.filePath(QStringLiteral("card.png"));
    // A failed check in init() makes Qt Test skip the test function, so no test runs without its
    // picture.
    QVERIFY(ScanSamples::DrawCard(Ouyang, ScanSamples::Layout::NameTopLeft, QStringLiteral("WenQuanYi Zen Hei"))
                .save(m_picture));
}

void TestScanCard::cleanup()
{
    // The window goes first, while the dialogs and the home it may still use are there.
    m_form.reset();
    m_dialogs.reset();
    m_home.reset();
}

QString TestScanCard::drawn(const QString& name, const ScanSamples::Truth& truth)
{
    const QString path = m_dir.filePath(name);
    if (!ScanSamples::DrawCard(truth, ScanSamples::Layout::NameTopLeft, QStringLiteral("WenQuanYi Zen Hei")).save(path))
        return QString();
    return path;
}

ScanCardDialog* TestScanCard::scanStack(const QStringList& pictures)
{
    // The answer has to be queued first: the file dialog is asked for inside trigger(). The scan
    // dialog already exists when trigger() returns, so it can be looked up at once, with its
    // pictures still unread.
    m_dialogs->queueFileNames(pictures);
    Control<QAction>(*m_form, "acScanCard")->trigger();
    return m_form->findChild<ScanCardDialog*>(QStringLiteral("ScanCardDialog"));
}

ScanCardDialog* TestScanCard::scan(const QString& picture)
{
    m_dialogs->queueFileName(picture);
    Control<QAction>(*m_form, "acScanCard")->trigger();
    auto* dialog = m_form->findChild<ScanCardDialog*>(QStringLiteral("ScanCardDialog"));
    if (!dialog)
        return nullptr;
    // The spies are connected before the event loop runs again, so a result delivered through the
    // loop is counted. Waiting for either signal lets a failure end the wait early instead of
    // using up the whole minute.
    QSignalSpy scanned(dialog, &ScanCardDialog::scanned);
    QSignalSpy failed(dialog, &ScanCardDialog::failed);
    if (!QTest::qWaitFor([&] { return scanned.size() + failed.size() > 0; }, 60000))
        return nullptr;
    // Null stands for a failed scan as well as for no dialog or a time-out; callers therefore
    // print the recorded error boxes when they get it.
    return scanned.isEmpty() ? nullptr : dialog;
}

void TestScanCard::pictureBesideTheFieldsDoubtfulMarked()
{
    // This dialog has no main window and reads no file: showScan() hands it the fields, so the
    // confidences are exact and do not depend on the recognition.
    ScanCardDialog dialog;
    dialog.show();
    FoundFields fields;
    for (int i = 0; i < ScanFieldCount; ++i)
        fields[std::size_t(i)] = {Ouyang[std::size_t(i)], 95};
    // Two values drop from 95 to 52 and 61, yet three edits must be marked below, because the name
    // fills both the family and the given name edit.
    fields[std::size_t(ScanField::Mobile)].confidence = 52;
    fields[std::size_t(ScanField::Name)].confidence = 61;
    dialog.showScan(QImage(m_picture), fields);

    const auto* picture = Control<QLabel>(dialog, "lbPicture");
    QVERIFY(!picture->pixmap().isNull());
    // Both positions are mapped to the dialog, since picture and edits may have different parents.
    // QRect::right() is the last column inside: a label at x 10 and 300 wide ends at 309, so an
    // edit from 310 on passes.
    const QRect pictureArea(picture->mapTo(&dialog, QPoint()), picture->size());
    for (const char* name : {"edScanFamilyName", "edScanMobile", "edScanWeb"}) {
        const auto* edit = Control<QLineEdit>(dialog, name);
        QVERIFY2(edit->mapTo(&dialog, QPoint()).x() > pictureArea.right(), name); // beside, at the right
    }
    QCOMPARE(Text(dialog, "edScanFamilyName"), QStringLiteral("欧阳"));
    QCOMPARE(Text(dialog, "edScanGivenName"), QStringLiteral("娜娜"));
    QCOMPARE(Text(dialog, "edScanAddress"), Ouyang[std::size_t(ScanField::Address)]);
    QCOMPARE(dialog.doubtfulFields(), (QStringList{"edScanFamilyName", "edScanGivenName", "edScanMobile"}));
    // The tooltip of a doubtful field carries its confidence, here the 52 set above.
    QVERIFY(Control<QLineEdit>(dialog, "edScanMobile")->toolTip().contains(QStringLiteral("52")));
    QVERIFY(Control<QPushButton>(dialog, "bnStoreCard")->isEnabled());

    // Each field is reached by its label's key, as on the editor's pages.
    dialog.activateWindow();
    // Without an active window there is no focus widget, and the check after each key would fail.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QSet<QChar> keys;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        // Labels without a buddy, such as one that just shows text or a picture, lead to no field
        // and need no key.
        if (!label->buddy())
            continue;
        const qsizetype amp = label->text().indexOf(u'&');
        QVERIFY2(amp >= 0, qPrintable(label->text()));
        // The character after the ampersand is the key. For capital letters and digits Qt::Key has
        // the same value as the character, so "&N" gives Qt::Key_N.
        const QChar key = label->text().at(amp + 1);
        QVERIFY2(!keys.contains(key), qPrintable(label->text()));
        keys.insert(key);
        QTest::keyClick(&dialog, Qt::Key(key.unicode()), Qt::AltModifier);
        QTRY_VERIFY2(QApplication::focusWidget() == label->buddy(), qPrintable(label->text()));
    }
    // Nine values make ten edits, as the name is split in two. A label that lost its buddy would
    // be passed over by the loop and show up here as a smaller count.
    QCOMPARE(keys.size(), 10);

    // The mobile corrected by hand: no longer doubtful, and in the card.
    auto* mobile = Control<QLineEdit>(dialog, "edScanMobile");
    // With everything selected, the first typed digit replaces the recognised number instead of
    // adding to it.
    mobile->selectAll();
    QTest::keyClicks(mobile, QStringLiteral("13900001111"));
    QCOMPARE(dialog.doubtfulFields(), (QStringList{"edScanFamilyName", "edScanGivenName"}));
    const TmsVCard card = dialog.card();
    // Card fields hold bytes: digits and web addresses compare directly, Chinese text goes through
    // Gbk::toUnicode() first.
    QCOMPARE(card.TelecomInfo.Phone1.Number, QByteArray("13900001111"));
    QCOMPARE(Gbk::toUnicode(card.Identification.FormattedName), QStringLiteral("欧阳娜娜"));
    QCOMPARE(card.ExplanatoryInfo.URL2, QByteArray("www.xinghe.com"));
}

void TestScanCard::fromTheFileMenuIntoTheCollection()
{
    ScanCardDialog* dialog = scan(m_picture);
    QVERIFY2(dialog, qPrintable(m_dialogs->errors().join(u'\n')));
    QVERIFY(dialog->isVisible());
    QVERIFY(!Control<QLabel>(*dialog, "lbPicture")->pixmap().isNull());
    QCOMPARE(Text(*dialog, "edScanFamilyName"), QStringLiteral("欧阳"));
    QCOMPARE(Text(*dialog, "edScanEmail"), QStringLiteral("nana.ouyang@xinghe.com"));
    auto* title = Control<QLineEdit>(*dialog, "edScanTitle");
    title->selectAll();
    title->insert(QStringLiteral("销售总监")); // corrected before it is stored
    Control<QPushButton>(*dialog, "bnStoreCard")->click();

    // The file is named after the formatted name, and the directory string is expected to end in
    // its separator.
    const QString stored = CardList::CardDirectory() + QStringLiteral("欧阳娜娜.obn");
    QVERIFY2(QFile::exists(stored), qPrintable(m_dialogs->errors().join(u'\n')));
    QCOMPARE(m_dialogs->notes().size(), 1);
    QVERIFY(m_dialogs->notes().front().contains(QStringLiteral("名片已存入名片夹")));
    const TmsVCard card = ReadCardFile(stored);
    QCOMPARE(Gbk::toUnicode(card.BusinessInfo.Title), QStringLiteral("销售总监"));
    QCOMPARE(card.TelecomInfo.Phone4.Number, QByteArray("010-88886666"));
    // The dialog may be deleted only when the event loop runs, hence the repeated check.
    QTRY_VERIFY(!m_form->findChild<ScanCardDialog*>());
}

void TestScanCard::intoTheEditor()
{
    ScanCardDialog* dialog = scan(m_picture);
    QVERIFY2(dialog, qPrintable(m_dialogs->errors().join(u'\n')));
    Control<QPushButton>(*dialog, "bnEditCard")->click();
    QCOMPARE(Gbk::toUnicode(m_form->document().card().Identification.FormattedName), QStringLiteral("欧阳娜娜"));
    // The card taken over is in no file yet, so the editor must count it as changed; the last
    // check of this test confirms that nothing was put into the collection.
    QVERIFY(m_form->document().isModified());
    QCOMPARE(Text(*m_form, "cardedName"), QStringLiteral("欧阳娜娜"));
    QCOMPARE(Text(*m_form, "cardedMp"), QStringLiteral("138 1234 5678"));
    QCOMPARE(Text(*m_form, "cardedCompanyEmail"), QStringLiteral("nana.ouyang@xinghe.com"));
    QVERIFY(!QFile::exists(CardList::CardDirectory() + QStringLiteral("欧阳娜娜.obn")));
}

void TestScanCard::noPictureSaysWhy()
{
    // The name ends in .jpg but the content is text, so the refusal has to come from looking into
    // the file.
    const QString path = m_dir.filePath(QStringLiteral("名片.jpg"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a picture\n");
    // Closing writes out the buffered bytes before the scan opens the file.
    file.close();
    QVERIFY(!scan(path));
    // A single picture that fails is reported in an error box and its dialog goes away; in a stack
    // the reason stands in the dialog, which stays open.
    QCOMPARE(m_dialogs->errors().size(), 1);
    QVERIFY2(m_dialogs->errors().front().contains(QStringLiteral("不是 PNG 或 JPEG 图片")),
             qPrintable(m_dialogs->errors().front()));
    QTRY_VERIFY(!m_form->findChild<ScanCardDialog*>());
}

void TestScanCard::cardBoxPageOffersTheScan()
{
    Control<QAbstractButton>(*m_form, "bnCardBox")->click();
    m_dialogs->queueFileName(QString()); // the picture dialog cancelled
    Control<QPushButton>(*m_form, "bnScanCard")->click();
    // One file dialog was opened, and its cancelling must leave no scan dialog behind.
    QCOMPARE(m_dialogs->fileDialogs().size(), 1);
    QVERIFY(m_dialogs->fileDialogs().front().filter.contains(QStringLiteral("*.jpg")));
    QVERIFY(!m_form->findChild<ScanCardDialog*>());
}

void TestScanCard::stackStoredAndSkippedOneByOne()
{
    // The second picture a blank page.
    const QString blank = m_dir.filePath(QStringLiteral("空白.png"));
    QVERIFY(BlankPage().save(blank));
    // The order fixes the indexes used below: 0 is stored, 1 fails, 2 is skipped and 3 is stored.
    ScanCardDialog* dialog =
        scanStack({m_picture, blank, drawn(QStringLiteral("wang.png"), Wang), drawn(QStringLiteral("li.png"), Li)});
    QVERIFY(dialog);
    // Connected before anything waits, because the blank picture is read ahead and can fail while
    // the first one is still shown.
    QSignalSpy failed(dialog, &ScanCardDialog::failed);
    const auto* counter = Control<QLabel>(*dialog, "lbScanCounter");
    const auto* status = Control<QLabel>(*dialog, "lbScanStatus");
    auto* store = Control<QPushButton>(*dialog, "bnStoreCard");
    auto* skip = Control<QPushButton>(*dialog, "bnSkipCard");
    // Taking a card into the editor is offered for a single picture, not for a stack.
    QVERIFY(!Control<QPushButton>(*dialog, "bnEditCard")->isVisible());

    QVERIFY2(WaitForPicture(*dialog, 0), qPrintable(status->text()));
    QVERIFY2(counter->text().startsWith(QStringLiteral("第 1 张，共 4 张")), qPrintable(counter->text()));
    QCOMPARE(Text(*dialog, "edScanFamilyName"), QStringLiteral("欧阳"));
    QVERIFY(!Control<QLabel>(*dialog, "lbPicture")->pixmap().isNull());
    // While the first is looked at, the next ones are read.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->pictureReady(1) && dialog->pictureReady(2), 60000);
    // Reading ahead must not move the dialog on; that takes Store or Skip. The blank picture
    // counts as ready too, although it gave no fields.
    QCOMPARE(dialog->current(), 0);
    auto* title = Control<QLineEdit>(*dialog, "edScanTitle");
    title->selectAll();
    title->insert(QStringLiteral("销售总监"));
    store->click();

    // The blank picture says why, in the dialog, and the stack goes on past it.
    QVERIFY(WaitForPicture(*dialog, 1));
    QVERIFY2(counter->text().startsWith(QStringLiteral("第 2 张，共 4 张")), qPrintable(counter->text()));
    QVERIFY2(status->text().contains(QStringLiteral("没有认出名片的文字")), qPrintable(status->text()));
    QCOMPARE(failed.size(), 1);
    // With nothing recognised there is nothing to store, and the values of the card before must be
    // gone from the edits.
    QVERIFY(!store->isEnabled());
    QCOMPARE(Text(*dialog, "edScanFamilyName"), QString());
    skip->click();

    QVERIFY(WaitForPicture(*dialog, 2));
    QCOMPARE(Text(*dialog, "edScanFamilyName"), QStringLiteral("王"));
    QCOMPARE(Text(*dialog, "edScanGivenName"), QStringLiteral("建国"));
    skip->click();

    QVERIFY(WaitForPicture(*dialog, 3));
    QCOMPARE(Text(*dialog, "edScanFamilyName"), QStringLiteral("李"));
    QCOMPARE(Text(*dialog, "edScanEmail"), QStringLiteral("xiaomei.li@mingguang.com"));
    store->click();

    stackEnded(*dialog);
}

void TestScanCard::stackEnded(ScanCardDialog& dialog)
{
    // Skip was clicked twice, but the blank picture counts as not recognised: 2 stored, 1 skipped
    // and 1 failed add up to the four pictures.
    const auto* status = Control<QLabel>(dialog, "lbScanStatus");
    QVERIFY2(status->text().contains(QStringLiteral("存入名片夹 2 张，跳过 1 张，未能识别 1 张")),
             qPrintable(status->text()));
    QVERIFY(!Control<QPushButton>(dialog, "bnStoreCard")->isEnabled());
    QVERIFY(!Control<QPushButton>(dialog, "bnSkipCard")->isEnabled());
    // The same button that breaks off a running stack closes a finished one, under another
    // caption.
    QCOMPARE(Control<QPushButton>(dialog, "bnCancel")->text(), QStringLiteral("关闭"));
    QVERIFY2(m_dialogs->errors().isEmpty(), qPrintable(m_dialogs->errors().join(u'\n')));
    QVERIFY(m_dialogs->notes().isEmpty()); // what was stored is said in the dialog, not a box a card

    const QDir folder(CardList::CardDirectory());
    // The skipped card and the blank picture must leave no file.
    QCOMPARE(folder.entryList({QStringLiteral("*.obn")}, QDir::Files).size(), 2);
    const TmsVCard ouyang = ReadCardFile(folder.filePath(QStringLiteral("欧阳娜娜.obn")));
    // The title typed over the recognised one is what has to be in the file.
    QCOMPARE(Gbk::toUnicode(ouyang.BusinessInfo.Title), QStringLiteral("销售总监"));
    const TmsVCard li = ReadCardFile(folder.filePath(QStringLiteral("李晓梅.obn")));
    QCOMPARE(Gbk::toUnicode(li.BusinessInfo.Company.Name), Li[std::size_t(ScanField::Company)]);
    QVERIFY(status->text().contains(QDir::toNativeSeparators(folder.filePath(QStringLiteral("李晓梅.obn")))));

    Control<QPushButton>(dialog, "bnCancel")->click();
    QTRY_VERIFY(!m_form->findChild<ScanCardDialog*>());
    QVERIFY(m_dialogs->notes().isEmpty()); // a stack seen to its end needs no word after it
}

void TestScanCard::stackClosedWhileReading()
{
    const QStringList pictures{m_picture, drawn(QStringLiteral("wang.png"), Wang), drawn(QStringLiteral("li.png"), Li)};
    // Closed at once, while the first picture is read: the thread ends and goes on its own.
    ScanCardDialog* dialog = scanStack(pictures);
    QVERIFY(dialog);
    // A QPointer turns null when the thread object is deleted, so its end can still be observed
    // after the dialog that handed it out is gone.
    QPointer<QThread> thread = dialog->readerThread();
    QVERIFY(thread && thread->isRunning());
    dialog->close();
    QTRY_VERIFY(!m_form->findChild<ScanCardDialog*>());
    // The dialog disappears first; the thread gets up to a minute, as it may still be busy with a
    // picture.
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 60000);
    QVERIFY(m_dialogs->notes().isEmpty());

    // Closed after one was stored: the cards not looked at are named in a note.
    dialog = scanStack(pictures);
    QVERIFY(dialog);
    // The second dialog has its own reader, so the pointer is taken again; the old one is already
    // null.
    thread = dialog->readerThread();
    QVERIFY(WaitForPicture(*dialog, 0));
    Control<QPushButton>(*dialog, "bnStoreCard")->click();
    Control<QPushButton>(*dialog, "bnCancel")->click();
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 60000);
    // One of three cards was stored, which leaves two. The second counts as not looked at even
    // though the dialog had moved on to it.
    QCOMPARE(m_dialogs->notes().size(), 1);
    QVERIFY2(m_dialogs->notes().front().contains(QStringLiteral("存入名片夹 1 张")) &&
                 m_dialogs->notes().front().contains(QStringLiteral("还有 2 张未看")),
             qPrintable(m_dialogs->notes().front()));
    // Closing early does not take back the card already stored.
    QVERIFY(QFile::exists(CardList::CardDirectory() + QStringLiteral("欧阳娜娜.obn")));
}

QTEST_MAIN(TestScanCard)
#include "tst_scancard.moc"
