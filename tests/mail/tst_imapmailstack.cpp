// Collecting cards over IMAP from the real Dovecot: only the cards are fetched, nothing twice,
// a delete takes exactly its message, a new UIDVALIDITY starts over; STARTTLS, IMAPS and a
// certificate for another name.
#include "cardmail/retrievedmessage.h"
#include "mail/imapclient.h"
#include "mail/secureconnection.h"
#include "mail/trustedservers.h"
#include "tests/support/cardmailbox.h"
#include "tests/support/mailstack.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// The tests share one mailbox on running servers, so those that deliver mail clear it first and
// again at the end. Two of them running at once on the same account would spoil each other's
// counts.
class TestImapMailStack : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void collectsOnlyTheCardsOnce();
    void largeCardFetchedInParts();
    void secureConnections_data();
    void secureConnections();
    void certificateForAnotherName();

private:
    bool run(ImapClient& client, bool receive, const RetrievedMessage& row = {});
    void fillMailbox();
    QStringList listedSubjects(const ImapClient& client) const;

    // Empty until initTestCase has loaded it; the other methods use it without checking.
    std::optional<MailStack> m_stack;
    // Holds what the client remembers between receives. collectsOnlyTheCardsOnce gives it to both
    // of its clients; the large card test makes a folder of its own.
    QTemporaryDir m_state;
    QTemporaryDir m_config;
    QString m_user;
};

namespace {

QByteArray plainMessage(int n, const QByteArray& body)
{
    return "From: friend@velmora.test\r\nSubject: note " + QByteArray::number(n) +
           "\r\nDate: Wed, 16 Dec 2026 09:00:00 +0800\r\n\r\n" + body;
}

QByteArray cardMessage(const char* name)
{
    // Names appear in hex in the headers, so "Li" gives the subject "card 4c69", which is what the
    // tests look for.
    return "From: " + QByteArray(name).toHex() + "@velmora.test\r\nSubject: card " + QByteArray(name).toHex() +
           "\r\nDate: Wed, 16 Dec 2026 10:00:00 +0800\r\nContent-Type: text/plain; charset=GB2312\r\n\r\n" +
           CardMailbox::cardBody(name);
}

// A phone's way: a note and the vCard as a Base64 attachment, which the server's search decodes.
QByteArray vcardMessage()
{
    const QByteArray vcard = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Wang Wu\r\nEMAIL:wangwu@velmora.test\r\nEND:VCARD\r\n";
    return "From: phone@velmora.test\r\nSubject: my card\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nHi\r\n"
           "--b\r\nContent-Type: text/vcard; name=\"wangwu.vcf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           vcard.toBase64() + "\r\n--b--\r\n";
}

} // namespace

void TestImapMailStack::initTestCase()
{
    m_stack = MailStack::load();
    // QFAIL returns from this method, so the lines below never touch an empty m_stack, and Qt Test
    // then runs none of the tests.
    if (!m_stack)
        QFAIL("mail servers not running");
    QVERIFY(m_state.isValid() && m_config.isValid());
    // Points the configuration folder at a temporary one before any client exists, which keeps the
    // run apart from the user's own settings.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    TlsPolicy::addCaFile(m_stack->caFile);
    m_user = m_stack->users.value(m_stack->users.size() - 1); // the mailbox other mail tests leave alone
}

bool TestImapMailStack::run(ImapClient& client, bool receive, const RetrievedMessage& row)
{
    QSignalSpy finished(&client, &ImapClient::finished);
    if (receive)
        client.receive();
    else
        client.deleteReceived(row);
    // True means only that the client has finished, well or badly. The limit is longer than for a
    // scripted peer, since real servers do the work.
    return !finished.isEmpty() || finished.wait(30000);
}

void TestImapMailStack::fillMailbox()
{
    m_stack->clearMailbox(m_user);
    for (int n = 0; n < 40; ++n) {
        QVERIFY(m_stack->deliver(m_user, plainMessage(n, "an ordinary message\r\n")));
        // This holds for n = 3, 13, 23 and 33, giving the cards Zhang, Li, Zhao and Zhao. The two
        // Zhao cards have equal content and must still be listed as two.
        if (n % 10 == 3)
            QVERIFY(m_stack->deliver(m_user, cardMessage(n == 3 ? "Zhang" : n == 13 ? "Li" : "Zhao")));
    }
    QVERIFY(m_stack->deliver(m_user, vcardMessage()));
    // The marker inside a line: the server finds it, the client keeps no card of it.
    QVERIFY(m_stack->deliver(m_user, plainMessage(99, "we talked about QuorinVelmora today\r\n")));
}

QStringList TestImapMailStack::listedSubjects(const ImapClient& client) const
{
    QStringList subjects;
    for (const RetrievedMessage& m : client.messages()) {
        // A message that is no card replaces the whole list, so the caller's comparison fails and
        // prints its subject. A mail with only a vCard attachment counts as a card too.
        if (!m.isCardMessage())
            return {QStringLiteral("not a card: ") + QString::fromLatin1(m.subject)};
        subjects.append(QString::fromLatin1(m.subject));
    }
    return subjects;
}

void TestImapMailStack::collectsOnlyTheCardsOnce()
{
    fillMailbox();
    ImapClient client;
    client.setSettings({m_stack->host, quint16(m_stack->imapPort), m_user.toUtf8(), m_stack->password(m_user).toUtf8(),
                        MailSecurity::None, "INBOX"});
    client.setStateFolder(m_state.path());

    QVERIFY(run(client, true));
    QCOMPARE(client.outcome(), ImapClient::Outcome::Completed);
    QVERIFY2(!client.hasError(), qPrintable(client.failure().text));
    const QStringList cards{QStringLiteral("card 5a68616e67"), QStringLiteral("card 4c69"),
                            QStringLiteral("card 5a68616f"), QStringLiteral("card 5a68616f"),
                            QStringLiteral("my card")};
    QCOMPARE(listedSubjects(client), cards);
    QCOMPARE(client.fetchedMessages(), 6); // the five cards and the one that only names the marker
    // This has to be a copy, because later receives change the client's own list and the rows are
    // compared with this one.
    const std::vector<RetrievedMessage> first = client.messages();
    QCOMPARE(first.back().vcards.size(), 1);
    QVERIFY(first.back().vcards[0].contains("FN:Wang Wu"));
    QCOMPARE(first[1].text, CardMailbox::cardBody("Li"));
    // Fetched with BODY.PEEK: nothing was marked as read.
    for (const QString& dir : {QStringLiteral("cur"), QStringLiteral("new")})
        for (const QString& name : QDir(m_stack->maildir(m_user) + u'/' + dir).entryList(QDir::Files))
            QVERIFY2(!name.section(QStringLiteral(":2,"), 1).contains(u'S'), qPrintable(name));

    // Again: the same rows, nothing fetched, a few hundred bytes read.
    QVERIFY(run(client, true));
    QCOMPARE(listedSubjects(client), cards);
    // The count covers the last receive only: 6 the first time, 0 now. The message that merely
    // names the marker must be remembered as well, or it would be fetched on every receive.
    QCOMPARE(client.fetchedMessages(), 0);
    QVERIFY2(client.bytesRead() < 2000, QByteArray::number(client.bytesRead()).constData());
    // The rows must equal the earlier ones in full, although no message was fetched for them.
    for (size_t i = 0; i < first.size(); ++i) {
        QCOMPARE(client.messages()[i].uidl, first[i].uidl);
        QCOMPARE(client.messages()[i].text, first[i].text);
        QCOMPARE(client.messages()[i].size, first[i].size);
    }

    // New mail: only the new card is fetched.
    QVERIFY(m_stack->deliver(m_user, plainMessage(100, "more\r\n")));
    QVERIFY(m_stack->deliver(m_user, cardMessage("Sun")));
    QVERIFY(run(client, true));
    // Two messages arrived, but the ordinary one does not match the server's search and stays
    // there.
    QCOMPARE(client.fetchedMessages(), 1);
    QCOMPARE(listedSubjects(client), QStringList(cards) << QStringLiteral("card 53756e"));

    // Delete the second card by its UID: exactly that message goes.
    const int before = m_stack->countMessages(m_user);
    // A copy again, since client receives once more below while li is still needed.
    const RetrievedMessage li = client.messages()[1];
    // A second client does the deleting with the same state folder, so the row alone has to
    // identify the message.
    ImapClient deleter;
    deleter.setSettings(client.settings());
    deleter.setStateFolder(m_state.path());
    QVERIFY(run(deleter, false, li));
    QVERIFY2(deleter.messageDeleted(), qPrintable(deleter.failure().text));
    QCOMPARE(m_stack->countMessages(m_user), before - 1);
    for (const QByteArray& raw : m_stack->messages(m_user))
        QVERIFY(!raw.contains("Subject: card 4c69"));
    // The run itself ends normally; that the message was missing shows only in messageDeleted.
    QVERIFY(run(deleter, false, li)); // gone already: nothing else is deleted
    QVERIFY(!deleter.messageDeleted());
    QCOMPARE(m_stack->countMessages(m_user), before - 1);
    QVERIFY(run(client, true));
    // The deleted card drops out of the list without any fetch.
    QCOMPARE(client.fetchedMessages(), 0);
    QStringList left = QStringList(cards) << QStringLiteral("card 53756e");
    // Index 1 is the Li card, the one deleted above.
    left.removeAt(1);
    QCOMPARE(listedSubjects(client), left);

    // A new UIDVALIDITY (the server lost its UID list): every card is looked for and fetched again.
    QTest::qWait(1100); // Dovecot takes the time in seconds for a new UIDVALIDITY
    // Removing these files makes Dovecot number the messages anew. The mails themselves lie in the
    // cur and new subfolders and are not touched.
    const QDir maildir(m_stack->maildir(m_user));
    for (const QString& name : maildir.entryList({QStringLiteral("dovecot*")}, QDir::Files))
        QVERIFY(QFile::remove(maildir.filePath(name)));
    QVERIFY(run(client, true));
    QVERIFY2(!client.hasError(), qPrintable(client.failure().text));
    // Five cards are left after the delete and the arrival of Sun, and the message that only names
    // the marker makes six.
    QCOMPARE(client.fetchedMessages(), 6);
    QCOMPARE(listedSubjects(client), left);
    // The same message now has another uidl, because its UIDVALIDITY part changed.
    QVERIFY(client.messages()[0].uidl != first[0].uidl);
    m_stack->clearMailbox(m_user);
}

void TestImapMailStack::largeCardFetchedInParts()
{
    // A card beside a 2 MB photo, with a vCard in a nested part: only the header, the card's text
    // and the vCard come over; they read as the whole message does.
    QByteArray photo(2 * 1000 * 1000, Qt::Uninitialized);
    // The content is mere filler, the same on every run.
    for (qsizetype i = 0; i < photo.size(); ++i)
        photo[i] = char(i * 7 + 1);
    QByteArray photoLines;
    const QByteArray encoded = photo.toBase64();
    // 2000000 bytes become 2666668 Base64 characters, cut into lines of 76 as MIME requires. The
    // last line has 56, and mid simply returns what is left.
    for (qsizetype at = 0; at < encoded.size(); at += 76)
        photoLines += encoded.mid(at, 76) + "\r\n";
    // The parts number as IMAP counts them: 1 is the card text, 2 the photo, 3 the nested
    // multipart with the HTML as 3.1 and the vCard as 3.2.
    const QByteArray raw =
        "From: big@velmora.test\r\nSubject: =?GB2312?B?1cXI/bXEw/vGrA==?=\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n--outer\r\nContent-Type: text/plain; "
        "charset=GBK\r\n\r\n" +
        CardMailbox::cardBody("Zhang") +
        "--outer\r\nContent-Type: image/jpeg; name=\"photo.jpg\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        photoLines +
        "--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n--inner\r\n"
        "Content-Type: text/html\r\n\r\n<p>card</p>\r\n--inner\r\nContent-Type: text/x-vcard; name=\"z.vcf\"\r\n\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Zhang\r\nEND:VCARD\r\n--inner--\r\n--outer--\r\n";
    m_stack->clearMailbox(m_user);
    QVERIFY(m_stack->deliver(m_user, plainMessage(1, "hello\r\n")));
    QVERIFY(m_stack->deliver(m_user, raw));
    QVERIFY(m_stack->deliver(m_user, cardMessage("Li")));

    // With a fresh state folder nothing is known beforehand, so both cards really have to be
    // fetched.
    QTemporaryDir state;
    ImapClient client;
    client.setSettings({m_stack->host, quint16(m_stack->imapPort), m_user.toUtf8(), m_stack->password(m_user).toUtf8(),
                        MailSecurity::None, "INBOX"});
    client.setStateFolder(state.path());
    QByteArrayList trace;
    client.setTraceSink([&](const QByteArray& line) { trace.append(line); });
    QVERIFY(run(client, true));
    QVERIFY2(!client.hasError(), qPrintable(client.failure().text));
    QCOMPARE(client.messages().size(), size_t(2));
    QCOMPARE(client.fetchedMessages(), 2);
    // The photo alone is over 2.6 million characters in transfer, so this limit fails as soon as
    // it is fetched.
    QVERIFY2(client.bytesRead() < 20000, QByteArray::number(client.bytesRead()).constData());
    // Parts 2 and 3.1 are missing from the request. The MIME headers of the wanted parts come
    // along because they carry the charset and transfer encoding needed to read them.
    QVERIFY(std::any_of(trace.begin(), trace.end(), [](const QByteArray& line) {
        return line.contains(
            "(UID BODY.PEEK[HEADER] BODY.PEEK[1.MIME] BODY.PEEK[1] BODY.PEEK[3.2.MIME] BODY.PEEK[3.2])");
    }));

    // The complete message, parsed locally, is the standard the row built from parts must meet.
    const RetrievedMessage whole = ParseRetrievedMessage(raw);
    const RetrievedMessage& got = client.messages()[0];
    QCOMPARE(got.subject, whole.subject);
    QCOMPARE(got.from, whole.from);
    QCOMPARE(got.text, whole.text);
    QCOMPARE(got.vcards, whole.vcards);
    // Equal lists could both be empty, so the count is checked as well.
    QCOMPARE(got.vcards.size(), 1);
    QVERIFY(got.size > 2 * 1000 * 1000); // the list shows the message's own size
    QCOMPARE(client.messages()[1].text, CardMailbox::cardBody("Li"));
    m_stack->clearMailbox(m_user);
}

void TestImapMailStack::secureConnections_data()
{
    QTest::addColumn<bool>("implicit");
    // IMAPS speaks TLS from the first byte on a port of its own; STARTTLS begins in plain text on
    // the ordinary port and upgrades.
    QTest::newRow("IMAPS") << true;
    QTest::newRow("STARTTLS") << false;
}

void TestImapMailStack::secureConnections()
{
    QFETCH(bool, implicit);
    m_stack->clearMailbox(m_user);
    QVERIFY(m_stack->deliver(m_user, cardMessage("Zhang")));
    ImapClient client;
    QByteArrayList trace;
    // The sink is set before the run so that the login is in the trace too.
    client.setTraceSink([&](const QByteArray& line) { trace.append(line); });
    client.setSettings({m_stack->host, quint16(implicit ? m_stack->imapsPort : m_stack->imapPort), m_user.toUtf8(),
                        m_stack->password(m_user).toUtf8(), implicit ? MailSecurity::Ssl : MailSecurity::StartTls,
                        "INBOX"});
    QVERIFY(run(client, true));
    QVERIFY2(!client.hasError(), qPrintable(client.failure().text));
    QCOMPARE(listedSubjects(client), QStringList{QStringLiteral("card 5a68616e67")});
    // The password never shows in the trace; with STARTTLS the login comes after the upgrade.
    const QByteArray all = trace.join('\n');
    QVERIFY(!all.contains(m_stack->password(m_user).toUtf8()));
    // AUTHENTICATE PLAIN sends NUL, user, NUL, password as one Base64 text, so the password must
    // be looked for in that form as well.
    QVERIFY(!all.contains(QByteArray('\0' + m_user.toUtf8() + '\0' + m_stack->password(m_user).toUtf8()).toBase64()));
    if (!implicit)
        QVERIFY(all.indexOf("TLS established") < all.indexOf("AUTHENTICATE"));
    m_stack->clearMailbox(m_user);
}

void TestImapMailStack::certificateForAnotherName()
{
    // A server remembered as trusted could change the outcome, so the list is removed first. It
    // does not matter if the file was not there.
    QFile::remove(TrustedServers::path());
    ImapClient client;
    client.setSettings({m_stack->host, quint16(m_stack->imapsWrongCertPort), m_user.toUtf8(),
                        m_stack->password(m_user).toUtf8(), MailSecurity::Ssl, "INBOX"});
    QVERIFY(run(client, true));
    QCOMPARE(client.outcome(), ImapClient::Outcome::Failed);
    QCOMPARE(client.failure().kind, MailFailure::Kind::Tls);
    // The failure carries the certificate along, so a caller can show what the server presented.
    QVERIFY(client.failure().certificate.has_value());
    QVERIFY2(client.failure().text.contains(QStringLiteral("无法建立安全连接")), qPrintable(client.failure().text));
}

QTEST_GUILESS_MAIN(TestImapMailStack)
#include "tst_imapmailstack.moc"
