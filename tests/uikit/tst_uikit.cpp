// The widget kit: file filter form, the real and the scripted dialogs, the title bar, the skin's
// fonts and the opening of web addresses.
#include "tests/support/scripteddialogs.h"
#include "uikit/filefilter.h"
#include "uikit/flattitlebar.h"
#include "uikit/skin.h"
#include "uikit/translation.h"
#include "uikit/webaddress.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

// Records the addresses handed to the desktop instead of starting a browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by its name, so it has to stay a slot named "open" that takes a
    // QUrl.
    void open(const QUrl& url) { opened << url; }
};

// Qt Test runs the private slots in the order declared and feeds each test from the slot of the
// same name with _data. The skin and the translation are applied to the one QApplication, so tests
// placed after those two run with them in force.
class TestUikit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void fileFilter_data();
    void fileFilter();
    void suffixOfChosenType();
    void defaultSuffix_data();
    void defaultSuffix();
    void messageTextBreaksAtCr();
    void scriptedDialogsAnswerInOrderAndRecord();
    void scriptedDialogsInstallAndRestore();
    void realQuestionBox_data();
    void realQuestionBox();
    void realFileDialogTakesSeveral();
    void titleBarManualDrag();
    void titleBarCaptionColour();
    void skinResolvesChineseFontThatFitsLabels();
    void webAddress_data();
    void webAddress();
    void qtSpeaksChineseUnderTheCLocale();

private:
    // One recorder serves all rows of the web address test, which therefore empties it before each
    // row.
    UrlRecorder m_urls;
};

void TestUikit::initTestCase()
{
    // Every scheme the table below uses; a faulty filter would be recorded, not launched.
    for (const char* scheme : {"http", "https", "file", "ftp", "javascript", "c", "mailto"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_urls, "open");
}

// The list must match the one in initTestCase; a scheme missing here would stay redirected to the
// recorder.
void TestUikit::cleanupTestCase()
{
    for (const char* scheme : {"http", "https", "file", "ftp", "javascript", "c", "mailto"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

// The input alternates caption and patterns, split by "|", with ";" between patterns. The Qt form
// puts the patterns in brackets, split by blanks, and joins the filters with ";;".
void TestUikit::fileFilter_data()
{
    QTest::addColumn<QString>("vcl");
    QTest::addColumn<QString>("qt");
    QTest::newRow("card files") << "Velmora(*.OBN)|*.obn"
                                << "Velmora(*.OBN) (*.obn)";
    QTest::newRow("two filters, two patterns") << "Cards|*.obn;*.OBN|All|*.*"
                                               << "Cards (*.obn *.OBN);;All (*.*)";
    // Three parts make one whole pair; the third has no patterns to go with it and must not become
    // a filter of its own.
    QTest::newRow("caption without patterns dropped") << "Cards|*.obn|Dangling"
                                                      << "Cards (*.obn)";
    QTest::newRow("empty") << ""
                           << "";
}

void TestUikit::fileFilter()
{
    QFETCH(QString, vcl);
    QFETCH(QString, qt);
    QCOMPARE(qtFileFilter(vcl), qt);
}

// Follows the path of a save dialog: the filter list is converted, the chosen filter gives the
// suffix, and the suffix completes the typed name.
void TestUikit::suffixOfChosenType()
{
    // The caption may hold brackets of its own; the patterns are the last group.
    const QStringList filters =
        qtFileFilter(QStringLiteral("Velmora(*.OBN)|*.obn|电子名片 vCard (*.vcf)|*.vcf|所有文件|*"))
            .split(QStringLiteral(";;"));
    QCOMPARE(filters.size(), 3);
    QCOMPARE(suffixOfQtFilter(filters[0]), QStringLiteral("obn"));
    // The converted filter reads "电子名片 vCard (*.vcf) (*.vcf)": the first group belongs to the
    // caption, the second holds the patterns.
    QCOMPARE(suffixOfQtFilter(filters[1]), QStringLiteral("vcf"));
    // The pattern "*" names no extension, so the suffix is empty, and withDefaultSuffix then
    // leaves the name as typed.
    QCOMPARE(suffixOfQtFilter(filters[2]), QString());
    QCOMPARE(withDefaultSuffix(QStringLiteral("/tmp/王红"), suffixOfQtFilter(filters[1])),
             QStringLiteral("/tmp/王红.vcf"));
}

void TestUikit::defaultSuffix_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("result");
    QTest::newRow("no suffix") << "/tmp/card"
                               << "obn"
                               << "/tmp/card.obn";
    QTest::newRow("own suffix kept") << "/tmp/card.txt"
                                     << "obn"
                                     << "/tmp/card.txt";
    // Only the file name counts: the dot in "a.b" must not pass for a suffix of "card".
    QTest::newRow("dot in folder only") << "/tmp/a.b/card"
                                        << "obn"
                                        << "/tmp/a.b/card.obn";
    QTest::newRow("extension with dot") << "/tmp/card"
                                        << ".obn"
                                        << "/tmp/card.obn";
    QTest::newRow("no default") << "/tmp/card"
                                << ""
                                << "/tmp/card";
    // An empty name means a cancelled dialog. With a suffix added it would become ".obn", which a
    // caller would take for a chosen file.
    QTest::newRow("cancelled stays empty") << ""
                                           << "obn"
                                           << "";
}

void TestUikit::defaultSuffix()
{
    QFETCH(QString, typed);
    QFETCH(QString, extension);
    QFETCH(QString, result);
    QCOMPARE(withDefaultSuffix(typed, extension), result);
}

void TestUikit::messageTextBreaksAtCr()
{
    // A lone CR, a CR LF pair and a lone LF each give exactly one line break; treating the pair as
    // two characters would put an empty line between 二 and 三.
    QCOMPARE(messageText(QStringLiteral("一\r二\r\n三\n四")), QStringLiteral("一\n二\n三\n四"));
}

void TestUikit::scriptedDialogsAnswerInOrderAndRecord()
{
    ScriptedDialogs dialogs;
    dialogs.queueAnswer(Dialogs::Answer::No);
    dialogs.queueAnswer(Dialogs::Answer::Yes);
    dialogs.queueFileName(QStringLiteral("/tmp/a.obn"));
    // The calls go through the base class, as program code makes them. It accepts ask without the
    // last arguments, while the override in ScriptedDialogs declares no defaults.
    Dialogs& d = Dialogs::instance();

    QCOMPARE(d.ask(nullptr, QStringLiteral("Confirm"), QStringLiteral("q1"), Dialogs::Icon::Question, true),
             Dialogs::Answer::No);
    QCOMPARE(d.ask(nullptr, QStringLiteral("提示信息"), QStringLiteral("q2"), Dialogs::Icon::Information),
             Dialogs::Answer::Yes);
    // Both queued answers, No and Yes, are used up by now, so this question gets Cancel and raises
    // the unexpected count to 1.
    QCOMPARE(d.ask(nullptr, QStringLiteral("t"), QStringLiteral("unexpected"), Dialogs::Icon::Question),
             Dialogs::Answer::Cancel);
    d.showError(nullptr, QStringLiteral("Cannot open file \"x\". gone"));
    QCOMPARE(
        d.saveFileName(nullptr, {QStringLiteral("保存"), QStringLiteral("V|*.obn"), QStringLiteral("obn"), {}, {}}),
        QStringLiteral("/tmp/a.obn"));
    // Save and open dialogs share the queue of names, and the save dialog took the only one. This
    // dialog therefore returns an empty name, yet it is recorded as the second entry.
    QCOMPARE(
        d.openFileName(nullptr, {QStringLiteral("打开"), QStringLiteral("V|*.obn"), QStringLiteral("obn"), {}, {}}),
        QString());

    // The question without a queued answer is recorded like the other two.
    QCOMPARE(dialogs.questions().size(), 3);
    QCOMPARE(dialogs.questions().at(0).title, QStringLiteral("Confirm"));
    QVERIFY(dialogs.questions().at(0).withCancel);
    QCOMPARE(dialogs.questions().at(1).icon, Dialogs::Icon::Information);
    QCOMPARE(dialogs.questions().at(2).text, QStringLiteral("unexpected"));
    QCOMPARE(dialogs.unexpectedQuestions(), 1);
    QCOMPARE(dialogs.errors(), QStringList{QStringLiteral("Cannot open file \"x\". gone")});
    QCOMPARE(dialogs.fileDialogs().size(), 2);
    QCOMPARE(dialogs.fileDialogs().at(1).title, QStringLiteral("打开"));
}

void TestUikit::scriptedDialogsInstallAndRestore()
{
    Dialogs* real = &Dialogs::instance();
    {
        // The inner block ends the object's life before the last comparison, so its destructor has
        // already put the real dialogs back.
        ScriptedDialogs dialogs;
        QCOMPARE(&Dialogs::instance(), static_cast<Dialogs*>(&dialogs));
    }
    QCOMPARE(&Dialogs::instance(), real);
}

// Keys and answers travel as int; realQuestionBox casts the key back and compares the answer as a
// number.
void TestUikit::realQuestionBox_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("withCancel");
    QTest::addColumn<int>("answer");
    // Escape must come back as Cancel even when the question was asked without a Cancel button.
    // Taking it for No would turn closing the box into a decision.
    QTest::newRow("Escape on Yes/No is Cancel") << int(Qt::Key_Escape) << false << int(Dialogs::Answer::Cancel);
    QTest::newRow("Escape on Yes/No/Cancel is Cancel") << int(Qt::Key_Escape) << true << int(Dialogs::Answer::Cancel);
    QTest::newRow("Enter takes the default Yes") << int(Qt::Key_Return) << false << int(Dialogs::Answer::Yes);
    QTest::newRow("N picks No") << int(Qt::Key_N) << false << int(Dialogs::Answer::No);
}

void TestUikit::realQuestionBox()
{
    QFETCH(int, key);
    QFETCH(bool, withCancel);
    QFETCH(int, answer);
    QString shownText;
    // ask blocks in the box's own event loop, so the timer has to be set before the call. It fires
    // inside that loop, once the box is the active modal widget.
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        shownText = box->text();
        // For this row the No button itself is clicked; the other rows send their key to the box.
        if (key == Qt::Key_N) {
            box->button(QMessageBox::No)->click();
            return;
        }
        QTest::keyClick(box, Qt::Key(key));
    });
    const Dialogs::Answer got = Dialogs::instance().ask(
        nullptr, QStringLiteral("提示信息"), QStringLiteral("第一行\r第二行"), Dialogs::Icon::Information, withCancel);
    QCOMPARE(int(got), answer);
    // The CR in the text passed to ask must show as a line feed. The comparison also proves that
    // the timer found the box, since shownText stays empty otherwise.
    QCOMPARE(shownText, QStringLiteral("第一行\n第二行"));
}

void TestUikit::realFileDialogTakesSeveral()
{
    QTemporaryDir dir;
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Two of the three chosen in the dialog as a user would type them; the list lets the mouse
    // pick several as well.
    QTimer chooser;
    bool severalByMouse = false;
    // openFileNames blocks until the dialog closes, so the choice is made from a timer that looks
    // again every 20 ms until the dialog and its name field exist. It stops itself then, so the
    // names are typed once.
    connect(&chooser, &QTimer::timeout, this, [&chooser, &severalByMouse] {
        auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // "fileNameEdit" and "listView" are object names inside Qt's own file dialog, so the
        // search finds nothing in a native dialog of the desktop.
        auto* name = box ? box->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!name)
            return;
        chooser.stop();
        const auto* list = box->findChild<QListView*>(QStringLiteral("listView"));
        severalByMouse = list && list->selectionMode() == QAbstractItemView::ExtendedSelection;
        // Qt's dialog reads several names from this field when each stands in quotes.
        name->setText(QStringLiteral("\"c.png\" \"a.png\""));
        QTest::keyClick(name, Qt::Key_Return);
    });
    chooser.start(20);
    const QStringList chosen = Dialogs::instance().openFileNames(
        nullptr, {QStringLiteral("扫描名片"), QStringLiteral("名片图片|*.png"), QString(), dir.path(), QString()});
    // The result keeps the order typed, c before a, not the order of the folder, and leaves out
    // b.png, which was not chosen.
    QCOMPARE(chosen, (QStringList{dir.filePath(QStringLiteral("c.png")), dir.filePath(QStringLiteral("a.png"))}));
    QVERIFY(severalByMouse);
}

void TestUikit::titleBarManualDrag()
{
    // Without a frame, pos() and the top left corner of the contents are the same point, so the
    // window's moves can be compared directly with the mouse's.
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window.setGeometry(100, 100, 200, 100);
    auto* bar = new FlatTitleBar(&window);
    bar->setGeometry(0, 0, 200, 28);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Read after the window is shown, because a window manager may place it elsewhere than
    // setGeometry asked.
    const QPoint start = window.pos();

    // Sends the event straight to the bar, without moving the real pointer. The local position is
    // worked out anew for each event, since the bar travels with the window while the global
    // position is fixed by the caller.
    auto send = [bar](QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(bar->mapFromGlobal(global)), QPointF(global), button, held, Qt::NoModifier);
        QApplication::sendEvent(bar, &e);
    };
    const QPoint press = bar->mapToGlobal(QPoint(10, 10));
    send(QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, press + QPoint(40, 25), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(window.pos(), start + QPoint(40, 25));
    // Offsets count from the press, not from the last move: the window goes to start + (-5, 3).
    // Adding this offset to the previous position would give start + (35, 28).
    send(QEvent::MouseMove, press + QPoint(-5, 3), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(window.pos(), start + QPoint(-5, 3));
    send(QEvent::MouseButtonRelease, press + QPoint(-5, 3), Qt::LeftButton, Qt::NoButton);
    // After the release, moving the mouse leaves the window where it is.
    send(QEvent::MouseMove, press + QPoint(60, 60), Qt::NoButton, Qt::NoButton);
    QCOMPARE(window.pos(), start + QPoint(-5, 3));
    // The right button does not drag.
    send(QEvent::MouseButtonPress, press, Qt::RightButton, Qt::RightButton);
    send(QEvent::MouseMove, press + QPoint(30, 30), Qt::NoButton, Qt::RightButton);
    // The expected position is still the one the left drag ended at.
    QCOMPARE(window.pos(), start + QPoint(-5, 3));
}

void TestUikit::titleBarCaptionColour()
{
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    auto* bar = new FlatTitleBar(&window);
    bar->setCaption(QStringLiteral("Velmora"));
    // The window has not been shown yet and so is not active: this is the inactive colour, which
    // must return at the end.
    QCOMPARE(bar->captionColor(), QColor(162, 154, 130));
    window.show();
    window.activateWindow();
    // Activation arrives from the window system as an event, so the colour may be checked only
    // after waiting for it.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(bar->captionColor(), QColor(Qt::white));
    // A second window is needed to take the activation away from the first, which stays visible.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QCOMPARE(bar->captionColor(), QColor(162, 154, 130));
}

void TestUikit::skinResolvesChineseFontThatFitsLabels()
{
    Skin::apply(*qApp);
    const QString family = Skin::cjkFamily();
    // The family depends on the fonts installed, so the test asks for its writing system instead
    // of a fixed name.
    QVERIFY2(QFontDatabase::writingSystems(family).contains(QFontDatabase::SimplifiedChinese), qPrintable(family));
    QFont songti(QStringLiteral("宋体"));
    songti.setPixelSize(12);
    // QFontInfo reports the font really used, while QFont::family() would just repeat the name
    // asked for. Case is ignored, since font names may differ in it.
    QCOMPARE(QFontInfo(songti).family().toLower(), family.toLower());
    // The longest summary label stands 58 pixels before its edit; it must fit at 12 pixels.
    QVERIFY(QFontMetrics(songti).horizontalAdvance(QStringLiteral("电子邮件：")) <= 60);
    QCOMPARE(QApplication::font().pixelSize(), 12);
}

// Just http and https addresses that name a host may open, whatever the case of the scheme; text
// from a card must not start a program or open a local file.
void TestUikit::webAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("opened");
    // The untouched placeholder of a new card names no site.
    QTest::newRow("bare prefix") << "http://" << false;
    QTest::newRow("prefix with blanks") << " http:// " << false;
    QTest::newRow("http") << "http://www.example.com/a?b=c" << true;
    QTest::newRow("https upper case") << "HTTPS://Example.com" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("local program") << "/usr/bin/xterm" << false;
    QTest::newRow("file url") << "file:///etc/passwd" << false;
    // QUrl reads the drive letter as a scheme "c", which is why that one is in the list of
    // initTestCase.
    QTest::newRow("windows path") << "C:\\Windows\\notepad.exe" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("ftp") << "ftp://example.com" << false;
    QTest::newRow("mailto") << "mailto:a@example.com" << false;
    // A missing scheme is not filled in: the address is refused, not opened as http.
    QTest::newRow("no scheme") << "www.example.com" << false;
}

void TestUikit::webAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, opened);
    m_urls.opened.clear();
    QCOMPARE(openWebAddress(text), opened);
    if (opened) {
        QCOMPARE(m_urls.opened.size(), 1);
        QCOMPARE(m_urls.opened.at(0).toString().toLower(), text.toLower());
    } else {
        // A false result is not enough: nothing may have been handed to the desktop either.
        QVERIFY(m_urls.opened.isEmpty());
    }
}

// The tests run under LC_ALL=C.UTF-8: Qt's own buttons are Chinese all the same, in the real
// question box and in the file dialog.
void TestUikit::qtSpeaksChineseUnderTheCLocale()
{
    // Installed before the box is made, so that its buttons take their texts from the translation.
    QVERIFY(InstallChineseTranslation(*qApp));
    QStringList buttons;
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QAbstractButton* button : box->buttons())
            buttons << button->text();
        // The answer does not matter here; the click closes the box so that ask returns.
        box->button(QMessageBox::No)->click();
    });
    Dialogs::instance().ask(nullptr, QStringLiteral("提示信息"), QStringLiteral("?"), Dialogs::Icon::Question, true);
    // The order of the buttons depends on the platform's style. Sorting by code point gives a
    // fixed one: 取 (U+53D6), 否 (U+5426), 是 (U+662F).
    buttons.sort();
    QCOMPARE(buttons, (QStringList{QStringLiteral("取消"), QStringLiteral("否(&N)"), QStringLiteral("是(&Y)")}));
    // Looks the text up in the translation under the file dialog's context, without opening a
    // dialog.
    QCOMPARE(QCoreApplication::translate("QFileDialog", "&Open"), QStringLiteral("打开(&O)"));
}

// With Qt Widgets in use this macro creates a QApplication, which qApp and the windows above rely
// on.
QTEST_MAIN(TestUikit)
#include "tst_uikit.moc"
