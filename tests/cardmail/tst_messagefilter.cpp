// The filter that leaves attachments out of large messages: what it keeps reads exactly as the
// whole message, and it leaves out what it should - the photo beside a card - however the message
// is cut into pieces.
#include "cardmail/messagefilter.h"
#include "cardmail/retrievedmessage.h"
#include "tests/support/cardmailbox.h"

#include <QTest>

// Qt Test calls the slot with the _data suffix first to fill the rows, then runs
// keepsWhatGivesItems once for each row. partOverTheLimitPassedOver has no rows and runs once.
class TestMessageFilter : public QObject {
    Q_OBJECT
private slots:
    void keepsWhatGivesItems_data();
    void keepsWhatGivesItems();
    void partOverTheLimitPassedOver();
};

namespace {

// Returns made-up bytes as base64 in lines of 76 characters, each ended by CRLF, the last one
// possibly shorter. 30000 bytes become 40000 characters in 527 lines, 41054 bytes with the line
// ends.
QByteArray base64Lines(qsizetype bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    // The buffer starts uninitialized, so the loop must set every byte. The data is the same on
    // each run.
    for (qsizetype i = 0; i < bytes; ++i)
        data[i] = char(i * 131 + 7);
    const QByteArray encoded = data.toBase64();
    QByteArray lines;
    for (qsizetype at = 0; at < encoded.size(); at += 76)
        lines += encoded.mid(at, 76) + "\r\n";
    return lines;
}

// A card message as mail programs send it with a photo: encoded subject, the card quoted-printable.
QByteArray withPhoto(const QByteArray& photoHeader, const QByteArray& boundary = "velmora-b")
{
    // photoHeader is pasted right before the transfer encoding, so its lines must end with CRLF
    // and it must not hold the empty line that ends a header.
    return "From: sender@velmora.test\r\nSubject: =?GB2312?B?1cXI/bXEw/vGrA==?=\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"" +
           boundary + "\"\r\n\r\n--" + boundary +
           "\r\nContent-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
           CardMailbox::quotedPrintable(CardMailbox::cardBody("张三")) + "--" + boundary + "\r\n" + photoHeader +
           "Content-Transfer-Encoding: base64\r\n\r\n" + base64Lines(30000) + "--" + boundary + "--\r\n";
}

} // namespace

void TestMessageFilter::keepsWhatGivesItems_data()
{
    QTest::addColumn<QByteArray>("raw");
    // Whether the filter must leave anything out of the row's message.
    QTest::addColumn<bool>("drops");
    QTest::newRow("photo beside the card")
        << withPhoto("Content-Type: image/jpeg; name=\"photo.jpg\"\r\nContent-Disposition: attachment; "
                     "filename=\"photo.jpg\"\r\n")
        << true;
    QTest::newRow("boundary as a token") << withPhoto("Content-Type: application/pdf\r\n", "simple") << true;
    QTest::newRow("boundary of 5,000 characters")
        << withPhoto("Content-Type: image/png\r\n", "velmora-" + QByteArray(5000, 'b')) << true;
    // In this row and the next two the type alone would not save the part; the file name does, in
    // whichever header and form it is written.
    QTest::newRow("a .vcf named by the disposition")
        << withPhoto(
               "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"a.vcf\"\r\n")
        << false;
    QTest::newRow("encoded file name")
        << withPhoto("Content-Type: application/octet-stream; name=\"=?UTF-8?B?eC52Y2Y=?=\"\r\n") << false;
    QTest::newRow("RFC 2231 file name")
        << withPhoto(
               "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename*=UTF-8''a.vcf\r\n")
        << false;
    QTest::newRow("text attachment") << withPhoto("Content-Type: text/plain; name=\"notes.txt\"\r\n") << false;
    // One of the two types is text/vcard, so the part stays although image/png comes first.
    QTest::newRow("two types") << withPhoto("Content-Type: image/png\r\nContent-Type: text/vcard\r\n") << false;
    QTest::newRow("no type: text") << withPhoto("X-Note: none\r\n") << false;
    // A line inside the photo that begins like the boundary: only GMime can say what it is.
    QByteArray lookalike = withPhoto("Content-Type: image/png\r\n");
    // The header text searched for is 37 bytes long, so photo is the offset of the first base64
    // byte. The card part is quoted-printable, so the first match belongs to the photo.
    const qsizetype photo = lookalike.indexOf("Content-Transfer-Encoding: base64\r\n\r\n") + 37;
    // Inserts after the first CRLF found from 20000 bytes into the photo, so the lookalike starts
    // a line, as a real boundary would.
    lookalike.insert(lookalike.indexOf("\r\n", photo + 20000) + 2, "--velmora-bX\r\n");
    QTest::newRow("boundary lookalike") << lookalike << true;
    // There is no part to leave out here, so the body stays although its type is
    // application/octet-stream.
    QTest::newRow("single part") << QByteArray("Subject: s\r\nContent-Type: application/octet-stream\r\n\r\n"
                                               "QuorinVelmora\r\n" +
                                               base64Lines(3000))
                                 << false;
    // The image in the inner multipart must go, while the text before it and the vCard after the
    // inner end stay, so the outer boundary has to be recognised again after --inner--.
    QByteArray nested = "Subject: nested\r\nContent-Type: multipart/mixed; boundary=outer\r\n\r\n--outer\r\n"
                        "Content-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n--inner\r\n"
                        "Content-Type: text/plain\r\n\r\nQuorinVelmora\r\n--inner\r\nContent-Type: image/gif\r\n\r\n" +
                        base64Lines(3000) +
                        "--inner--\r\n--outer\r\nContent-Type: text/vcard\r\n\r\n"
                        "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n--outer--\r\n";
    QTest::newRow("nested") << nested << true;
}

void TestMessageFilter::keepsWhatGivesItems()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, drops);
    const RetrievedMessage whole = ParseRetrievedMessage(raw);
    // Pieces of 1, 2 and 1000 lines, as the POP3 reader hands them over.
    for (const int linesPerPiece : {1, 2, 1000}) {
        MessageFilter filter;
        QByteArray kept;
        qsizetype from = 0;
        int lines = 0;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // The counter goes up only at line ends, and a piece ends just after its last LF.
            if (raw[i] == '\n' && ++lines % linesPerPiece == 0) {
                filter.feed(QByteArrayView(raw).sliced(from, i + 1 - from), kept);
                from = i + 1;
            }
        }
        // Feeds what follows the last full piece. This is empty with one line per piece, as the
        // rows end with a line end, and the whole message when it has fewer lines than a piece.
        filter.feed(QByteArrayView(raw).sliced(from), kept);
        QCOMPARE(filter.dropped() > 0, drops);
        // The sizes must add up, which catches bytes lost without being counted or written twice.
        QCOMPARE(kept.size() + filter.dropped(), raw.size());
        const RetrievedMessage shortened = ParseRetrievedMessage(kept);
        QCOMPARE(shortened.subject, whole.subject);
        QCOMPARE(shortened.from, whole.from);
        QCOMPARE(shortened.text, whole.text);
        QCOMPARE(shortened.vcards, whole.vcards);
    }
    // Without this a row that yields no items at all would pass by comparing empty with empty.
    QVERIFY(whole.isCardMessage());
}

// A part whose body would take what is kept past the limit goes whole, its header kept; the card
// beside it is read as before.
void TestMessageFilter::partOverTheLimitPassedOver()
{
    // The body is 400 + 2 + 41054 = 41456 bytes, over the limit of 20000 by itself. The run of x
    // at its start would show up in the text if only the tail were cut off.
    const QByteArray big = "--b\r\nContent-Type: text/plain; name=\"log.txt\"\r\n\r\n" + QByteArray(400, 'x') + "\r\n" +
                           base64Lines(30000);
    const QByteArray vcard = "--b\r\nContent-Type: text/vcard\r\n\r\nBEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n";
    const QByteArray head = "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (const bool bigFirst : {true, false}) {
        const QByteArray raw = head + (bigFirst ? big + vcard : vcard + big) + "--b--\r\n";
        MessageFilter filter;
        filter.setKeepLimit(20000);
        QByteArray kept;
        filter.feed(raw, kept);
        QCOMPARE(filter.partsPassedOver(), 1);
        QVERIFY2(kept.size() <= 20000, QByteArray::number(kept.size()).constData());
        QCOMPARE(kept.size() + filter.dropped(), raw.size());
        // The next boundary must follow the kept header at once: --b when the vCard comes after
        // the big part, --b-- when the big part is last.
        QVERIFY(kept.contains("name=\"log.txt\"\r\n\r\n--b\r\n") || kept.endsWith("name=\"log.txt\"\r\n\r\n--b--\r\n"));
        const RetrievedMessage m = ParseRetrievedMessage(kept);
        QCOMPARE(m.vcards, QByteArrayList{"BEGIN:VCARD\r\nFN:A\r\nEND:VCARD"});
        QVERIFY(!m.text.contains("xxxx"));
        // The next message starts afresh under the same limit.
        filter.reset();
        QByteArray again;
        filter.feed(raw, again);
        // Still 1 and not 2: reset clears the count, while the equal output shows that the limit
        // stays set.
        QCOMPARE(filter.partsPassedOver(), 1);
        QCOMPARE(again, kept);
    }
}

// Runs the tests without an application object. The .moc included below is needed because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_APPLESS_MAIN(TestMessageFilter)
#include "tst_messagefilter.moc"
