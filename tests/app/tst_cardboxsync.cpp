// 同步 on the page 名片夹, offscreen, against the real Radicale of the davstack fixture: one click
// puts the local cards up and brings the server's down, the progress shows while it runs and the
// summary after it; a card changed on both sides is listed twice here, the server's marked 冲突; a
// password the server refuses is said in the error box. The server side is read by another
// client (tests/support/davpeer.py, python3-vobject).
#include "app/cardboxpage.h"
#include "app/formobn.h"
#include "app/syncsettingsdialog.h"
#include "cardbox/cardlist.h"
#include "cardbox/collection.h"
#include "cardbox/collectionmodel.h"
#include "carddav/carddavsettings.h"
#include "cardfile/cardform.h"
#include "cardrecord/gbk.h"
#include "mail/mailsettings.h"
#include "mail/secureconnection.h"
#include "tests/support/formcontrols.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/testhome.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>
#include <QUuid>
#include <QtTest>

namespace {

// The source directory is a string literal set at build time and joined to the rest by the
// compiler, so the script is found whatever the working directory.
const QString Peer = QStringLiteral(VELMORA_SOURCE_DIR "/tests/support/davpeer.py");

// What the davstack start wrote: server URL, CA file, the test user.
QHash<QString, QString> DavEnv()
{
    QHash<QString, QString> env;
    QFile file(qEnvironmentVariable("VELMORA_DAV_ENV"));
    // An unreadable file gives an empty table, which initTestCase() then reports as the missing
    // fixture.
    if (!file.open(QIODevice::ReadOnly))
        return env;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Splits at the first equals sign, so a value may contain more of them: KEY='a=b' gives
        // a=b once the quotes are removed. Blank lines and lines without a name are skipped.
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            env.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)).remove(u'\''));
    }
    return env;
}

// The other client; its output, or a failed check naming what it said.
QString RunPeer(const QStringList& arguments)
{
    QProcess peer;
    peer.start(QStringLiteral("/usr/bin/python3"), QStringList{Peer} + arguments);
    // A failure comes back as text instead of stopping the test, so the caller's comparison fails
    // and prints what the script wrote to its error output.
    if (!peer.waitForFinished(30000) || peer.exitCode() != 0)
        return QStringLiteral("<davpeer failed: %1>").arg(QString::fromUtf8(peer.readAllStandardError()));
    // Trimmed, so a command that prints nothing compares equal to QString().
    return QString::fromUtf8(peer.readAllStandardOutput()).trimmed();
}

// The file is named after the card, so a second call with the same name stands for a local edit of
// that card.
void SaveCard(const QString& name, const QByteArray& mobile)
{
    TmsVCard card;
    card.Identification.FormattedName = Gbk::fromUnicode(name);
    card.TelecomInfo.Phone1.Number = mobile;
    SaveCardFile(card, CardList::CardDirectory() + name + QStringLiteral(".obn"));
}

} // namespace

class TestCardBoxSync : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void syncThroughTheButton();
    void refusedPasswordIsSaid();
    void emptiedBookIsAskedAbout();
    void accountDialogMendsAWrongPassword();
    void groupsTravelWithTheCards();

private:
    CardBoxPage* page() const { return Control<CardBoxPage>(*m_form, "CardBox"); }
    QLabel* summary() const { return Control<QLabel>(*page(), "lbSync"); }
    QAbstractButton* syncButton() const { return Control<QAbstractButton>(*page(), "bnSync"); }
    QStringList shownNames() const;
    void openPage(const QString& password);

    // Read once for the whole run, while m_book changes with each test.
    QHash<QString, QString> m_dav;
    QString m_book;
    // Declared first and so destroyed last: the form and the dialogs go before the folder.
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<TFormObn> m_form;
};

// Runs once, before the first connection: the server's certificate is checked against the
// fixture's own CA, which has to be known by then.
void TestCardBoxSync::initTestCase()
{
    m_dav = DavEnv();
    QVERIFY2(m_dav.contains(QStringLiteral("VELMORA_DAV_URL")), "the davstack fixture's env file");
    TlsPolicy::addCaFile(m_dav.value(QStringLiteral("VELMORA_DAV_CA_FILE")));
}

void TestCardBoxSync::init()
{
    m_home = std::make_unique<TestHome>();
    // The random part, 32 hex digits, gives each test a book no earlier test or run has filled, so
    // the counts below start from zero.
    m_book = RunPeer({QStringLiteral("book"), QStringLiteral("page") + QUuid::createUuid().toString(QUuid::Id128)});
    // A failed peer returns text starting with "<davpeer failed", which stops the test here and is
    // printed.
    QVERIFY2(m_book.startsWith(QLatin1String("https://")), qPrintable(m_book));
    m_dialogs = std::make_unique<ScriptedDialogs>();
}

// The form goes first, then the check for unplanned questions. The folder waits until the helper
// processes have ended.
void TestCardBoxSync::cleanup()
{
    m_form.reset();
    QCOMPARE(m_dialogs->unexpectedQuestions(), 0);
    m_dialogs.reset();
    QTRY_VERIFY_WITH_TIMEOUT(qApp->findChildren<QProcess*>().isEmpty(), 20000);
    m_home.reset();
}

// Writes the server settings before the form is created. Tests save their local cards before
// calling this, so the page opens with both in place.
void TestCardBoxSync::openPage(const QString& password)
{
    SaveCardDavSettings(MailIniPath(), {m_book, m_dav.value(QStringLiteral("VELMORA_DAV_USER")), password, {}});
    m_form = std::make_unique<TFormObn>();
    m_form->show();
    Control<QAbstractButton>(*m_form, "bnCardBox")->click();
    QVERIFY(page()->isVisible());
}

// Sorted by code point, so the checks don't depend on how the list is ordered: 张 (U+5F20), 李
// (U+674E), 钱 (U+94B1).
QStringList TestCardBoxSync::shownNames() const
{
    QStringList names;
    const QAbstractItemModel* model = Control<QTreeView>(*page(), "lvCards")->model();
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->index(row, CollectionModel::NameColumn).data().toString();
    names.sort();
    return names;
}

void TestCardBoxSync::syncThroughTheButton()
{
    SaveCard(QStringLiteral("张伟"), "13800000001");
    SaveCard(QStringLiteral("李娜"), "13900000004");
    QCOMPARE(RunPeer({QStringLiteral("put"), m_book, QStringLiteral("ext-1"), QStringLiteral("钱多多"),
                      QStringLiteral("139 1111 0000")}),
             QString());
    openPage(m_dav.value(QStringLiteral("VELMORA_DAV_PASSWORD")));
    QProgressBar* progress = Control<QProgressBar>(*page(), "pbSync");
    QVERIFY(!progress->isVisible());

    syncButton()->click();
    // Under way: the button waits, the progress shows.
    QVERIFY(!syncButton()->isEnabled());
    QVERIFY(progress->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(summary()->text(), QStringLiteral("同步完成：上传 2 张，下载 1 张，删除 0 张，冲突 0 张"),
                              30000);
    QVERIFY(syncButton()->isEnabled());
    QVERIFY(!progress->isVisible());
    QCOMPARE(m_dialogs->errors(), QStringList());
    QCOMPARE(shownNames(), (QStringList{QStringLiteral("张伟"), QStringLiteral("李娜"), QStringLiteral("钱多多")}));
    QCOMPARE(RunPeer({QStringLiteral("list"), m_book}).split(u'\n').size(), 3);
    const QString server = RunPeer({QStringLiteral("list"), m_book});
    QVERIFY2(server.contains(QStringLiteral("张伟\t13800000001\t")) &&
                 server.contains(QStringLiteral("李娜\t13900000004\t")) &&
                 server.contains(QStringLiteral("钱多多\t139 1111 0000\text-1")),
             qPrintable(server));

    // Changed on both sides: both kept here, the server's listed as 冲突; the server keeps its own
    // until the user chooses (the copy stays here, never a duplicate there).
    QCOMPARE(RunPeer({QStringLiteral("edit"), m_book, QStringLiteral("张伟"), QStringLiteral("020 5555 0000")}),
             QString());
    SaveCard(QStringLiteral("张伟"), "13877770001");
    syncButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(summary()->text(), QStringLiteral("同步完成：上传 0 张，下载 0 张，删除 0 张，冲突 1 张"),
                              30000);
    QCOMPARE(m_dialogs->errors(), QStringList());
    // The local card is the other one's namesake now.
    QCOMPARE(shownNames(), (QStringList{QStringLiteral("张伟（冲突）"), QStringLiteral("张伟（同名）"),
                                        QStringLiteral("李娜"), QStringLiteral("钱多多")}));
    const QString after = RunPeer({QStringLiteral("list"), m_book});
    QVERIFY2(after.contains(QStringLiteral("张伟\t020 5555 0000\t")) &&
                 !after.contains(QStringLiteral("张伟\t13877770001\t")),
             qPrintable(after));

    // A look by eye: VELMORA_SHOTS=DIR writes the page after the sync.
    if (const QString shots = qEnvironmentVariable("VELMORA_SHOTS"); !shots.isEmpty())
        QVERIFY(m_form->grab().save(shots + QStringLiteral("/cardbox-sync.png")));
}

void TestCardBoxSync::refusedPasswordIsSaid()
{
    SaveCard(QStringLiteral("张伟"), "13800000001");
    openPage(QStringLiteral("not-the-password"));
    syncButton()->click();
    // Waits for exactly one error: a single refusal has to lead to a single message.
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->errors().size(), 1, 30000);
    QVERIFY2(m_dialogs->errors().first().contains(QStringLiteral("不接受用户")),
             qPrintable(m_dialogs->errors().first()));
    // The message may name the user but must not show the password.
    QVERIFY(!m_dialogs->errors().first().contains(QStringLiteral("not-the-password")));
    QVERIFY(summary()->text().startsWith(QStringLiteral("同步未完成")));
    // A failed sync has to free the button again, or the user couldn't retry after correcting the
    // password.
    QVERIFY(syncButton()->isEnabled());
    // An empty listing shows that the local card was not uploaded.
    QCOMPARE(RunPeer({QStringLiteral("list"), m_book}), QString());
}

// Another device emptied the address book: nothing leaves card/ until the user says so; 重新上传
// puts the cards back on the server.
void TestCardBoxSync::emptiedBookIsAskedAbout()
{
    SaveCard(QStringLiteral("张伟"), "13800000001");
    SaveCard(QStringLiteral("李娜"), "13900000004");
    openPage(m_dav.value(QStringLiteral("VELMORA_DAV_PASSWORD")));
    syncButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(summary()->text(), QStringLiteral("同步完成：上传 2 张，下载 0 张，删除 0 张，冲突 0 张"),
                              30000);
    // Listed by the server since: from now on, gone there means deleted there.
    syncButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(summary()->text(), QStringLiteral("同步完成：上传 0 张，下载 0 张，删除 0 张，冲突 0 张"),
                              30000);
    QCOMPARE(RunPeer({QStringLiteral("delete-all"), m_book}), QString());

    m_dialogs->queueAnswer(Dialogs::Answer::No); // the second button: 重新上传
    syncButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(summary()->text(), QStringLiteral("同步完成：上传 2 张，下载 0 张，删除 0 张，冲突 0 张"),
                              30000);
    QCOMPARE(m_dialogs->questions().size(), 1);
    const ScriptedDialogs::Question& asked = m_dialogs->questions().first();
    QVERIFY2(asked.text.contains(QStringLiteral("服务器上的 2 张名片都不见了")), qPrintable(asked.text));
    QCOMPARE(asked.labels, (QStringList{QStringLiteral("删除本地的 2 张"), QStringLiteral("重新上传")}));
    QVERIFY(asked.withCancel);
    QCOMPARE(m_dialogs->errors(), QStringList());
    QCOMPARE(shownNames(), (QStringList{QStringLiteral("张伟"), QStringLiteral("李娜")}));
    QCOMPARE(RunPeer({QStringLiteral("list"), m_book}).split(u'\n').size(), 2);
}

// 同步设置…: a password the server refuses is said by 测试连接 and mended in the dialog; the test
// finds the book from the server's address and lists the user's books; Save keeps the password
// sealed in Mail.ini.
void TestCardBoxSync::accountDialogMendsAWrongPassword()
{
    const QString right = m_dav.value(QStringLiteral("VELMORA_DAV_PASSWORD"));
    const QString book = QUrl(m_book).path().section(u'/', -2, -2);
    SaveCardDavSettings(MailIniPath(),
                        {m_dav.value(QStringLiteral("VELMORA_DAV_URL")) + u'/',
                         m_dav.value(QStringLiteral("VELMORA_DAV_USER")), QStringLiteral("not-the-password"), book});
    SyncSettingsDialog dialog(MailIniPath());
    QSignalSpy tested(&dialog, &SyncSettingsDialog::tested);
    auto* status = Control<QLabel>(dialog, "lbDavStatus");
    Control<QAbstractButton>(dialog, "bnDavTest")->click();
    QVERIFY(tested.wait(30000));
    QCOMPARE(tested.takeFirst().first().toBool(), false);
    QVERIFY2(status->text().contains(QStringLiteral("不接受用户")), qPrintable(status->text()));
    QVERIFY(!status->text().contains(QStringLiteral("not-the-password")));

    Control<QLineEdit>(dialog, "edDavPassword")->setText(right);
    Control<QAbstractButton>(dialog, "bnDavTest")->click();
    QVERIFY(tested.wait(30000));
    QCOMPARE(tested.takeFirst().first().toBool(), true);
    QVERIFY2(status->text().startsWith(QStringLiteral("连接成功")), qPrintable(status->text()));
    auto* books = Control<QComboBox>(dialog, "cbDavBook");
    // Named as the server lists it (a book without a display name by its path).
    QVERIFY2(books->currentText().endsWith(book), qPrintable(books->currentText()));
    QVERIFY(books->findText(books->currentText()) >= 0);

    Control<QDialogButtonBox>(dialog, "buttons")->button(QDialogButtonBox::Save)->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(LoadCardDavSettings(MailIniPath()).password, right);
    QFile ini(MailIniPath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(!ini.readAll().contains(right.toUtf8()));
    QCOMPARE(m_dialogs->errors(), QStringList());
}

// Groups are vCard CATEGORIES: set here, they reach the server; changed there, they come back.
void TestCardBoxSync::groupsTravelWithTheCards()
{
    SaveCard(QStringLiteral("张伟"), "13800000001");
    openPage(m_dav.value(QStringLiteral("VELMORA_DAV_PASSWORD")));
    page()->collection()->open();
    page()->collection()->setCategories(QStringLiteral("张伟.obn"), {QStringLiteral("同事"), QStringLiteral("星标")});
    syncButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(summary()->text(), QStringLiteral("同步完成：上传 1 张，下载 0 张，删除 0 张，冲突 0 张"),
                              30000);
    QCOMPARE(RunPeer({QStringLiteral("categories"), m_book, QStringLiteral("张伟")}), QStringLiteral("同事,星标"));

    QCOMPARE(RunPeer({QStringLiteral("set-categories"), m_book, QStringLiteral("张伟"), QStringLiteral("朋友")}),
             QString());
    syncButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(summary()->text(), QStringLiteral("同步完成：上传 0 张，下载 1 张，删除 0 张，冲突 0 张"),
                              30000);
    CardCollection& collection = *page()->collection();
    QCOMPARE(collection.rows()[size_t(collection.rowOfFile(QStringLiteral("张伟.obn")))].groups(),
             QStringList{QStringLiteral("朋友")});
    QCOMPARE(m_dialogs->errors(), QStringList());
}

QTEST_MAIN(TestCardBoxSync)
#include "tst_cardboxsync.moc"
