// `velmora receive` against the real Dovecot of the test mail stack.
#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardrecord/gbk.h"
#include "cardrecord/vcard.h"
#include "mail/mailsettings.h"
#include "tests/support/cardmailbox.h"
#include "tests/support/mailstack.h"
#include "tests/support/runcli.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Puts messages into a real mailbox, runs the receive command on it and checks the listing, the
// stored card files and the exit code. The tests share one mailbox and one home folder, so they
// empty the mailbox before they deliver, and those that depend on the names or number of stored
// files also remove the card folder. The run helper rewrites the mail settings on each call, which
// lets a test choose the password. Exit code 0 means that the cards found were handled, 1 that the
// login failed, and 2 either that some card was not stored or that the arguments were wrong.
class TestCmdReceive : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void listsAndStoresCards();
    void refusedLoginFails();
    void everyCardKept();
    void vcfAttachmentsArriveAsCards();
    void forwardedAndOctetStreamCardsArrive_data();
    void forwardedAndOctetStreamCardsArrive();
    void cardFolderThatCannotBeWritten();

private:
    // Writes Mail.ini, runs receive with args and returns the exit code. Both out and err are
    // overwritten on each call and must not be null.
    int velmora(const QStringList& args, const QByteArray& password, QByteArray* out, QByteArray* err);
    std::optional<MailStack> m_stack;
    QString m_user;
    // Keeps its files from one test to the next, including stored cards, which decide whether a
    // later card is new, unchanged or needs a numbered name.
    QTemporaryDir m_home;
};

void TestCmdReceive::initTestCase()
{
    m_stack = MailStack::load();
    // Failing here keeps the test functions from running, and they rely on m_stack holding a
    // value.
    if (!m_stack)
        QFAIL("mail servers not running");
    m_user = m_stack->users.value(m_stack->users.size() - 1); // the mailbox other mail tests leave alone
    QVERIFY(m_home.isValid());
}

int TestCmdReceive::velmora(const QStringList& args, const QByteArray& password, QByteArray* out, QByteArray* err)
{
    // POP3 and IMAP are set up for the same account, so the arguments alone decide which protocol
    // a run uses.
    MailPageValues values;
    values.popServer = m_stack->host.toLatin1();
    values.popPort = QByteArray::number(m_stack->pop3Port);
    values.popAccount = m_user.toLatin1();
    values.popPassword = password;
    values.imapServer = m_stack->host.toLatin1();
    values.imapPort = QByteArray::number(m_stack->imapPort);
    values.imapAccount = m_user.toLatin1();
    values.imapPassword = password;
    values.smtpPort = "25";
    MailSettings settings;
    SaveMailSettings(m_home.filePath(QStringLiteral("Mail.ini")), values, settings);

    CliOptions options;
    options.home = m_home.path();
    // The trace puts the protocol dialogue on standard error. That lets the tests check that the
    // password is masked there, but it also means that err is not empty after a successful run.
    options.trace = true;
    const CliRun run = runCli(QStringList{QStringLiteral("receive")} + args, options);
    *out = run.out;
    *err = run.err;
    return run.exitCode;
}

void TestCmdReceive::listsAndStoresCards()
{
    m_stack->clearMailbox(m_user);
    const auto box = CardMailbox::messages();
    QVERIFY(m_stack->deliver(m_user, box[1].raw));     // "李四", a card
    // A message without a card must neither appear in the listing nor change the exit code.
    QVERIFY(m_stack->deliver(m_user, box.last().raw)); // no card
    const QByteArray password = m_stack->password(m_user).toUtf8();
    QByteArray out;
    QByteArray err;
    QCOMPARE(velmora({QStringLiteral("--store"), QStringLiteral("--json")}, password, &out, &err), 0);
    QVERIFY2(!err.contains(password), "the trace must not show the password");
    // PASS is the POP3 login command, so this also shows that POP3 is used when no protocol option
    // is given.
    QVERIFY(err.contains("PASS ********"));
    const QJsonArray rows = QJsonDocument::fromJson(out).array();
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.at(0).toObject();
    QCOMPARE(row.value(QStringLiteral("subject")).toString(), QStringLiteral("李四"));
    QCOMPARE(row.value(QStringLiteral("from")).toString(), QStringLiteral("sender2@velmora.test"));
    // The stored file is named after the subject and lies in the card folder under the program's
    // home.
    const QString file = row.value(QStringLiteral("file")).toString();
    QCOMPARE(file, m_home.filePath(QStringLiteral("card/李四.obn")));
    // The stored file carries one layer of encoding over the card text.
    QCOMPARE(ReadLinesFromFile(file), EncodeCardLines(CardMailbox::cardText("李四")));

    // Without --json: one tab-separated line per card; without --store: no file column.
    QCOMPARE(velmora({}, password, &out, &err), 0);
    QCOMPARE(out.count('\n'), 1);
    // The columns begin with subject and sender. The line ends in a tab because the last column,
    // the file, stays empty without --store.
    QVERIFY(out.startsWith(QStringLiteral("李四\tsender2@velmora.test\t").toUtf8()));
    QVERIFY(out.endsWith("\t\n"));
    m_stack->clearMailbox(m_user);
}

void TestCmdReceive::refusedLoginFails()
{
    QByteArray out;
    QByteArray err;
    QCOMPARE(velmora({}, "wrong-password", &out, &err), 1);
    QVERIFY(out.isEmpty());
    QVERIFY2(err.contains(QStringLiteral("无法登录 POP3 服务器").toUtf8()) && err.contains("用户名或密码不正确"),
             err.constData());
    // The trace is on in this run too, so a password the server refused must be masked just like a
    // correct one.
    QVERIFY(!err.contains("wrong-password"));
    // Here 2 stands for wrong usage, with an option the command does not know.
    QCOMPARE(velmora({QStringLiteral("--bogus")}, "x", &out, &err), 2);
}

namespace {

// A message as another mail program writes it: its own header, then the body as given.
QByteArray foreignMessage(const QByteArray& subject, const QByteArray& from, int minute, const QByteArray& body)
{
    // Starting at 10 keeps the minute at two digits for the indexes used here: 0 to 8 give 11:10
    // to 11:18. The times rise in the order of delivery.
    QByteArray m = "From: " + from + "\r\nDate: 15 Dec 2026 11:" + QByteArray::number(10 + minute) + ":00 +0800\r\n";
    // A null subject leaves the header line out altogether, while an empty but non-null one would
    // write a Subject line with no text. The mailbox below uses the null form for its last two
    // messages.
    if (!subject.isNull())
        m += "Subject: " + subject + "\r\n";
    // The minute also makes the Message-ID unique, so no two messages of a mailbox look like
    // copies of each other. The blank line after it ends the header.
    return m + "Message-ID: <m" + QByteArray::number(minute) + "@velmora.test>\r\n\r\n" + body;
}

QByteArray bodyOf(const QByteArrayList& lines)
{
    // join() puts line ends between the lines only, so the last line needs its own.
    return lines.join("\r\n") + "\r\n";
}

} // namespace

// A mailbox as real mail programs and relays fill it: every card is stored whole and decodes to
// the card that was sent, only the broken one is reported (exit 2), and a second receive adds and
// changes nothing.
void TestCmdReceive::everyCardKept()
{
    m_stack->clearMailbox(m_user);
    // Cards stored by an earlier test would change the file names and counts expected below.
    QDir(m_home.filePath(QStringLiteral("card"))).removeRecursively();
    const QByteArrayList zhang = CardMailbox::cardText("张三");
    // A mailed card carries the encoding twice and a stored file carries it once, so receiving
    // takes off one layer. That is why the check on the stored file decodes it once to get back to
    // the card text.
    const QByteArrayList encoded = EncodeCardLines(EncodeCardLines(zhang));
    QByteArrayList wrapped = encoded;
    // Breaks one encoded line after its first 8 characters. The reader has to join the pieces
    // again without the inserted space to get the original line.
    wrapped[3] = encoded[3].left(8) + "\r\n " + encoded[3].mid(8); // a relay's CR LF SPACE
    QByteArrayList broken = encoded;
    // Replaces a whole encoded line by five characters, which damages the card while its other
    // lines stay intact.
    broken[2] = "abcde";
    const QByteArray longName = Gbk::fromUnicode(QString(90, QChar(0x540D)));
    // The name is 90 characters of two GBK bytes each, 180 bytes in all. Cutting at byte 90 falls
    // between characters 45 and 46, so each encoded word can be decoded separately.
    const QByteArray longSubject =
        "=?GBK?B?" + longName.left(90).toBase64() + "?= =?GBK?B?" + longName.mid(90).toBase64() + "?=";
    // One message and the card it should yield. An empty card marks the message whose card is
    // expected to fail.
    struct Sent {
        QByteArray subject;
        QByteArray from;
        QByteArrayList card;
        QByteArray body;
    };
    // The position in this list is used three times: as the minute of the message, as the order of
    // delivery and as the index of the expected row. The first body has text before and after the
    // card, which must not end up in it. Two senders use the same name, once in UTF-8 and once in
    // GB2312, to force a clash of file names.
    const QList<Sent> mailbox{
        {"greeting", "a@velmora.test", zhang, bodyOf(QByteArrayList{"Hi!", ""} + encoded + QByteArrayList{"-- ", "A"})},
        {"wrapped", "b@velmora.test", zhang, bodyOf(wrapped)},
        {longSubject, "c@velmora.test", zhang, bodyOf(encoded)},
        {"=?GBK?B?s8KVTg==?= =?GBK?B?IMP7xqw=?=", "d@velmora.test", CardMailbox::cardText("陈昇"),
         bodyOf(EncodeCardLines(EncodeCardLines(CardMailbox::cardText("陈昇"))))},
        {"=?UTF-8?B?546L5Lyf?=", "e@velmora.test", CardMailbox::cardText("王伟"),
         bodyOf(EncodeCardLines(EncodeCardLines(CardMailbox::cardText("王伟"))))},
        {"broken", "f@velmora.test", {}, bodyOf(broken)},
        {"=?GB2312?B?zfXOsA==?=", "g@velmora.test", CardMailbox::cardText("王伟2"),
         bodyOf(EncodeCardLines(EncodeCardLines(CardMailbox::cardText("王伟2"))))},
        {QByteArray(), "h@velmora.test", CardMailbox::cardText("甲"),
         bodyOf(EncodeCardLines(EncodeCardLines(CardMailbox::cardText("甲"))))},
        {QByteArray(), "i@velmora.test", CardMailbox::cardText("乙"),
         bodyOf(EncodeCardLines(EncodeCardLines(CardMailbox::cardText("乙"))))},
    };
    for (int i = 0; i < mailbox.size(); ++i)
        QVERIFY(m_stack->deliver(m_user, foreignMessage(mailbox[i].subject, mailbox[i].from, i, mailbox[i].body)));

    const QByteArray password = m_stack->password(m_user).toUtf8();
    QByteArray out;
    QByteArray err;
    // One failed card is enough for exit code 2, although the others are stored.
    QCOMPARE(velmora({QStringLiteral("--store"), QStringLiteral("--json")}, password, &out, &err), 2);
    // Only the broken card is reported, with its sender and subject.
    QCOMPARE(err.count("未能保存"), 1);
    QVERIFY2(err.contains("f@velmora.test") && err.contains("broken"), err.constData());
    const QJsonArray rows = QJsonDocument::fromJson(out).array();
    // The broken card keeps its row, so rows and messages stay aligned by index.
    QCOMPARE(rows.size(), mailbox.size());
    QStringList files;
    for (int i = 0; i < rows.size(); ++i) {
        const QJsonObject row = rows[i].toObject();
        const QString file = row.value(QStringLiteral("file")).toString();
        // The failed row adds no entry to files, so from there on the indexes of files are one
        // behind those of mailbox.
        if (mailbox[i].card.isEmpty()) {
            QCOMPARE(row.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
            continue;
        }
        QCOMPARE(row.value(QStringLiteral("status")).toString(), QStringLiteral("new"));
        QCOMPARE(DecodeCardLines(ReadLinesFromFile(file)), mailbox[i].card);
        files.append(QFileInfo(file).fileName());
    }
    // White space between two neighbouring encoded words is dropped when they are joined, so the
    // space in this name has to come from inside one of the words.
    QCOMPARE(rows[3].toObject().value(QStringLiteral("subject")).toString(), QStringLiteral("陈昇 名片"));
    // Skips the greeting, the wrapped and the long name. The second card with the same subject
    // gets " (2)" before the extension, and cards without a subject are numbered from Orbine0. The
    // broken card uses up no name.
    QCOMPARE(files.mid(3),
             (QStringList{QStringLiteral("陈昇 名片.obn"), QStringLiteral("王伟.obn"), QStringLiteral("王伟 (2).obn"),
                          QStringLiteral("Orbine0.obn"), QStringLiteral("Orbine1.obn")}));
    // The full name would take 90 x 3 = 270 bytes in UTF-8, more than the 255 that common Linux
    // file systems allow for a file name. With 80 characters and the extension it is 244, so the
    // name may be shortened but must keep at least that much.
    QVERIFY(files[2].startsWith(QString(80, QChar(0x540D))));
    const QDir cardDir(m_home.filePath(QStringLiteral("card")));
    const QStringList stored = cardDir.entryList(QDir::Files | QDir::Hidden);
    // Nine messages less the broken one. Hidden files count too, so a leftover temporary file
    // would be noticed.
    QCOMPARE(stored.size(), 8);

    // The same mailbox again: nothing added, nothing changed.
    QMap<QString, QByteArray> before;
    for (const QString& file : stored)
        before.insert(file, ReadLinesFromFile(cardDir.filePath(file)).join());
    // Still 2, because the broken message is in the mailbox again and fails again.
    QCOMPARE(velmora({QStringLiteral("--store"), QStringLiteral("--json")}, password, &out, &err), 2);
    for (const QJsonValue& row : QJsonDocument::fromJson(out).array()) {
        const QString status = row.toObject().value(QStringLiteral("status")).toString();
        // No row may say "new" now. This includes both cards of the same name, so the numbered
        // file has to be recognised as well and not stored under a third name.
        QVERIFY2(status == QStringLiteral("unchanged") || status == QStringLiteral("failed"), qPrintable(status));
    }
    QCOMPARE(cardDir.entryList(QDir::Files | QDir::Hidden), stored);
    for (const QString& file : stored)
        QCOMPARE(ReadLinesFromFile(cardDir.filePath(file)).join(), before.value(file));
    m_stack->clearMailbox(m_user);
}

// A phone's mail: a greeting and a .vcf attachment holding two vCards, written by Python's mail
// library and read from the real Dovecot: a row and a stored card for each vCard.
void TestCmdReceive::vcfAttachmentsArriveAsCards()
{
    m_stack->clearMailbox(m_user);
    QDir(m_home.filePath(QStringLiteral("card"))).removeRecursively();
    QProcess python;
    // The backslashes are doubled so that Python, and not C++, turns them into line ends inside
    // the vCards. The first vCard is version 2.1 with quoted-printable UTF-8 names, the second is
    // version 3.0 in plain ASCII, so one attachment mixes both styles.
    python.start(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral(
             "import sys\n"
             "from email.message import EmailMessage\n"
             "m = EmailMessage()\n"
             "m['From'] = 'phone@velmora.test'\n"
             "m['To'] = 'me@velmora.test'\n"
             "m['Subject'] = '我的名片'\n"
             "m['Date'] = 'Tue, 15 Dec 2026 12:00:00 +0800'\n"
             "m.set_content('Hi, my card is attached.')\n"
             "v = "
             "('BEGIN:VCARD\\r\\nVERSION:2.1\\r\\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E7=8E=8B;=E4=BC=9F\\r\\n'"
             "\n"
             "     'FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E7=8E=8B=E4=BC=9F\\r\\nTEL;CELL:13800000000\\r\\n'\n"
             "     'EMAIL:wang@phone.example\\r\\nEND:VCARD\\r\\n'\n"
             "     'BEGIN:VCARD\\r\\nVERSION:3.0\\r\\nN:Li;Si;;;\\r\\nFN:Li "
             "Si\\r\\nEMAIL:li@phone.example\\r\\nEND:VCARD\\r\\n')\n"
             "m.add_attachment(v.encode(), maintype='text', subtype='vcard', filename='contacts.vcf')\n"
             "sys.stdout.buffer.write(m.as_bytes())\n")});
    QVERIFY(python.waitForFinished(30000));
    QCOMPARE(python.exitCode(), 0);
    QVERIFY(m_stack->deliver(m_user, python.readAllStandardOutput()));

    QByteArray out;
    QByteArray err;
    QCOMPARE(
        velmora({QStringLiteral("--store"), QStringLiteral("--json")}, m_stack->password(m_user).toUtf8(), &out, &err),
        0);
    const QJsonArray rows = QJsonDocument::fromJson(out).array();
    // One message gives two rows, so rows cannot be matched to messages by index here.
    QCOMPARE(rows.size(), 2);
    QStringList names;
    for (const QJsonValue& row : rows) {
        // Both rows carry the subject of the message; the cards differ by the formatted name
        // inside the stored files.
        QCOMPARE(row.toObject().value(QStringLiteral("subject")).toString(), QStringLiteral("我的名片"));
        const TmsVCard card =
            CardOfCardFile(ReadLinesFromFile(row.toObject().value(QStringLiteral("file")).toString()));
        // The card record holds its text in GBK, so it is converted before it is compared with a
        // QString.
        names << Gbk::toUnicode(card.Identification.FormattedName);
    }
    // Not sorted: the cards must come in the order in which the attachment holds them.
    QCOMPARE(names, (QStringList{QStringLiteral("王伟"), QStringLiteral("Li Si")}));
    m_stack->clearMailbox(m_user);
}

// Cards in other shapes, written by Python's mail library: a card message forwarded as an
// attachment (message/rfc822), a .vcf inside a forwarded message, and a .vcf sent as
// application/octet-stream; each is found and stored over POP3 and over IMAP.
void TestCmdReceive::forwardedAndOctetStreamCardsArrive_data()
{
    QTest::addColumn<QString>("protocol");
    // The value is the option itself and is passed to the command unchanged.
    QTest::newRow("POP3") << QStringLiteral("--pop3");
    QTest::newRow("IMAP") << QStringLiteral("--imap");
}

void TestCmdReceive::forwardedAndOctetStreamCardsArrive()
{
    QFETCH(QString, protocol);
    m_stack->clearMailbox(m_user);
    QDir(m_home.filePath(QStringLiteral("card"))).removeRecursively();
    // Both data rows use the same home, so files of an earlier run are removed from the imap
    // folder as well as from the card folder. Otherwise the second protocol would not start from
    // the same state as the first.
    QDir(m_home.filePath(QStringLiteral("imap"))).removeRecursively();
    const auto box = CardMailbox::messages();
    QProcess python;
    // The script reads one card message from standard input and writes three messages, each
    // followed by a zero byte. Attaching a message object makes it a message/rfc822 part. In the
    // second message the .vcf sits one level deeper, inside the attached message. In the third the
    // declared type says nothing about a vCard, which leaves the file name and the content to go
    // by.
    python.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys, email, email.policy\n"
                        "from email.message import EmailMessage\n"
                        "card = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)\n"
                        "vcf = b'BEGIN:VCARD\\r\\nVERSION:3.0\\r\\nN:Zhou;Qi;;;\\r\\nFN:Zhou Qi\\r\\n"
                        "TEL;TYPE=WORK:010-7\\r\\nEND:VCARD\\r\\n'\n"
                        "def message(subject):\n"
                        "    m = EmailMessage()\n"
                        "    m['From'] = 'friend@velmora.test'\n"
                        "    m['To'] = 'me@velmora.test'\n"
                        "    m['Subject'] = subject\n"
                        "    m['Date'] = 'Tue, 15 Dec 2026 12:00:00 +0800'\n"
                        "    m.set_content('See the attachment.')\n"
                        "    return m\n"
                        "forwarded = message('Fwd: card')\n"
                        "forwarded.add_attachment(card)\n"
                        "inner = message('vcf inside')\n"
                        "inner.add_attachment(vcf, maintype='text', subtype='vcard', filename='zhou.vcf')\n"
                        "outer = message('Fwd: vcf inside')\n"
                        "outer.add_attachment(inner)\n"
                        "octet = message('octet')\n"
                        "octet.add_attachment(vcf.replace(b'Zhou Qi', b'Wu Ba'), maintype='application',\n"
                        "                     subtype='octet-stream', filename='wu.vcf')\n"
                        "for m in (forwarded, outer, octet):\n"
                        "    sys.stdout.buffer.write(m.as_bytes(policy=email.policy.SMTP) + b'\\0')\n")});
    python.write(box[1].raw); // "李四"
    // The script reads until the end of its input, so without this it would wait and the call
    // below would run into its timeout.
    python.closeWriteChannel();
    QVERIFY(python.waitForFinished(30000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    // The zero byte after the last message leaves an empty piece at the end of the split, which is
    // skipped.
    for (const QByteArray& raw : python.readAllStandardOutput().split('\0'))
        if (!raw.isEmpty())
            QVERIFY(m_stack->deliver(m_user, raw));

    QByteArray out;
    QByteArray err;
    QCOMPARE(velmora({protocol, QStringLiteral("--store"), QStringLiteral("--json")},
                     m_stack->password(m_user).toUtf8(), &out, &err),
             0);
    QStringList names;
    for (const QJsonValue& row : QJsonDocument::fromJson(out).array()) {
        const QString file = row.toObject().value(QStringLiteral("file")).toString();
        // An empty file field means that the card was listed but not stored; the complete output
        // is then shown to find out which one.
        QVERIFY2(!file.isEmpty(), out.constData());
        names << Gbk::toUnicode(CardOfCardFile(ReadLinesFromFile(file)).Identification.FormattedName);
    }
    // Sorted because the order of the rows is not what is checked here. Latin names sort before
    // the Chinese one.
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("Wu Ba"), QStringLiteral("Zhou Qi"), QStringLiteral("李四")}));
    m_stack->clearMailbox(m_user);
}

// A card folder that cannot be written (a plain file stands in its place): every card is listed,
// each failure is said with the reason, and the exit status says not all were stored.
void TestCmdReceive::cardFolderThatCannotBeWritten()
{
    m_stack->clearMailbox(m_user);
    const QString folder = m_home.filePath(QStringLiteral("card"));
    // A folder left by an earlier test would make opening a plain file of the same name fail.
    QDir(folder).removeRecursively();
    QFile plain(folder);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(m_stack->deliver(m_user, CardMailbox::messages()[1].raw));
    QByteArray out;
    QByteArray err;
    QCOMPARE(
        velmora({QStringLiteral("--store"), QStringLiteral("--json")}, m_stack->password(m_user).toUtf8(), &out, &err),
        2);
    // The card is still listed although it could not be stored, so a failure to write does not
    // hide what was received.
    QCOMPARE(QJsonDocument::fromJson(out).array().size(), 1);
    // The second text is the system's own reason for using a plain file as a folder.
    QVERIFY2(err.contains("未能保存") && err.contains("Not a directory"), err.constData());
    // The home is shared by the tests, so the file has to go before a card folder can be made
    // there again.
    QFile::remove(folder);
    m_stack->clearMailbox(m_user);
}

// Starts without a GUI, so a display is not needed.
QTEST_GUILESS_MAIN(TestCmdReceive)
#include "tst_cmdreceive.moc"
