// A name with characters GBK lacks (䶮, 𠮷, an emoji) typed in the editor, saved, sent as a card
// message, read by a standard mail reader and by our receiving side, stored, and shown by the
// viewer: every character survives every step.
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
#include "viewer/formmain.h"

#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

class TestRareNames : public QObject {
    Q_OBJECT
private slots:
    void everyStepKeepsTheName();
};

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
