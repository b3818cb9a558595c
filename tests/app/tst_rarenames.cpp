// A name with characters GBK lacks (䶮, 𠮷, an emoji) typed in the editor, saved, sent as a card
// message, read by a standard mail reader and by our receiving side, stored, and shown by the
// viewer: every character survives every step. A character beyond the BMP (𠀀) is drawn with a
// real glyph on screen and in the exported PDF (read back by pdffonts).
#include "app/formobn.h"
#include "cardbox/cardlist.h"
#include "cardfile/linefile.h"
#include "cardmail/cardmessage.h"
#include "cardmail/retrievedmessage.h"
#include "cardrecord/gbk.h"
#include "exchange/receivedcards.h"
#include "tests/support/pythonreader.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/testhome.h"
#include "uikit/skin.h"
#include "viewer/formmain.h"

#include <QGlyphRun>
#include <QLineEdit>
#include <QProcess>
#include <QRawFont>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>

class TestRareNames : public QObject {
    Q_OBJECT
private slots:
    void everyStepKeepsTheName();
    void beyondTheBmpIsDrawn();
};

namespace {
// The output of a poppler tool on the file.
QString Poppler(const QString& tool, const QStringList& arguments)
{
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QStringLiteral("<%1 failed>").arg(tool);
    return QString::fromUtf8(process.readAllStandardOutput());
}
} // namespace

void TestRareNames::beyondTheBmpIsDrawn()
{
    const QString name = QStringLiteral("𠀀明");
    TestHome home;
    ScriptedDialogs dialogs;
    Skin::apply(*qApp); // as the programs start
    TFormObn form;
    auto* edit = form.findChild<QLineEdit*>(QStringLiteral("cardedName"));
    edit->setText(name);
    // On screen: every character of the name has a glyph of a font that holds it, none the
    // missing-glyph box (glyph 0).
    QTextLayout layout(name, edit->font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    int glyphs = 0;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        families << run.rawFont().familyName();
        for (const quint32 index : run.glyphIndexes()) {
            QVERIFY2(index != 0, qPrintable(run.rawFont().familyName()));
            ++glyphs;
        }
    }
    QCOMPARE(glyphs, 2);
    QVERIFY2(families.join(u',').contains(QStringLiteral("HanaMin")), qPrintable(families.join(u',')));

    // In the PDF: the glyph comes from the font that holds it (embedded), not as the missing-glyph
    // box of the CJK family. Qt's PDF writer maps no glyph beyond the BMP back to its character,
    // so pdftotext reads the rest of the name only.
    const QString pdf = home.filePath(QStringLiteral("rare.pdf"));
    dialogs.queueFileName(pdf);
    form.bnExportPdfClick();
    QCOMPARE(dialogs.errors(), QStringList());
    const QString fonts = Poppler(QStringLiteral("pdffonts"), {pdf});
    QVERIFY2(fonts.contains(QStringLiteral("HanaMin")), qPrintable(fonts));
    const QString text = Poppler(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY2(text.contains(QStringLiteral("明")), qPrintable(text));
}

void TestRareNames::everyStepKeepsTheName()
{
    const QString name = QStringLiteral("刘䶮𠮷😀");
    const QString company = QStringLiteral("堃喆科技");
    TestHome home;
    ScriptedDialogs dialogs;
    TFormObn form;
    form.findChild<QLineEdit*>(QStringLiteral("cardedName"))->setText(name);
    form.findChild<QLineEdit*>(QStringLiteral("cardedCompany"))->setText(company);
    const QString file = home.filePath(QStringLiteral("rare.obn"));
    dialogs.queueFileName(file);
    form.bnSaveCardClick();
    QCOMPARE(dialogs.errors(), QStringList());

    // The card message as the send page makes it, from the saved file.
    const CardMessage message =
        BuildCardMessage(ReadLinesFromFile(file), form.document().card().Identification.FormattedName,
                         Gbk::fromUnicode(name) + " <rare@velmora.test>", "to@velmora.test", 2);
    const QByteArray text = cardMessageText(message, QDateTime::currentDateTime());
    for (const QByteArray& line : text.left(text.indexOf("\r\n\r\n")).split('\n'))
        QVERIFY2(line.trimmed().size() <= 78, line.constData());

    // Python's standard reader shows the subject and the sender's name exactly.
    const QByteArray read = RunPython(QStringLiteral("import sys, email, email.policy\n"
                                                     "m = email.message_from_bytes(sys.stdin.buffer.read(), "
                                                     "policy=email.policy.default)\n"
                                                     "print(str(m['Subject']))\n"
                                                     "print(m['From'].addresses[0].display_name)\n"
                                                     "print(len(m.defects))"),
                                      text);
    QCOMPARE(QString::fromUtf8(read).split(u'\n').mid(0, 3), (QStringList{name, name, QStringLiteral("0")}));

    // Received, stored and shown by the viewer.
    const RetrievedMessage received = ParseRetrievedMessage(text);
    QCOMPARE(Gbk::toUnicode(received.subject), name);
    const CardList::Stored stored = ReceivedCards::StoreCardMessage(CardList::CardDirectory(), received);
    QCOMPARE(QFileInfo(stored.path).fileName(), name + QStringLiteral(".obn"));
    TFormmain viewer({stored.path}, QStringLiteral("/usr/bin/true"));
    QSignalSpy started(&viewer, &TFormmain::started);
    viewer.show();
    QVERIFY(started.count() > 0 || started.wait(5000));
    QCOMPARE(viewer.findChild<QLineEdit*>(QStringLiteral("cardedFamilyName"))->text(), name);
    QCOMPARE(viewer.findChild<QLineEdit*>(QStringLiteral("cardedCompany"))->text(), company);
}

QTEST_MAIN(TestRareNames)
#include "tst_rarenames.moc"
