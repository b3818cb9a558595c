/*
 * Feeds WebDAV multistatus answers to the parser, whole through ParseMultistatus or in pieces
 * through MultistatusReader, and checks what comes out. A reader is fed any number of times and
 * then finished once; finish gives the result, or nothing if the answer is refused. Responses are
 * collected in that result unless the reader was made with a callback, which then receives them
 * instead. One case sends far more text than may be kept and watches the memory of the process.
 */
#include "carddav/davxml.h"

#include <QTest>
#include <sys/resource.h>

namespace {

// The highest resident size the process has reached, counted in kilobytes on Linux. It never
// falls, so a difference of two calls shows only growth beyond the earlier peak: 60000 after 40000
// means 20000 KB more.
long peakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// count bytes of filler, 1 MB at a time, into the reader.
void feedFiller(MultistatusReader& reader, qsizetype count)
{
    // One chunk is reused, so the filler itself costs 1 MB however much is sent. Only whole chunks
    // go out: a count of 1.5 MB would send 2 MB.
    const QByteArray chunk(1024 * 1024, 'x');
    for (qsizetype fed = 0; fed < count; fed += chunk.size())
        reader.feed(chunk);
}

} // namespace

// Multistatus answers as servers write them, and the ones that must be refused.
class TestDavXml : public QObject {
    Q_OBJECT
private slots:
    void cardsAndEtags()
    {
        // The card's line ends are written as &#13; and a newline because an XML parser turns a
        // bare CR LF into LF; only the character reference carries the CR through.
        const QByteArray body = R"(<?xml version="1.0"?>
<multistatus xmlns="DAV:" xmlns:CR="urn:ietf:params:xml:ns:carddav">
 <response><href>/alice/book/</href><propstat><prop><resourcetype><collection/><CR:addressbook/></resourcetype>
   <displayname>Velmora</displayname><supported-report-set><supported-report><report><sync-collection/></report>
   </supported-report><supported-report><report><CR:addressbook-multiget/></report></supported-report>
   </supported-report-set></prop><status>HTTP/1.1 200 OK</status></propstat>
   <propstat><prop><getetag/></prop><status>HTTP/1.1 404 Not Found</status></propstat></response>
 <response><href>/alice/book/a%20b.vcf</href><propstat><prop><getetag>"e1"</getetag>
   <CR:address-data>BEGIN:VCARD&#13;
UID:x&#13;
END:VCARD&#13;
</CR:address-data></prop><status>HTTP/1.1 200 OK</status></propstat></response>
 <response><href>/alice/book/gone.vcf</href><status>HTTP/1.1 404 Not Found</status></response>
 <sync-token>http://radicale.org/ns/sync/abc</sync-token>
</multistatus>)";
        const std::optional<Multistatus> m = ParseMultistatus(body);
        QVERIFY(m);
        QCOMPARE(m->responses.size(), 3);
        const DavResponse& book = m->responses[0];
        QVERIFY(book.isAddressBook);
        QCOMPARE(book.displayName, QStringLiteral("Velmora"));
        // Names come in document order and without their prefix: CR:addressbook-multiget is
        // reported as addressbook-multiget.
        QCOMPARE(book.supportedReports, (QStringList{"sync-collection", "addressbook-multiget"}));
        QVERIFY(book.etag.isEmpty()); // the 404 propstat gives nothing
        // The href stays percent-encoded as the server sent it, with %20 not turned into a space.
        QCOMPARE(m->responses[1].href, QStringLiteral("/alice/book/a%20b.vcf"));
        // The quotes belong to the ETag and are kept.
        QCOMPARE(m->responses[1].etag, QStringLiteral("\"e1\""));
        QCOMPARE(m->responses[1].vcard, QByteArray("BEGIN:VCARD\r\nUID:x\r\nEND:VCARD\r\n"));
        // This response has no propstat; its status stands directly under it and tells that the
        // card is gone.
        QCOMPARE(m->responses[2].status, 404);
        QCOMPARE(m->syncToken, QStringLiteral("http://radicale.org/ns/sync/abc"));
    }

    void discoveryProperties()
    {
        // Here DAV: is bound to a prefix instead of being the default namespace, so names must be
        // matched by namespace. The properties hold href elements of their own, beside the href of
        // the response.
        const QByteArray body = "<d:multistatus xmlns:d='DAV:' xmlns:c='urn:ietf:params:xml:ns:carddav'><d:response>"
                                "<d:href>/</d:href><d:propstat><d:prop><d:current-user-principal><d:href>/alice/"
                                "</d:href></d:current-user-principal><c:addressbook-home-set><d:href>/alice/"
                                "</d:href></c:addressbook-home-set></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
                                "</d:propstat></d:response></d:multistatus>";
        const std::optional<Multistatus> m = ParseMultistatus(body);
        QVERIFY(m);
        // For an empty list value(0) gives a default response, so a missing one fails the
        // comparison instead of reading out of range.
        QCOMPARE(m->responses.value(0).principal, QStringLiteral("/alice/"));
        QCOMPARE(m->responses.value(0).addressBookHome, QStringLiteral("/alice/"));
        QVERIFY(!m->responses.value(0).isAddressBook);
    }

    // Xandikos offers its reports without the <report> wrapper of RFC 3253.
    void supportedReportsHoweverNested()
    {
        // The first report stands bare in supported-report and the second is wrapped; both must
        // come out, in this order.
        const QByteArray body =
            "<multistatus xmlns='DAV:'><response><href>/u/b/</href><propstat><prop><supported-report-set>"
            "<supported-report><sync-collection/></supported-report><supported-report><report><expand-property/>"
            "</report></supported-report></supported-report-set></prop><status>HTTP/1.1 200 OK</status></propstat>"
            "</response></multistatus>";
        const std::optional<Multistatus> m = ParseMultistatus(body);
        QVERIFY(m);
        QCOMPARE(m->responses.value(0).supportedReports, (QStringList{"sync-collection", "expand-property"}));
    }

    // Fed a few bytes at a time the answer reads as it does whole.
    void readAsItArrives()
    {
        // The ETag holds an entity and the card holds character references and a Chinese name, so
        // that the cuts fall in places that are hard to join.
        const QByteArray body = "<d:multistatus xmlns:d='DAV:' xmlns:c='urn:ietf:params:xml:ns:carddav'>"
                                "<d:response><d:href>/b/1.vcf</d:href><d:propstat><d:prop><d:getetag>\"e&amp;1\""
                                "</d:getetag><c:address-data>BEGIN:VCARD&#13;\nFN:王&#13;\nEND:VCARD&#13;\n"
                                "</c:address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                                "</d:response><d:sync-token>t-2</d:sync-token></d:multistatus>";
        QList<DavResponse> each;
        // With a callback each response is moved out as it is completed, and the list gathers them
        // for the checks.
        MultistatusReader reader([&](DavResponse&& r) { each.append(std::move(r)); });
        // Three bytes at a time: &amp; and &#13; are five bytes long, so each is bound to be split
        // over pieces. The last piece may be shorter, as mid() stops at the end.
        for (qsizetype i = 0; i < body.size(); i += 3)
            reader.feed(body.mid(i, 3));
        const std::optional<Multistatus> m = reader.finish();
        QVERIFY(m);
        QVERIFY(m->responses.isEmpty()); // handed over, not kept
        QCOMPARE(each.size(), 1);
        QCOMPARE(each[0].etag, QStringLiteral("\"e&1\""));
        QCOMPARE(each[0].vcard, QByteArray("BEGIN:VCARD\r\nFN:王\r\nEND:VCARD\r\n"));
        QCOMPARE(m->syncToken, QStringLiteral("t-2"));
    }

    // A display name of 200 MB and a card of 17 MB: cut and left out as they arrive, memory stays low.
    void hugeTextsBounded()
    {
        MultistatusReader reader;
        // Taken before the first feed, so the growth measured at the end covers the whole answer.
        const long before = peakKb();
        reader.feed("<multistatus xmlns='DAV:' xmlns:c='urn:ietf:params:xml:ns:carddav'><response><href>/b/</href>"
                    "<propstat><prop><displayname>");
        feedFiller(reader, 200 * 1024 * 1024);
        reader.feed("</displayname></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
                    "<response><href>/b/big.vcf</href><propstat><prop><c:address-data>");
        // One megabyte past the limit, so the card is surely too large.
        feedFiller(reader, VCardLimit + 1024 * 1024);
        reader.feed("</c:address-data><getetag>\"1\"</getetag></prop><status>HTTP/1.1 200 OK</status></propstat>"
                    "</response><response><href>/b/ok.vcf</href><propstat><prop><getetag>\"2\"</getetag></prop>"
                    "<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>");
        const std::optional<Multistatus> m = reader.finish();
        QVERIFY(m);
        QCOMPARE(m->responses.size(), 3);
        // A display name that is too long is cut to the limit and kept.
        QCOMPARE(m->responses[0].displayName.size(), TextLimit);
        // A card is not cut, since part of a vCard would be no card: it is dropped whole and
        // flagged. The ETag after it and the next response must still be read.
        QVERIFY(m->responses[1].vcardTooLarge);
        QVERIFY(m->responses[1].vcard.isEmpty());
        QCOMPARE(m->responses[1].etag, QStringLiteral("\"1\""));
        QCOMPARE(m->responses[2].etag, QStringLiteral("\"2\""));
        // The bound is 100 MB, half of the display name sent, so a reader that held the whole name
        // before cutting it would fail.
        QVERIFY2(peakKb() - before < 100 * 1024, QByteArray::number(qlonglong(peakKb() - before)).constData());
    }

    // Each body fails for a reason of its own: a different root element, no XML at all, elements
    // never closed, the right name in a wrong namespace, and well-formed XML whose response names
    // no resource.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("html") << QByteArray("<html><body>oops</body></html>");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut off") << QByteArray("<multistatus xmlns='DAV:'><response><href>/a</href>");
        QTest::newRow("other namespace") << QByteArray("<multistatus xmlns='urn:x'/>");
        QTest::newRow("response without href")
            << QByteArray("<multistatus xmlns='DAV:'><response><status>HTTP/1.1 200 OK</status></response>"
                          "</multistatus>");
    }
    void refused()
    {
        QFETCH(QByteArray, body);
        // Refusal is an empty optional, which differs from a valid answer that lists no responses.
        QVERIFY(!ParseMultistatus(body));
    }
};

// Needs no display, as only a core application is made. The moc file is included below because the
// Q_OBJECT class is declared in this source and not in a header.
QTEST_GUILESS_MAIN(TestDavXml)
#include "tst_davxml.moc"
