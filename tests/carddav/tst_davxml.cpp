/*
 * Feeds literal WebDAV multistatus bodies to ParseMultistatus and compares the returned structure
 * field by field. Two tests take bodies that must parse, one with DAV: as the default namespace
 * and one with prefixes; the data-driven test takes bodies that must give an empty optional. The
 * tests share no state and can run in any order.
 */
#include "carddav/davxml.h"

#include <QTest>

// Multistatus answers as servers write them, and the ones that must be refused.
class TestDavXml : public QObject {
    Q_OBJECT
private slots:
    void cardsAndEtags()
    {
        // The &#13; references matter: an XML parser turns a literal CR LF into a bare LF, so only
        // a character reference brings the CR through to the vCard bytes compared below.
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
        // QVERIFY leaves the test on failure, which keeps the dereferences below from touching an
        // empty optional.
        QVERIFY(m);
        QCOMPARE(m->responses.size(), 3);
        const DavResponse& book = m->responses[0];
        QVERIFY(book.isAddressBook);
        QCOMPARE(book.displayName, QStringLiteral("Velmora"));
        QCOMPARE(book.supportedReports, (QStringList{"sync-collection", "addressbook-multiget"}));
        QVERIFY(book.etag.isEmpty()); // the 404 propstat gives nothing
        // The href stays percent-encoded, and the etag below keeps its quotes as part of the
        // value.
        QCOMPARE(m->responses[1].href, QStringLiteral("/alice/book/a%20b.vcf"));
        QCOMPARE(m->responses[1].etag, QStringLiteral("\"e1\""));
        QCOMPARE(m->responses[1].vcard, QByteArray("BEGIN:VCARD\r\nUID:x\r\nEND:VCARD\r\n"));
        // This status stands directly in the response, without a propstat around it.
        QCOMPARE(m->responses[2].status, 404);
        QCOMPARE(m->syncToken, QStringLiteral("http://radicale.org/ns/sync/abc"));
    }

    void discoveryProperties()
    {
        // Prefixes replace the default namespace here. The response's own href is "/" while the
        // nested ones are "/alice/", so mixing them up would show.
        const QByteArray body = "<d:multistatus xmlns:d='DAV:' xmlns:c='urn:ietf:params:xml:ns:carddav'><d:response>"
                                "<d:href>/</d:href><d:propstat><d:prop><d:current-user-principal><d:href>/alice/"
                                "</d:href></d:current-user-principal><c:addressbook-home-set><d:href>/alice/"
                                "</d:href></c:addressbook-home-set></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
                                "</d:propstat></d:response></d:multistatus>";
        const std::optional<Multistatus> m = ParseMultistatus(body);
        QVERIFY(m);
        QCOMPARE(m->responses.value(0).principal, QStringLiteral("/alice/"));
        QCOMPARE(m->responses.value(0).addressBookHome, QStringLiteral("/alice/"));
        QVERIFY(!m->responses.value(0).isAddressBook);
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("html") << QByteArray("<html><body>oops</body></html>");
        QTest::newRow("empty") << QByteArray();
        // A complete href precedes the cut, so a parser that returned what it had read so far
        // would fail this row.
        QTest::newRow("cut off") << QByteArray("<multistatus xmlns='DAV:'><response><href>/a</href>");
        // The local name is right; only the namespace differs.
        QTest::newRow("other namespace") << QByteArray("<multistatus xmlns='urn:x'/>");
        QTest::newRow("response without href")
            << QByteArray("<multistatus xmlns='DAV:'><response><status>HTTP/1.1 200 OK</status></response>"
                          "</multistatus>");
    }
    void refused()
    {
        QFETCH(QByteArray, body);
        QVERIFY(!ParseMultistatus(body));
    }
};

QTEST_GUILESS_MAIN(TestDavXml)
#include "tst_davxml.moc"
