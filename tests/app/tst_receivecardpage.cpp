// The receive page inside the main window, offscreen.
#include "cardmail/messagecards.h"
#include "tests/support/cardmailbox.h"
#include "tests/support/scriptedpop3server.h"
#include "tests/support/testhome.h"

#include "app/captionedpages.h"
#include "app/formobn.h"
#include "app/formprogress.h"
#include "app/receivecardpage.h"
#include "cardbox/cardlist.h"
#include "cardfile/linefile.h"
#include "mail/imapclient.h"
#include "mail/pop3client.h"
#include "tests/support/formcontrols.h"
#include "tests/support/mailstack.h"
#include "tests/support/scripteddialogs.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

class TestReceiveCardPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void receiveViewAndDelete();
    void receiveAndDeleteOverImap();
    void wrongPasswordIsSaid();
    void cancelQuestions();
    void cancelOfSilentServerIsAtOnce();
    void listingLetsWindowWork();
    void damagedCardIsReportedOthersStored();
    void closingStopsListing();
    void namesakeProposesItsOwnFile();

private:
    ReceiveCardPage* page() const { return m_form->findChild<ReceiveCardPage*>(); }
    template <typename T> T* control(const char* name) const { return page()->findChild<T*>(QLatin1String(name)); }
    QTreeWidget* rows() const { return control<QTreeWidget>("lvHeaders"); }
    // Clicks a button of the page and waits until the POP3 operation it starts has ended, and
    // with it the listing of the cards it received.
    bool clickAndWait(const char* button);
    // Puts count small card messages with subjects "card0", "card1", ... into the user's mailbox.
    void fillCards(int count);
    QTreeWidgetItem* rowWithSubject(const QString& subject) const;
    void select(QTreeWidgetItem* row);
    void useStack(const QByteArray& password = {});

    std::optional<MailStack> m_stack;
    QString m_user;
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<TFormObn> m_form;
    TFormProgress* m_progress = nullptr; // owned by the main window
};

void TestReceiveCardPage::initTestCase()
{
    m_stack = MailStack::load();
    if (!m_stack)
        QFAIL("mail servers not running");
    m_user = m_stack->users.value(m_stack->users.size() - 1); // the mailbox other mail tests leave alone
}

void TestReceiveCardPage::init()
{
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_form = std::make_unique<TFormObn>();
    m_progress = new TFormProgress(m_form.get());
    QVERIFY(page());
}

void TestReceiveCardPage::cleanup()
{
    m_form.reset();
    QCOMPARE(m_dialogs->unexpectedQuestions(), 0);
    m_dialogs.reset();
    m_home.reset();
}

void TestReceiveCardPage::useStack(const QByteArray& password)
{
    m_form->mailSettings().PopServerName = m_stack->host.toUtf8();
    m_form->mailSettings().PopServerPort = m_stack->pop3Port;
    m_form->mailSettings().PopServerUser = m_user.toUtf8();
    m_form->mailSettings().PopServerPassword = password.isNull() ? m_stack->password(m_user).toUtf8() : password;
}

bool TestReceiveCardPage::clickAndWait(const char* button)
{
    QSignalSpy finished(&page()->client(), &Pop3Client::finished);
    QSignalSpy listed(page(), &ReceiveCardPage::listingFinished);
    control<QPushButton>(button)->click();
    if (page()->client().isBusy() && !finished.wait(30000))
        return false;
    return !page()->isListing() || listed.size() == 1 || listed.wait(30000);
}

void TestReceiveCardPage::fillCards(int count)
{
    m_stack->clearMailbox(m_user);
    const QByteArray body = CardMailbox::cardBody("张三");
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        QVERIFY(
            m_stack->deliver(m_user, CardMailbox::header("card" + n, "<" + n + "@velmora.test>", i) + "\r\n" + body));
    }
}

QTreeWidgetItem* TestReceiveCardPage::rowWithSubject(const QString& subject) const
{
    const auto found = rows()->findItems(subject, Qt::MatchExactly, 0);
    return found.isEmpty() ? nullptr : found.first();
}

// Two people under one subject are stored side by side; 查看 of the second and then Save proposes
// the file it was stored in, not the first person's.
void TestReceiveCardPage::namesakeProposesItsOwnFile()
{
    m_stack->clearMailbox(m_user);
    QVERIFY(m_stack->deliver(m_user, CardMailbox::header(CardMailbox::gbk("名片"), "<a@velmora.test>", 1) + "\r\n" +
                                         CardMailbox::cardBody("张三")));
    QVERIFY(m_stack->deliver(m_user, CardMailbox::header(CardMailbox::gbk("名片"), "<b@velmora.test>", 2) + "\r\n" +
                                         CardMailbox::cardBody("李四")));
    useStack();
    QVERIFY(clickAndWait("sbReceiveCard"));
    QCOMPARE(rows()->topLevelItemCount(), 2);
    QStringList proposed;
    for (int i = 0; i < 2; ++i) {
        select(rows()->topLevelItem(i));
        m_dialogs->queueAnswer(Dialogs::Answer::No);
        control<QPushButton>("bsSkinSpeedButton11")->click();
        proposed << m_form->document().shownCardName();
    }
    proposed.sort();
    QCOMPARE(proposed, (QStringList{QStringLiteral("名片 (2).obn"), QStringLiteral("名片.obn")}));
    m_stack->clearMailbox(m_user);
}

void TestReceiveCardPage::select(QTreeWidgetItem* row)
{
    rows()->setCurrentItem(row);
    row->setSelected(true);
    emit rows()->itemClicked(row, 0);
}

void TestReceiveCardPage::receiveViewAndDelete()
{
    m_stack->clearMailbox(m_user);
    const auto box = CardMailbox::messages();
    for (const auto& entry : box)
        QVERIFY(m_stack->deliver(m_user, entry.raw));
    useStack();

    QSignalSpy connected(&page()->client(), &Pop3Client::connected);
    bool shownWhileConnected = false;
    const auto watch = QObject::connect(&page()->client(), &Pop3Client::connected, this, [&] {
        shownWhileConnected = m_progress->isVisible() && !control<QPushButton>("sbReceiveCard")->isEnabled();
    });
    QVERIFY(clickAndWait("sbReceiveCard"));
    QObject::disconnect(watch);
    QVERIFY(shownWhileConnected);
    QCOMPARE(connected.size(), 1);
    QVERIFY(!m_progress->isVisible());
    QVERIFY(control<QPushButton>("sbReceiveCard")->isEnabled());
    QCOMPARE(page()->messageCount(), box.size());
    QCOMPARE(rows()->topLevelItemCount(), box.size() - 1); // the plain message is not listed
    QCOMPARE(m_dialogs->errors(), QStringList());

    // The card directory is made under the program directory and holds a file per card: the
    // twelve equal nameless cards are one.
    const QDir cardDir(m_home->filePath(QStringLiteral("card")));
    QVERIFY(cardDir.exists());
    QCOMPARE(cardDir.entryList(QDir::Files).size(), 5);
    QVERIFY(cardDir.exists(QStringLiteral("a_b_c_d.obn")));

    // A click fills the details.
    QTreeWidgetItem* lisi = rowWithSubject(QStringLiteral("李四"));
    QVERIFY(lisi);
    QCOMPARE(lisi->text(1), QStringLiteral("sender2@velmora.test"));
    QCOMPARE(lisi->text(2), QStringLiteral("15-Dec-2026-10:02:00"));
    QCOMPARE(lisi->text(3), QStringLiteral("<2@velmora.test>"));
    select(lisi);
    QCOMPARE(control<QLineEdit>("edcardname")->text(), QStringLiteral("李四"));
    QCOMPARE(control<QLineEdit>("edcardform")->text(), QStringLiteral("sender2@velmora.test"));
    QCOMPARE(control<QLineEdit>("edcarddate")->text(), QStringLiteral("15-Dec-2026-10:02:00"));
    QVERIFY(control<QLineEdit>("edcardsize")->text().endsWith(QStringLiteral(" K")));

    // "查看" with unsaved changes asks first: Cancel keeps the editor's card, No lets it go.
    const QString mine = m_home->filePath(QStringLiteral("mine.obn"));
    m_form->document().saveAs(mine);
    m_form->document().setModified(true);
    m_dialogs->queueAnswer(Dialogs::Answer::Cancel);
    control<QPushButton>("bsSkinSpeedButton11")->click();
    QVERIFY(m_form->document().isModified());
    QCOMPARE(m_form->document().fileName(), mine);
    m_dialogs->queueAnswer(Dialogs::Answer::No);
    control<QPushButton>("bsSkinSpeedButton11")->click();
    QCOMPARE(m_dialogs->questions().size(), 2);
    QCOMPARE(m_dialogs->questions().last().text,
             QStringLiteral("文件名为 %1 的Velmora已被更改，\r是否保存？").arg(mine));
    QVERIFY(m_dialogs->questions().last().withCancel);
    QCOMPARE(Control<CaptionedPages>(*m_form, "nbCard")->currentIndex(), int(TFormObn::PageBusinessCard));
    QVERIFY(!m_form->document().isModified());
    QCOMPARE(m_form->document().fileName(), m_form->document().workingFile());
    QCOMPARE(m_form->document().shownCardName(), QStringLiteral("李四.obn"));
    // Shown from memory: the working file is left for sending.
    QCOMPARE(QFileInfo(m_form->document().workingFile()).size(), 0);
    QCOMPARE(m_form->document().card().Identification.FormattedName, CardMailbox::gbk("李四"));
    QCOMPARE(m_dialogs->errors(), QStringList());

    // A row of a card without Message-ID shows and deletes its own message.
    QTreeWidgetItem* slashed = rowWithSubject(QStringLiteral("a/b\\c:d"));
    QVERIFY(slashed);
    QCOMPARE(slashed->text(3), QString());
    select(slashed);
    QCOMPARE(control<QLineEdit>("edcardname")->text(), QStringLiteral("a/b\\c:d"));

    // 删除 asks first; No leaves the message and the row alone.
    QSignalSpy shown(&page()->client(), &Pop3Client::connected);
    select(lisi);
    const int questionsBefore = int(m_dialogs->questions().size());
    m_dialogs->queueAnswer(Dialogs::Answer::No);
    control<QPushButton>("sbDelCard")->click();
    QCOMPARE(m_dialogs->questions().size(), questionsBefore + 1);
    QCOMPARE(m_dialogs->questions().last().text,
             QStringLiteral("真的要从邮箱服务器上删除sender2@velmora.test发来的“李四”这封邮件吗？\r删除后无法恢复。"));
    QVERIFY(!page()->client().isBusy());
    QVERIFY(rowWithSubject(QStringLiteral("李四")));

    // Delete two rows, one after the other: no progress window, the rows go with the details shown
    // for them, the files stay.
    m_dialogs->queueAnswer(Dialogs::Answer::Yes);
    QVERIFY(clickAndWait("sbDelCard"));
    QVERIFY(!m_progress->isVisible());
    QCOMPARE(control<QLineEdit>("edcardname")->text(), QString());
    QCOMPARE(control<QLineEdit>("edcardform")->text(), QString());
    select(rowWithSubject(QStringLiteral("a/b\\c:d")));
    m_dialogs->queueAnswer(Dialogs::Answer::Yes);
    QVERIFY(clickAndWait("sbDelCard"));
    QCOMPARE(shown.size(), 2);
    QVERIFY(!page()->isDeletingMessage());
    QVERIFY(control<QPushButton>("sbDelCard")->isEnabled());
    QCOMPARE(rows()->topLevelItemCount(), box.size() - 3);
    QVERIFY(cardDir.exists(QStringLiteral("李四.obn")));

    // The next receive no longer lists them.
    QVERIFY(clickAndWait("sbReceiveCard"));
    QCOMPARE(page()->messageCount(), box.size() - 2);
    QCOMPARE(rows()->topLevelItemCount(), box.size() - 3);
    QVERIFY(!rowWithSubject(QStringLiteral("李四")));
    QVERIFY(!rowWithSubject(QStringLiteral("a/b\\c:d")));
    QVERIFY(rowWithSubject(QStringLiteral("张三的名片")));
    m_stack->clearMailbox(m_user);
}

// A refused login is said plainly (no silent end), and the listing stays as it was.
void TestReceiveCardPage::receiveAndDeleteOverImap()
{
    m_stack->clearMailbox(m_user);
    const auto box = CardMailbox::messages();
    for (const auto& entry : box)
        QVERIFY(m_stack->deliver(m_user, entry.raw));
    useStack("not the POP3 way");
    MailSettings& s = m_form->mailSettings();
    s.ReceiveImap = true;
    s.ImapServerName = m_stack->host.toUtf8();
    s.ImapServerPort = m_stack->imapPort;
    s.ImapServerUser = m_user.toUtf8();
    s.ImapServerPassword = m_stack->password(m_user).toUtf8();
    QVERIFY(qobject_cast<ImapClient*>(&page()->client()));

    QVERIFY(clickAndWait("sbReceiveCard"));
    QCOMPARE(m_dialogs->errors(), QStringList());
    // The server found the cards: the plain message never came, the rows are the cards.
    QCOMPARE(page()->messageCount(), box.size() - 1);
    QCOMPARE(rows()->topLevelItemCount(), box.size() - 1);
    QCOMPARE(QDir(m_home->filePath(QStringLiteral("card"))).entryList(QDir::Files).size(), 5);
    QCOMPARE(QDir(m_home->filePath(QStringLiteral("imap"))).entryList(QDir::Files).size(), 1);

    // The row's own message goes, by its UID, and the others stay.
    QTreeWidgetItem* lisi = rowWithSubject(QStringLiteral("李四"));
    QVERIFY(lisi);
    select(lisi);
    const int before = m_stack->countMessages(m_user);
    m_dialogs->queueAnswer(Dialogs::Answer::Yes);
    QVERIFY(clickAndWait("sbDelCard"));
    QCOMPARE(m_dialogs->errors(), QStringList());
    QVERIFY(!rowWithSubject(QStringLiteral("李四")));
    QCOMPARE(m_stack->countMessages(m_user), before - 1);
    for (const QByteArray& raw : m_stack->messages(m_user))
        QVERIFY(!raw.contains("Message-ID: <2@velmora.test>"));

    // Back to POP3: every message that is left is retrieved again.
    s.ReceiveImap = false;
    useStack();
    QVERIFY(qobject_cast<Pop3Client*>(&page()->client()));
    QVERIFY(clickAndWait("sbReceiveCard"));
    QCOMPARE(page()->messageCount(), box.size() - 1);
    QCOMPARE(rows()->topLevelItemCount(), box.size() - 2);
    m_stack->clearMailbox(m_user);
}

void TestReceiveCardPage::wrongPasswordIsSaid()
{
    m_stack->clearMailbox(m_user);
    QVERIFY(m_stack->deliver(m_user, CardMailbox::messages().first().raw));
    useStack();
    QVERIFY(clickAndWait("sbReceiveCard"));
    QCOMPARE(rows()->topLevelItemCount(), 1);
    QCOMPARE(m_dialogs->notes(), QStringList{QStringLiteral("收到 1 张名片：新保存 1 张。保存在 %1")
                                                 .arg(QDir::toNativeSeparators(CardList::CardDirectory()))});

    m_dialogs->clearRecords();
    useStack("wrong");
    QVERIFY(clickAndWait("sbReceiveCard"));
    QCOMPARE(m_dialogs->errors(),
             QStringList{QStringLiteral("无法登录 POP3 服务器 %1:%2：用户名或密码不正确。\r服务器的回答：-ERR "
                                        "[AUTH] Authentication failed.")
                             .arg(m_stack->host)
                             .arg(m_stack->pop3Port)});
    QVERIFY(control<QPushButton>("sbReceiveCard")->isEnabled());
    QCOMPARE(rows()->topLevelItemCount(), 1);
    QCOMPARE(page()->messageCount(), 1);

    select(rows()->topLevelItem(0));
    m_dialogs->queueAnswer(Dialogs::Answer::Yes);
    QVERIFY(clickAndWait("sbDelCard"));
    QCOMPARE(rows()->topLevelItemCount(), 1); // the row stays
    QVERIFY(control<QPushButton>("sbDelCard")->isEnabled());
    QVERIFY(!page()->isDeletingMessage());
    QCOMPARE(m_stack->countMessages(m_user), 1);
    m_stack->clearMailbox(m_user);
}

// While message 2 is on its way (the peer stays silent), the progress window's "取消" and the
// main window's close question ask; No changes nothing, Yes stops the receive, which keeps what
// it read.
void TestReceiveCardPage::cancelQuestions()
{
    ScriptedPop3Server peer;
    const auto mailbox = ScriptedPop3Server::mailbox({CardMailbox::messages()[1].raw, CardMailbox::messages()[0].raw});
    peer.setScript([&](const QByteArray& c) { return c == "RETR 2" ? ScriptedPop3Server::Reply{} : mailbox(c); });
    m_form->mailSettings().PopServerName = "127.0.0.1";
    m_form->mailSettings().PopServerPort = peer.port();
    QSignalSpy before(&page()->client(), &Pop3Client::beforeRetrieve);
    QSignalSpy finished(&page()->client(), &Pop3Client::finished);
    control<QPushButton>("sbReceiveCard")->click();
    QVERIFY(QTest::qWaitFor([&] { return before.size() == 2; }, 10000));
    QVERIFY(m_progress->isVisible());
    // Where the whole receive stands: message 2 of 2, the bar past the first message.
    QCOMPARE(m_progress->message(), QStringLiteral("请稍等..正在接收名片中...第 2 / 2 封"));
    QVERIFY(QTest::qWaitFor([&] { return m_progress->value() >= 50; }, 5000));

    QPushButton* cancel = m_progress->findChild<QPushButton*>(QStringLiteral("btn1"));
    QVERIFY(cancel);
    m_dialogs->queueAnswer(Dialogs::Answer::No);
    cancel->click();
    QCOMPARE(m_dialogs->questions().size(), 1);
    QCOMPARE(m_dialogs->questions().at(0).title, QStringLiteral("提示信息"));
    QCOMPARE(m_dialogs->questions().at(0).text, ReceiveCardPage::abortQuestion());
    QVERIFY(m_progress->isVisible());
    m_dialogs->queueAnswer(Dialogs::Answer::No);
    QVERIFY(!m_form->AskAbortRetrieval()); // the close is abandoned
    QVERIFY(page()->client().isConnected());

    // Yes on the progress window: the message being read is dropped, the first one is listed.
    m_dialogs->queueAnswer(Dialogs::Answer::Yes);
    cancel->click();
    QVERIFY(!m_progress->isVisible());
    // The peer stays silent: the stop does not wait for it.
    QSignalSpy listed(page(), &ReceiveCardPage::listingFinished);
    QVERIFY(finished.size() == 1 || finished.wait(5000));
    QVERIFY(!page()->client().isBusy());
    QVERIFY(listed.size() == 1 || listed.wait(5000));
    QCOMPARE(page()->messageCount(), 1);
    QCOMPARE(rows()->topLevelItemCount(), 1);
    QCOMPARE(rows()->topLevelItem(0)->text(0), QStringLiteral("李四"));
    QVERIFY(control<QPushButton>("sbReceiveCard")->isEnabled());

    // Without a session the close question is not asked.
    QVERIFY(m_form->AskAbortRetrieval());
    QCOMPARE(m_dialogs->questions().size(), 3);
}

// A server that accepts the connection and never says a word: 取消 closes it at once, 接收 is
// available again, and no error of the cancelled run comes after, not even when its time-out
// would have passed.
void TestReceiveCardPage::cancelOfSilentServerIsAtOnce()
{
    ScriptedPop3Server peer(QByteArray{});
    m_form->mailSettings().PopServerName = "127.0.0.1";
    m_form->mailSettings().PopServerPort = peer.port();
    page()->client().setReadTimeout(1500);
    QSignalSpy finished(&page()->client(), &Pop3Client::finished);
    control<QPushButton>("sbReceiveCard")->click();
    QVERIFY(QTest::qWaitFor([&] { return peer.connections == 1 && m_progress->isVisible(); }, 5000));
    QVERIFY(!control<QPushButton>("sbReceiveCard")->isEnabled());

    QElapsedTimer clock;
    clock.start();
    m_dialogs->queueAnswer(Dialogs::Answer::Yes);
    m_progress->findChild<QPushButton*>(QStringLiteral("btn1"))->click();
    QVERIFY(finished.size() == 1 || finished.wait(1000));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(page()->client().outcome(), MailboxClient::Outcome::Cancelled);
    QVERIFY(!page()->client().isConnected());
    QVERIFY(!m_progress->isVisible());
    QVERIFY(control<QPushButton>("sbReceiveCard")->isEnabled());
    QTest::qWait(2500);
    QCOMPARE(m_dialogs->errors(), QStringList());
    QCOMPARE(m_dialogs->notes(), QStringList());
    QCOMPARE(finished.size(), 1);
}

// Storing hundreds of cards runs in slices: a timer of the window ticks while the rows are only
// partly there, "接收" stays disabled and refuses a second receive until the last card is stored.
void TestReceiveCardPage::listingLetsWindowWork()
{
    constexpr int Count = 600;
    fillCards(Count);
    useStack();
    page()->setListingSlice(std::chrono::milliseconds(2));
    auto* receive = control<QPushButton>("sbReceiveCard");
    QSignalSpy connected(&page()->client(), &Pop3Client::connected);
    int ticksMidListing = 0;
    bool enabledMidListing = false;
    QTimer ticker;
    ticker.setInterval(10);
    int gaugeSeen = 0;
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (page()->client().isBusy())
            gaugeSeen = qMax(gaugeSeen, m_progress->value());
        const int listed = rows()->topLevelItemCount();
        if (!page()->isListing() || listed == 0 || listed == Count)
            return;
        ++ticksMidListing;
        enabledMidListing = enabledMidListing || receive->isEnabled();
        receive->click(); // refused: no second session
    });
    ticker.start();
    QVERIFY(clickAndWait("sbReceiveCard"));
    ticker.stop();
    QVERIFY2(ticksMidListing > 0, "the listing never let the timer run");
    QVERIFY(!enabledMidListing);
    QVERIFY(gaugeSeen > 0); // the gauge follows the retrieval, once per turn of the event loop
    QCOMPARE(connected.size(), 1);
    QVERIFY(receive->isEnabled());
    QCOMPARE(rows()->topLevelItemCount(), Count);
    for (int i : {0, Count / 2, Count - 1})
        QCOMPARE(rows()->topLevelItem(i)->text(0), QStringLiteral("card%1").arg(i)); // mailbox order
    QCOMPARE(QDir(m_home->filePath(QStringLiteral("card"))).entryList(QDir::Files).size(), Count);
    QCOMPARE(m_dialogs->errors(), QStringList());
    m_stack->clearMailbox(m_user);
}

// A damaged card between two good ones: every message is listed, the good cards are stored, and
// one box after the listing names the message that could not be stored, with sender and subject.
void TestReceiveCardPage::damagedCardIsReportedOthersStored()
{
    m_stack->clearMailbox(m_user);
    const QByteArray body = CardMailbox::cardBody("张三");
    QByteArray damaged = body;
    damaged.replace(damaged.indexOf("\r\n") + 2, 4, "QUJDR");
    QVERIFY(m_stack->deliver(m_user, CardMailbox::header("good", "<g@velmora.test>", 1) + "\r\n" + body));
    QVERIFY(m_stack->deliver(m_user, CardMailbox::header("bad", "<b@velmora.test>", 2) + "\r\n" + damaged));
    QVERIFY(m_stack->deliver(m_user, CardMailbox::header("after", "<a@velmora.test>", 3) + "\r\n" + body));
    useStack();
    QVERIFY(clickAndWait("sbReceiveCard"));
    // One short box: what became of the cards, the reasons behind its details button.
    QCOMPARE(m_dialogs->errors(), QStringList{QStringLiteral("收到 3 张名片：新保存 2 张，1 张未能保存。保存在 %1")
                                                  .arg(QDir::toNativeSeparators(CardList::CardDirectory()))});
    const QString details = m_dialogs->errorDetails().first();
    QCOMPARE(details, QStringLiteral("sender2@velmora.test 发来的“bad”：") + MessageCards::NotACardText());
    QCOMPARE(rows()->topLevelItemCount(), 3);
    QCOMPARE(rows()->topLevelItem(1)->text(0), QStringLiteral("bad"));
    QCOMPARE(QDir(m_home->filePath(QStringLiteral("card"))).entryList(QDir::Files),
             (QStringList{QStringLiteral("after.obn"), QStringLiteral("good.obn")}));
    QVERIFY(control<QPushButton>("sbReceiveCard")->isEnabled());
    QCOMPARE(page()->messageCount(), 3);
    m_stack->clearMailbox(m_user);
}

// Closing the main window, or destroying it, while cards are still being stored ends the listing.
void TestReceiveCardPage::closingStopsListing()
{
    fillCards(300);
    useStack();
    page()->setListingSlice(std::chrono::milliseconds(1));
    m_form->show();
    QSignalSpy listed(page(), &ReceiveCardPage::listingFinished);
    QSignalSpy finished(&page()->client(), &Pop3Client::finished);
    control<QPushButton>("sbReceiveCard")->click();
    QVERIFY(finished.wait(30000));
    QVERIFY(page()->isListing());
    m_form->close();
    QCOMPARE(listed.size(), 1);
    QVERIFY(!page()->isListing());
    const int rowsAtClose = rows()->topLevelItemCount();
    QVERIFY(rowsAtClose < 300);

    // Destroyed in the middle of the next listing: nothing of it runs afterwards.
    m_form->show();
    control<QPushButton>("sbReceiveCard")->click();
    QVERIFY(finished.wait(30000));
    QVERIFY(page()->isListing());
    m_form.reset();
    QSignalSpy later(this, &QObject::objectNameChanged);
    QTimer::singleShot(100, this, [this] { setObjectName(QStringLiteral("spun")); });
    QVERIFY(later.wait(5000)); // the event loop ran on with the listing's timer gone
    m_stack->clearMailbox(m_user);
}

QTEST_MAIN(TestReceiveCardPage)
#include "tst_receivecardpage.moc"
