// Receiving and deleting against the real Dovecot of the test mail stack.
#include "cardbox/cardlist.h"
#include "cardfile/linefile.h"
#include "cardmail/retrievedmessage.h"
#include "exchange/receivedcards.h"
#include "mail/pop3client.h"
#include "tests/support/cardmailbox.h"
#include "tests/support/mailstack.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// The tests share one mailbox, m_user, and one server description, m_stack, both set by
// initTestCase(), which QtTest calls first; the rest run in the order declared here. A failed
// check returns from its test at once, so the final clearMailbox() may be skipped, and a test that
// delivers mail therefore also clears the mailbox at its start.
class TestPop3MailStack : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void receiveStoreAndDelete();
    void largeMessagesAmongSmallOnes();
    void abortWhileLargeMessagesAreRead();
    void wrongPasswordEndsQuietly();

private:
    Pop3Client::Outcome run(Pop3Client& client, bool receive, const QByteArray& uidl = {});
    // Empty until initTestCase() has found the servers. The tests dereference it unchecked, which
    // holds because QtTest skips them when initTestCase() fails.
    std::optional<MailStack> m_stack;
    QString m_user;
};

void TestPop3MailStack::initTestCase()
{
    m_stack = MailStack::load();
    if (!m_stack)
        QFAIL("mail servers not running");
    // With no users the index is -1, for which value() gives an empty string; the check below
    // turns that into a failure.
    m_user = m_stack->users.value(m_stack->users.size() - 1); // the mailbox other mail tests leave alone
    QVERIFY(!m_user.isEmpty());
}

// Runs one whole session and gives its outcome. uidl is used only when deleting. The settings are
// set on each call, so one client can go through several sessions.
Pop3Client::Outcome TestPop3MailStack::run(Pop3Client& client, bool receive, const QByteArray& uidl)
{
    client.setSettings(
        {m_stack->host, quint16(m_stack->pop3Port), m_user.toUtf8(), m_stack->password(m_user).toUtf8()});
    // The spy must exist before the session starts. wait() counts only signals that arrive while
    // it runs the event loop, for up to 30 seconds. A timeout gives None, so the caller's
    // comparison with Completed fails.
    QSignalSpy finished(&client, &Pop3Client::finished);
    if (receive)
        client.receive();
    else
        client.deleteMessage(uidl, 0);
    if (!finished.wait(30000))
        return Pop3Client::Outcome::None;
    return client.outcome();
}

void TestPop3MailStack::receiveStoreAndDelete()
{
    m_stack->clearMailbox(m_user);
    const auto box = CardMailbox::messages();
    for (const auto& entry : box)
        QVERIFY(m_stack->deliver(m_user, entry.raw));

    // The Maildir does not fix the order in which Dovecot numbers the messages: compare as sets.
    Pop3Client client;
    QCOMPARE(run(client, true), Pop3Client::Outcome::Completed);
    const auto& msgs = client.messages();
    // Must come before the loop, which indexes msgs up to the size of box.
    QCOMPARE(int(msgs.size()), box.size());
    QList<QPair<QByteArray, bool>> got;
    QList<QPair<QByteArray, bool>> want;
    for (int i = 0; i < box.size(); ++i) {
        // POP3 numbers messages from 1, so index 0 holds number 1.
        QCOMPARE(msgs[i].number, i + 1);
        QVERIFY(!msgs[i].uidl.isEmpty());
        QVERIFY(msgs[i].size > 0);
        got.append({msgs[i].subject, msgs[i].isCardMessage()});
        want.append({box[i].subject, box[i].card});
    }
    // Pairs sort by subject, then by flag. Equal pairs stay in the lists, so one lost out of
    // several alike still shows as a difference.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    QCOMPARE(got, want);
    // Gives a copy of the first message with this subject. The result of find_if is dereferenced
    // without a check: the comparison above has proved that the subjects of box are all present.
    const auto bySubject = [&](const QByteArray& subject) {
        return *std::find_if(msgs.cbegin(), msgs.cend(),
                             [&](const RetrievedMessage& m) { return m.subject == subject; });
    };
    const RetrievedMessage first = bySubject(box[0].subject);
    QCOMPARE(first.from, QByteArray("sender1@velmora.test"));
    QCOMPARE(first.date, QByteArray("Tue, 15 Dec 2026 10:01:00 +0800"));
    QCOMPARE(first.messageId, QByteArray("<1@velmora.test>"));
    QCOMPARE(bySubject(box[2].subject).messageId, QByteArray());

    // Stored as the receive page stores them. ".." and the cards without subject take numbered
    // names; the twelve equal nameless cards are one file.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The trailing slash matters: file names are appended directly to this string below.
    const QString cardDir = dir.path() + u'/';
    QStringList written;
    for (const RetrievedMessage& m : msgs)
        if (m.isCardMessage())
            written.append(QFileInfo(ReceivedCards::StoreCardMessage(cardDir, m).path).fileName());
    // One name per card message, not per file: 4 single names and 12 times Orbine1.obn make 16
    // entries, but only 5 distinct names, hence the 5 files in the folder.
    QStringList expected{QStringLiteral("张三的名片.obn"), QStringLiteral("李四.obn"), QStringLiteral("a_b_c_d.obn"),
                         QStringLiteral("Orbine0.obn")};
    for (int n = 0; n < 12; ++n)
        expected.append(QStringLiteral("Orbine1.obn"));
    written.sort();
    expected.sort();
    QCOMPARE(written, expected);
    QCOMPARE(QDir(cardDir).entryList(QDir::Files).size(), 5);
    const QByteArrayList stored = ReadLinesFromFile(cardDir + QStringLiteral("张三的名片.obn"));
    QCOMPARE(stored, EncodeCardLines(CardMailbox::cardText("张三")));

    // Delete two messages, one session each, then read the mailbox again.
    const QByteArray second = bySubject(box[1].subject).uidl;
    const QByteArray third = bySubject(box[2].subject).uidl;
    Pop3Client deleter;
    QCOMPARE(run(deleter, false, second), Pop3Client::Outcome::Completed);
    QVERIFY(deleter.messageDeleted());
    QCOMPARE(run(deleter, false, third), Pop3Client::Outcome::Completed);
    QVERIFY(deleter.messageDeleted());
    // Deleting an absent message still ends as Completed, so only messageDeleted() tells the two
    // cases apart. Reusing the client also shows that the true of the session before does not
    // linger.
    QCOMPARE(run(deleter, false, third), Pop3Client::Outcome::Completed);
    QVERIFY(!deleter.messageDeleted()); // gone already: nothing else is deleted

    QCOMPARE(run(client, true), Pop3Client::Outcome::Completed);
    QCOMPARE(int(client.messages().size()), box.size() - 2);
    for (const RetrievedMessage& m : client.messages())
        QVERIFY(m.subject != box[1].subject && m.subject != box[2].subject);
    m_stack->clearMailbox(m_user);
}

namespace {

// A message of about `attachment` bytes more than its text: a card or a plain note, followed by a
// Base64 attachment, and a vCard part when asked. Lines end with CR LF, as POP3 hands them over.
QByteArray mixedMessage(const QByteArray& subject, bool card, qsizetype attachment, bool vcard)
{
    QByteArray m = "From: sender@velmora.test\r\nSubject: " + subject +
                   "\r\nDate: Wed, 16 Dec 2026 09:00:00 +0800\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                   "Content-Type: text/plain; charset=GB2312\r\n\r\n";
    m += card ? CardMailbox::cardBody(subject.constData()) : QByteArray("a note without a card\r\n");
    m += "--b1\r\nContent-Type: application/octet-stream; name=\"photo.bin\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n";
    // Left uninitialized because the loop below writes every byte.
    QByteArray bytes(attachment, Qt::Uninitialized);
    // Gives the same varied bytes on each run. The index is a qsizetype, which matters for the
    // product: near 6,000,000 times 7919 it reaches about 47.5 billion, more than 32 bits hold.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) >> 3);
    const QByteArray base64 = bytes.toBase64();
    // MIME limits Base64 lines to 76 characters. 70,000 bytes become 93,336 characters: 1,228 full
    // lines and a last one of 8, where mid() stops at the end.
    for (qsizetype at = 0; at < base64.size(); at += 76)
        m += base64.mid(at, 76) + "\r\n";
    if (vcard)
        m += "--b1\r\nContent-Type: text/vcard; name=\"card.vcf\"\r\n\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + subject +
             "\r\nEND:VCARD\r\n";
    return m + "--b1--\r\n";
}

} // namespace

void TestPop3MailStack::largeMessagesAmongSmallOnes()
{
    // Messages over 64 KB are read on the parsing thread while small ones are read at once: each
    // message keeps its own items and its place, and none is left out.
    struct Entry {
        QByteArray subject;
        QByteArray raw;
        // What isCardMessage() must say: true for a card in the text or for a vCard part, so
        // large-vcard-4 counts although its text is a plain note.
        bool card;
    };
    QList<Entry> box;
    const auto add = [&](const QByteArray& subject, bool card, qsizetype attachment, bool vcard) {
        box.append({subject, mixedMessage(subject, card, attachment, vcard), card || vcard});
    };
    // Large and small messages alternate so that a small one can be ready before the large one
    // ahead of it. The 70,000 bytes of mid-card-7 lie just above the 65,536 of 64 KB. Subjects
    // must stay distinct, as the messages are looked up by them.
    add("large-card-1", true, 1500 * 1000, false);
    add("small-card-2", true, 100, false);
    add("large-note-3", false, 3 * 1000 * 1000, false);
    add("large-vcard-4", false, 2 * 1000 * 1000, true);
    add("small-note-5", false, 10, false);
    add("large-card-6", true, 6 * 1000 * 1000, false);
    add("mid-card-7", true, 70 * 1000, false);
    m_stack->clearMailbox(m_user);
    for (const Entry& entry : box)
        QVERIFY(m_stack->deliver(m_user, entry.raw));

    Pop3Client client;
    QCOMPARE(run(client, true), Pop3Client::Outcome::Completed);
    QVERIFY(!client.hasError());
    const auto& msgs = client.messages();
    QCOMPARE(int(msgs.size()), box.size());
    // Without this set, one message received twice in place of another would pass both the count
    // and the lookup by subject.
    QSet<QByteArray> seen;
    for (size_t i = 0; i < msgs.size(); ++i) {
        const RetrievedMessage& got = msgs[i];
        QCOMPARE(got.number, int(i) + 1);
        QVERIFY(!got.uidl.isEmpty());
        const auto entry =
            std::find_if(box.cbegin(), box.cend(), [&](const Entry& e) { return e.subject == got.subject; });
        QVERIFY2(entry != box.cend(), got.subject.constData());
        seen.insert(got.subject);
        // The raw message has CR LF line ends, so the size counts two bytes for each of them.
        QCOMPARE(got.size, entry->raw.size());
        QCOMPARE(got.isCardMessage(), entry->card);
        // Parsed here directly, apart from the client, so a difference comes from how the client
        // received or handed over the bytes. An error in the parser itself would show on both
        // sides alike; the fixed sender and date and the card body below guard against that.
        const RetrievedMessage want = ParseRetrievedMessage(entry->raw);
        QCOMPARE(got.text, want.text);
        QCOMPARE(got.vcards, want.vcards);
        QCOMPARE(got.from, QByteArray("sender@velmora.test"));
        QCOMPARE(got.date, QByteArray("Wed, 16 Dec 2026 09:00:00 +0800"));
        if (entry->subject.startsWith("large-card"))
            QVERIFY(got.text.contains(CardMailbox::cardBody(entry->subject.constData())));
    }
    QCOMPARE(seen.size(), box.size());
    m_stack->clearMailbox(m_user);
}

// Six messages of 4 MB attachments are waiting when the session is aborted from inside its own
// signal, just before the third is retrieved.
void TestPop3MailStack::abortWhileLargeMessagesAreRead()
{
    m_stack->clearMailbox(m_user);
    for (int n = 0; n < 6; ++n)
        QVERIFY(m_stack->deliver(m_user, mixedMessage("card-" + QByteArray::number(n), true, 4 * 1000 * 1000, false)));
    Pop3Client client;
    client.setSettings(
        {m_stack->host, quint16(m_stack->pop3Port), m_user.toUtf8(), m_stack->password(m_user).toUtf8()});
    QSignalSpy finished(&client, &Pop3Client::finished);
    QSignalSpy disconnected(&client, &Pop3Client::disconnected);
    int started = 0;
    connect(&client, &Pop3Client::beforeRetrieve, this, [&](int number) {
        started = number;
        if (number == 3)
            client.abort();
    });
    client.receive();
    QVERIFY(finished.wait(30000));
    // An abort also ends as Completed, so the outcome does not tell that messages are missing.
    QCOMPARE(client.outcome(), Pop3Client::Outcome::Completed);
    QCOMPARE(started, 3); // nothing after the abort
    QVERIFY(!disconnected.isEmpty());
    // The messages retrieved whole before the abort are all there, read.
    QVERIFY(client.messages().size() <= 2);
    for (const RetrievedMessage& m : client.messages())
        QVERIFY2(m.isCardMessage() && m.subject.startsWith("card-"), m.subject.constData());
    m_stack->clearMailbox(m_user);
}

void TestPop3MailStack::wrongPasswordEndsQuietly()
{
    Pop3Client client;
    client.setSettings({m_stack->host, quint16(m_stack->pop3Port), m_user.toUtf8(), "wrong"});
    QSignalSpy finished(&client, &Pop3Client::finished);
    QSignalSpy failed(&client, &Pop3Client::failed);
    client.receive();
    QVERIFY(finished.wait(30000));
    // A refused login is told by the outcome alone: failed stays silent, and the connection is
    // already closed when finished arrives.
    QCOMPARE(client.outcome(), Pop3Client::Outcome::NotLoggedIn);
    QCOMPARE(failed.size(), 0);
    QVERIFY(!client.isConnected());
}

// The guiless main creates a QCoreApplication, whose event loop the waits on the spies need,
// without requiring a display.
QTEST_GUILESS_MAIN(TestPop3MailStack)
#include "tst_pop3mailstack.moc"
