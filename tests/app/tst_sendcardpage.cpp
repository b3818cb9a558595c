// The send page inside the main window, offscreen, sending to a scripted SMTP peer.
#include "tests/support/cardmailbox.h"
#include "tests/support/scriptedsmtppeer.h"
#include "tests/support/testhome.h"

#include "app/captionedpages.h"
#include "app/formobn.h"
#include "app/formprogress.h"
#include "app/sendcardpage.h"
#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardrecord/gbk.h"
#include "mail/smtpsession.h"
#include "tests/support/formcontrols.h"
#include "tests/support/scripteddialogs.h"
#include "ui_pagebusinesscard.h"
#include <QDir>
#include <QFileInfo>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Qt Test calls init() and cleanup() around each test function and each data row, so every run
// starts with its own home folder, peer and main window, and nothing typed or set in one run
// reaches the next. The tests drive the page through its real widgets and judge a send by what the
// peer recorded and which dialogs came up.
class TestSendCardPage : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void pageAsDesigned();
    void sendsTheEditorsCard();
    void emptySubjectQuestion_data();
    void emptySubjectQuestion();
    void refusalShowsServerText();
    void secondSendRefused();
    void workingFileFailureSendsNothing();
    void attachedVCardIsRemembered();
    void fullWidthSeparators();
    void recipientThatIsNoAddressIsSaid_data();
    void recipientThatIsNoAddressIsSaid();
    void someoneElsesCardIsSaid();

private:
    // Looked up by type on each call, so it needs a live m_form; init() checks once that the page
    // exists.
    SendCardPage* page() const { return m_form->findChild<SendCardPage*>(); }
    // Finds a child of the page by class and object name. A name or type that doesn't match gives
    // null, and the tests use the result without a check, so renaming a widget in the form means
    // renaming it here.
    template <typename T> T* control(const char* name) const { return page()->findChild<T*>(QLatin1String(name)); }
    // Clicks "发送" and waits until the send has ended; false when it never ends.
    bool sendAndWait();

    // Built in this order by init() and released in the opposite order by cleanup(), with the home
    // folder outliving everything that may keep files in it.
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<ScriptedSmtpPeer> m_peer;
    std::unique_ptr<TFormObn> m_form;
    // Valid from init() until cleanup() resets m_form, which deletes it as a child.
    TFormProgress* m_progress = nullptr; // owned by the main window
};

void TestSendCardPage::init()
{
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    // Set before the main window is built, so that temporary files made from here on land in the
    // test's own home and not in the shared temporary folder.
    qputenv("TMPDIR", QFile::encodeName(m_home->path()));
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_peer = std::make_unique<ScriptedSmtpPeer>();
    m_form = std::make_unique<TFormObn>();
    m_progress = new TFormProgress(m_form.get());
    m_form->mailSettings().SmtpServerName = "127.0.0.1";
    // The port is known only once the peer exists, so the peer has to be created before these
    // settings are filled in.
    m_form->mailSettings().SmtpServerPort = m_peer->port();
    m_form->mailSettings().SmtpServerUser = "user";
    m_form->mailSettings().SmtpServerPassword = "secret";
    m_form->mailSettings().SmtpAuthentication = true;
    m_form->mailSettings().PersonalEmail = "me@x.org";
    QVERIFY(page());
}

void TestSendCardPage::cleanup()
{
    // The window goes first, while the scripted dialogs still exist, so the check below covers its
    // closing too. A failed comparison returns at once; what is then left over is replaced by the
    // next init().
    m_form.reset();
    QCOMPARE(m_dialogs->unexpectedQuestions(), 0);
    m_dialogs.reset();
    m_peer.reset();
    m_home.reset();
}

// True means only that the send is over, by success, by failure or because none began. Callers
// tell these apart by the dialogs and the peer's commands.
bool TestSendCardPage::sendAndWait()
{
    // Both spies must exist before the click, since a signal emitted during the click would
    // otherwise be missed and the wait would run into its timeout.
    QSignalSpy finished(&page()->session(), &SmtpSession::finished);
    QSignalSpy failed(&page()->session(), &SmtpSession::failed);
    control<QPushButton>("bnSendCard")->click();
    if (!page()->session().isBusy())
        return true; // nothing was sent
    // First up to 10 seconds for the session to end either way, then up to 5 for the peer to see
    // the connection closed. Without the second wait a test could read the peer's commands and
    // data before the last of them, such as QUIT, had arrived.
    return QTest::qWaitFor([&] { return !finished.isEmpty() || !failed.isEmpty(); }, 10000) &&
           QTest::qWaitFor([&] { return m_peer->closedByClient; }, 5000);
}

void TestSendCardPage::pageAsDesigned()
{
    QCOMPARE(page()->objectName(), QStringLiteral("SendCard"));
    QCOMPARE(control<QLineEdit>("edMailReceive")->text(), QStringLiteral("cards@velmora.example"));
    // The fields end where the send button ends, right of labels wide enough for their keys.
    const QRect recipients = control<QLineEdit>("edMailReceive")->geometry();
    // QRect::right() is left + width - 1, so the button checked below, at 128 and 75 wide, ends at
    // 202, and the recipients field must end there too.
    QCOMPARE(recipients.right(), control<QPushButton>("bnSendCard")->geometry().right());
    QVERIFY(control<QLabel>("Label7")->geometry().right() < recipients.left());
    QVERIFY(control<QLabel>("Label7")->sizeHint().width() <= control<QLabel>("Label7")->width());
    auto* subject = control<QComboBox>("edMailSubject");
    QCOMPARE(subject->currentIndex(), 0);
    QVERIFY(!subject->isEditable());
    QCOMPARE(subject->itemText(1), QStringLiteral("用<尊称>做标题"));
    auto* priority = control<QComboBox>("cboPriority");
    // The third of five entries, the middle one, is preselected. The X-Priority number is the
    // index plus one: the send test picks index 4 and expects 5.
    QCOMPARE(priority->currentIndex(), 2);
    QCOMPARE(priority->count(), 5);
    QCOMPARE(priority->itemText(4), QStringLiteral("Lowest"));
    QCOMPARE(control<QPushButton>("bnSendCard")->geometry(), QRect(128, 96, 75, 25));
}

void TestSendCardPage::sendsTheEditorsCard()
{
    Control<QLineEdit>(*m_form, "cardedName")->setText(QStringLiteral("张三"));
    const QString mine = m_home->filePath(QStringLiteral("mine.obn"));
    // Gives the document a file name and a copy on disk. Sending must leave both alone, so the
    // file's lines are kept for comparison afterwards.
    m_form->document().saveAs(mine);
    const QByteArrayList saved = ReadLinesFromFile(mine);
    // Set by hand after saving, so that a send which wrongly counted as a save would be noticed by
    // the flag being cleared.
    m_form->document().setModified(true);
    control<QLineEdit>("edMailReceive")->setText(QStringLiteral("a@x.org, 李四 <b@y.org>"));
    control<QComboBox>("cboPriority")->setCurrentIndex(4);
    // The progress window shows while the connection stands, with the send message.
    bool shownWhileConnected = false;
    // Visibility has to be sampled inside the signal, because the window is hidden again by the
    // time sendAndWait() returns.
    connect(&page()->session(), &SmtpSession::connected, this, [&] { shownWhileConnected = m_progress->isVisible(); });

    QVERIFY(sendAndWait());
    QVERIFY(shownWhileConnected);
    QVERIFY(!m_progress->isVisible());
    QCOMPARE(m_progress->message(), QStringLiteral("请稍等..正在发送名片中..."));
    QCOMPARE(m_dialogs->errors(), QStringList());
    QVERIFY(m_form->document().isModified());
    QCOMPARE(m_form->document().fileName(), mine);
    QCOMPARE(ReadLinesFromFile(mine), saved);

    QVERIFY(m_peer->commands.contains("RCPT TO:<a@x.org>"));
    QVERIFY(m_peer->commands.contains("RCPT TO:<b@y.org>"));
    QVERIFY(m_peer->commands.contains("MAIL FROM:<me@x.org>"));
    const QByteArray& data = m_peer->data;
    // The default subject is the card's name. In GBK 张三 is the bytes D5 C5 C8 FD, so the header
    // reads =?GB2312?B?1cXI/Q==?=. The line breaks on both sides make sure the header holds
    // nothing else.
    QVERIFY(data.contains(
        QByteArray("\r\nSubject: =?GB2312?B?" + Gbk::fromUnicode(QStringLiteral("张三")).toBase64() + "?=\r\n")));
    // A bare address stays as typed, while the name 李四 in front of the second one has to be
    // encoded.
    QVERIFY(data.contains("\r\nTo: a@x.org, =?GB2312?B?"));
    QVERIFY(data.contains("\r\nX-Priority: 5\r\n"));

    // The working file holds the card in card file form; the body is that file encoded once more.
    const QByteArrayList cardFile = ReadLinesFromFile(m_form->document().workingFile());
    QVERIFY(cardFile.size() > 2);
    QCOMPARE(cardFile.first(), QByteArray("QuorinVelmora"));
    // The body starts after the first empty line, hence the 4 for its two line breaks. It is cut
    // to as many lines as the card file has, since encoding keeps one line per line, and the split
    // at LF leaves a CR to be removed below.
    const QByteArrayList body = data.mid(data.indexOf("\r\n\r\n") + 4).split('\n').mid(0, cardFile.size());
    QByteArrayList bodyLines;
    for (QByteArray line : body)
        bodyLines.append(line.endsWith('\r') ? line.chopped(1) : line);
    // One decoding of the body gives the working file, and a second one, on the next line, gives
    // readable card text.
    QCOMPARE(DecodeCardLines(bodyLines), cardFile);
    QVERIFY(DecodeCardLines(cardFile).contains(Gbk::fromUnicode(QStringLiteral("FN:张三"))));
}

// The choice is an index into the subject list and the word is the card field that this choice
// takes the subject from. The test fills in only the name, so both fields are empty and the
// question is due.
void TestSendCardPage::emptySubjectQuestion_data()
{
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("yes");
    QTest::newRow("honorific, Yes") << 1 << QStringLiteral("尊称") << true;
    QTest::newRow("honorific, No") << 1 << QStringLiteral("尊称") << false;
    QTest::newRow("company, No") << 2 << QStringLiteral("公司名") << false;
}

void TestSendCardPage::emptySubjectQuestion()
{
    QFETCH(int, choice);
    QFETCH(QString, word);
    QFETCH(bool, yes);
    Control<QLineEdit>(*m_form, "cardedName")->setText(QStringLiteral("张三"));
    control<QComboBox>("edMailSubject")->setCurrentIndex(choice);
    // The send page is brought to the front first, so that the jump to the card page after Yes is
    // a real change.
    Control<CaptionedPages>(*m_form, "nbCard")->setCurrentIndex(TFormObn::PageSendCard);
    // The question comes up during the click, so its answer must be waiting beforehand.
    m_dialogs->queueAnswer(yes ? Dialogs::Answer::Yes : Dialogs::Answer::No);

    QVERIFY(sendAndWait());
    QCOMPARE(m_dialogs->questions().size(), 1);
    const auto& question = m_dialogs->questions().first();
    QCOMPARE(question.title, QStringLiteral("提示信息"));
    QCOMPARE(question.text, QStringLiteral("Velmora标题为空！因为你未填写名片的\"%1\"\r你现在是否要填写？").arg(word));
    QCOMPARE(question.icon, Dialogs::Icon::Information);
    if (yes) {
        QCOMPARE(Control<CaptionedPages>(*m_form, "nbCard")->currentIndex(), int(TFormObn::PageBusinessCard));
        QTest::qWait(100); // a connection, had one been opened, would have shown by now
        QVERIFY(m_peer->commands.isEmpty());
    } else {
        // After No the card goes out all the same, to the one recipient the page starts with.
        QVERIFY(m_peer->commands.contains("DATA"));
        // A finished send says so.
        QTRY_COMPARE(m_dialogs->notes(), QStringList{QStringLiteral("名片已发送给 1 位收件人")});
        // The header is left out altogether, not sent empty; the next check shows To following
        // From directly.
        QVERIFY(!m_peer->data.contains("Subject:"));
        QVERIFY(m_peer->data.startsWith("From: me@x.org\r\nTo: cards@velmora.example\r\n"));
    }
}

void TestSendCardPage::refusalShowsServerText()
{
    Control<QLineEdit>(*m_form, "cardedName")->setText(QStringLiteral("Zhang"));
    // Scripted before the click. A 5xx reply to RCPT is a permanent refusal, and the error must
    // quote the server, the command and the reply word for word.
    m_peer->setReply("RCPT", "554 5.7.1 <cards@velmora.example>: Relay access denied");
    QVERIFY(sendAndWait());
    QCOMPARE(m_dialogs->errors(),
             QStringList{QStringLiteral("SMTP 服务器 127.0.0.1:%1 拒绝了请求 RCPT TO:<cards@velmora.example>。\r"
                                        "服务器的回答：554 5.7.1 <cards@velmora.example>: Relay access denied")
                             .arg(m_peer->port())});
    QCOMPARE(m_dialogs->notes(), QStringList());
    // The session still takes its leave with QUIT after a refusal. Reading the last command is
    // reliable because sendAndWait() has waited for the connection to close.
    QCOMPARE(m_peer->commands.last(), QByteArray("QUIT"));
    QVERIFY(!m_peer->commands.contains("DATA"));
    QVERIFY(!m_progress->isVisible());
}

// Clicks by itself and not through sendAndWait(), because the second click has to come while the
// first send is still running.
void TestSendCardPage::secondSendRefused()
{
    Control<QLineEdit>(*m_form, "cardedName")->setText(QStringLiteral("Zhang"));
    QSignalSpy finished(&page()->session(), &SmtpSession::finished);
    control<QPushButton>("bnSendCard")->click();
    QVERIFY(page()->session().isBusy());
    control<QPushButton>("bnSendCard")->click();
    QCOMPARE(m_dialogs->errors(), QStringList{QStringLiteral("正在发送名片，请等它结束。")});
    QVERIFY(finished.wait(10000));
    // The refused click neither started a second message nor put one in line for later.
    QCOMPARE(m_peer->commands.count("DATA"), 1);
}

void TestSendCardPage::workingFileFailureSendsNothing()
{
    Control<QLineEdit>(*m_form, "cardedName")->setText(QStringLiteral("Zhang"));
    // The working file's folder is gone (a cleaner of the temporary folder took it).
    QVERIFY(QDir(QFileInfo(m_form->document().workingFile()).path()).removeRecursively());
    // Watches the client's side; the peer's empty command list at the end shows the same from the
    // other side.
    QSignalSpy connected(&page()->session(), &SmtpSession::connected);
    QVERIFY(sendAndWait());
    QCOMPARE(m_dialogs->errors().size(), 1);
    // Only the start is compared, as the rest of the message depends on the path.
    QVERIFY2(m_dialogs->errors().first().startsWith(QStringLiteral("Cannot create file \"")),
             qPrintable(m_dialogs->errors().first()));
    QTest::qWait(100); // a connection, had one been opened, would have shown by now
    QCOMPARE(connected.size(), 0);
    QVERIFY(m_peer->commands.isEmpty());
}

// "同时附上标准电子名片（.vcf）": remembered in Mail.ini, and the message then carries card.vcf.
// What a Chinese input method types between addresses separates them as "," and ";" do.
void TestSendCardPage::fullWidthSeparators()
{
    Control<QLineEdit>(*m_form, "cardedName")->setText(QStringLiteral("张三"));
    control<QLineEdit>("edMailReceive")->setText(QStringLiteral("a@x.org，b@y.org；李四 <c@z.org>"));
    // Enter in the recipients sends, as 发送 does.
    QSignalSpy finished(&page()->session(), &SmtpSession::finished);
    QTest::keyClick(control<QLineEdit>("edMailReceive"), Qt::Key_Return);
    // wait() sees only signals that come after it is called, so a send that had already finished
    // during the key press is checked for first.
    QVERIFY(finished.size() == 1 || finished.wait(10000));
    QVERIFY(QTest::qWaitFor([&] { return m_peer->closedByClient; }, 5000));
    QCOMPARE(m_dialogs->errors(), QStringList());
    for (const char* rcpt : {"RCPT TO:<a@x.org>", "RCPT TO:<b@y.org>", "RCPT TO:<c@z.org>"})
        QVERIFY2(m_peer->commands.contains(rcpt), rcpt);
    // The header is rewritten with a plain comma and a blank between the addresses, whichever
    // separator was typed.
    QVERIFY(m_peer->data.contains("\r\nTo: a@x.org, b@y.org, =?GB2312?B?"));
}

// A piece of the recipients that is no address is said, and the card goes to nobody: sent to the
// others only, the user would think it reached everyone.
void TestSendCardPage::recipientThatIsNoAddressIsSaid_data()
{
    QTest::addColumn<QString>("recipients");
    QTest::addColumn<QString>("named"); // the piece the error names; empty: no recipient at all
    QTest::newRow("name without address") << QStringLiteral("a@x.org, zhang san") << QStringLiteral("zhang san");
    QTest::newRow("after a full-width comma") << QStringLiteral("a@x.org，张三") << QStringLiteral("张三");
    // The bad piece comes first here and last in the rows above, so its place must not matter. It
    // is named as typed, display name and brackets included.
    QTest::newRow("no domain") << QStringLiteral("李四 <b@>; a@x.org") << QStringLiteral("李四 <b@>");
    QTest::newRow("blank") << QStringLiteral("  ") << QString();
}

void TestSendCardPage::recipientThatIsNoAddressIsSaid()
{
    QFETCH(QString, recipients);
    QFETCH(QString, named);
    Control<QLineEdit>(*m_form, "cardedName")->setText(QStringLiteral("张三"));
    control<QLineEdit>("edMailReceive")->setText(recipients);
    QVERIFY(sendAndWait());
    QCOMPARE(m_dialogs->errors().size(), 1);
    const QString error = m_dialogs->errors().first();
    // With a piece to name, the error must begin by quoting it; for blank input it must say that
    // there is no recipient.
    QVERIFY2(named.isEmpty() ? error.contains(QStringLiteral("没有填写收件人"))
                             : error.startsWith(QStringLiteral("收件人“%1”不是电子邮件地址").arg(named)),
             qPrintable(error));
    QVERIFY(m_peer->commands.isEmpty());
    // The text stays in the field for the user to correct.
    QCOMPARE(control<QLineEdit>("edMailReceive")->text(), recipients);
}

// After 查看 the editor holds someone else's card: sending it is said and asked first.
void TestSendCardPage::someoneElsesCardIsSaid()
{
    m_form->document().showReceived(CardMailbox::cardText("李四"), QStringLiteral("李四.obn"));
    m_form->ShowReplacedCard(true);
    // One answer is queued for each send: No must leave the peer untouched, and the second click
    // must ask again and go ahead on Yes.
    m_dialogs->queueAnswer(Dialogs::Answer::No);
    QVERIFY(sendAndWait());
    QCOMPARE(m_dialogs->questions().size(), 1);
    QCOMPARE(m_dialogs->questions().first().text,
             QStringLiteral("编辑器中是收到的名片“李四”，不是你自己的名片。\r仍要发送这张名片吗？"));
    QVERIFY(m_peer->commands.isEmpty());
    m_dialogs->queueAnswer(Dialogs::Answer::Yes);
    QVERIFY(sendAndWait());
    QVERIFY(m_peer->commands.contains("DATA"));
}

void TestSendCardPage::attachedVCardIsRemembered()
{
    Control<QLineEdit>(*m_form, "cardedName")->setText(QStringLiteral("张三"));
    Control<CaptionedPages>(*m_form, "nbCard")->setCurrentIndex(TFormObn::PageSendCard);
    auto* attach = control<QCheckBox>("cbAttachVCard");
    QVERIFY(!attach->isChecked());
    // click() acts as the user would and emits clicked(), which setChecked() does not.
    attach->click();
    // Read before anything is sent, so the setting has to be on disk as soon as the box is
    // clicked.
    QFile ini(m_home->filePath(QStringLiteral("Mail.ini")));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(ini.readAll().contains("[Send]\r\nAttachVCard=1"));
    QVERIFY(m_form->mailSettings().AttachVCard);
    QVERIFY(sendAndWait());
    QVERIFY2(m_peer->data.contains("multipart/mixed"), m_peer->data.constData());
    QVERIFY(m_peer->data.contains("filename=\"card.vcf\""));
    QCOMPARE(m_dialogs->errors(), QStringList());
}

// The tests need real widgets, so this main creates a QApplication; the moc file is included
// because the Q_OBJECT class lives in a source file.
QTEST_MAIN(TestSendCardPage)
#include "tst_sendcardpage.moc"
