// The viewer started on card files as the main program saves them, on damaged and missing files
// and without a file; the association and the working files are kept in private folders.
#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardrecord/gbk.h"
#include "tests/support/gbktext.h"
#include "tests/support/scripteddialogs.h"
#include "viewer/formmain.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <algorithm>

namespace {

// A card with a different value in every field the viewer shows.
TmsVCard SampleCard()
{
    // FormattedName and Name.FamilyName differ on purpose: the field cardedFamilyName is expected
    // to show the full 张三, not 张, so a viewer that reads the wrong one of the two fails the
    // comparison.
    TmsVCard card;
    card.Identification.FormattedName = gbk("张三");
    card.Identification.Name.FamilyName = gbk("张");
    card.Identification.Name.AdditionalNames = gbk("先生");
    card.TelecomInfo.Email1.Address = "zhang@home.example";
    // The five numbers differ in their last digit, so a swapped pair shows up: 1 is expected in
    // cardedMp, 2 in cardedTelphone, 3 in cardedHomeFax, 4 in cardedOperationPhone and 5 in
    // cardedOperationFax.
    card.TelecomInfo.Phone1.Number = "13800000001";
    card.TelecomInfo.Phone2.Number = "010-00000002";
    card.TelecomInfo.Phone3.Number = "010-00000003";
    card.TelecomInfo.Phone4.Number = "010-00000004";
    card.TelecomInfo.Phone5.Number = "010-00000005";
    card.TelecomInfo.Email2.Address = "zhang@work.example";
    card.ExplanatoryInfo.URL1 = "http://zhang.example";
    card.ExplanatoryInfo.URL2 = "https://work.example";
    card.BusinessInfo.Company.Name = gbk("维莫拉公司");
    card.BusinessInfo.Company.AUnit = gbk("研发部");
    card.BusinessInfo.Title = gbk("工程师");
    card.DeliveryInfo.Address1.Locality = gbk("上海"); // the home address comes first in card text
    // The company address is expected as these four parts joined without separators, from country
    // down to street: 中国, 北京, 海淀区 and 中关村1号 give 中国北京海淀区中关村1号.
    card.DeliveryInfo.Address2.Country = gbk("中国");
    card.DeliveryInfo.Address2.Region = gbk("北京");
    card.DeliveryInfo.Address2.Locality = gbk("海淀区");
    card.DeliveryInfo.Address2.ExtendedAddress = gbk("中关村1号");
    card.Identification.PersonComment = {gbk("热爱旅游"), gbk("喜欢音乐")};
    card.ExplanatoryInfo.Comment = {gbk("十年销售经验")};
    return card;
}

// Keys are the object names of the viewer's line edits. The tests compare the whole map with what
// fields() collects, so a renamed, added or removed line edit fails them until this table follows.
const QMap<QString, QString> SampleFields{
    {"cardedFamilyName", "张三"},
    {"cardedHonorname", "先生"},
    {"cardedPersonEmail", "zhang@home.example"},
    {"cardedMp", "13800000001"},
    {"cardedTelphone", "010-00000002"},
    {"cardedHomeFax", "010-00000003"},
    {"cardedParnelWeb", "http://zhang.example"},
    {"cardedCompany", "维莫拉公司"},
    {"cardedCompanyAddress", "中国北京海淀区中关村1号"},
    {"cardedHomeAddress", "上海"},
    {"cardedDept", "研发部"},
    {"cardedDuty", "工程师"},
    {"cardedOperationPhone", "010-00000004"},
    {"cardedOperationFax", "010-00000005"},
    {"cardedCompanyEmail", "zhang@work.example"},
    {"cardedCompanyweb", "https://work.example"},
};

// A file that cannot be opened gives the same empty array as an empty file, so a caller that must
// tell the two apart needs a check of its own.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Records what the web buttons hand to the desktop.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls the handler by its name as a string, "open", so this has to stay a
    // slot with that name and a single QUrl parameter.
    void open(const QUrl& url) { opened.append(url); }
};

} // namespace

// One object runs all tests, so m_root and the environment set in initTestCase last for the whole
// run, and files left by one test are still there for the next. Only m_dialogs is renewed for each
// test.
class TestViewer : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_root;
    // Handed to the viewer as its own program path and expected again in the Exec line of the
    // desktop entry; no program is put there by these tests.
    QString m_program;
    std::unique_ptr<ScriptedDialogs> m_dialogs;

    QString tempDir() const { return m_root.filePath(QStringLiteral("tmp")); }

    // A card file written the way Save writes one: card text, then turned into card file form.
    QString writeCardFile(const QString& name, const TmsVCard& card, QByteArray* cardText = nullptr)
    {
        const QString path = m_root.filePath(name);
        card.SaveToFile(path);
        // The text has to be read at this point, because the next step turns the same file into
        // card file form in place.
        if (cardText) {
            *cardText = ReadAll(path);
        }
        CardTextToCardFile(path);
        return path;
    }

    // Builds and shows a viewer and returns once it has signalled started. After ten seconds
    // without the signal it only warns and still returns the viewer, so the failure then shows in
    // the caller's comparisons.
    std::unique_ptr<TFormmain> start(const QStringList& arguments)
    {
        auto viewer = std::make_unique<TFormmain>(arguments, m_program);
        // The spy is connected before show() so that the signal cannot be missed. wait() reacts
        // only to a signal that arrives while it runs, so this relies on started coming from the
        // event loop and not from within show().
        QSignalSpy started(viewer.get(), &TFormmain::started);
        viewer->show();
        if (!started.wait(10000)) {
            qWarning("the viewer did not start");
        }
        return viewer;
    }

    static QMap<QString, QString> fields(const TFormmain& viewer)
    {
        QMap<QString, QString> shown;
        // findChildren searches the whole widget tree, so line edits inside nested containers are
        // collected too.
        for (const QLineEdit* edit : viewer.findChildren<QLineEdit*>()) {
            shown.insert(edit->objectName(), edit->text());
        }
        return shown;
    }

    static QMap<QString, QString> emptyFields()
    {
        QMap<QString, QString> empty;
        for (auto it = SampleFields.begin(); it != SampleFields.end(); ++it) {
            empty.insert(it.key(), QString());
        }
        empty["cardedParnelWeb"] = empty["cardedCompanyweb"] = QStringLiteral("http://");
        return empty;
    }

    // The directory lists names in sorted order, so two results can be compared directly to see
    // whether the same working files exist.
    QStringList workingFiles() const { return QDir(tempDir()).entryList({QStringLiteral("temp1-*.obn")}, QDir::Files); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QDir().mkpath(tempDir());
        // Qt takes its temporary folder from TMPDIR on Unix, so this must be set before the first
        // viewer starts; otherwise workingFiles() would look in a folder the viewers do not use.
        qputenv("TMPDIR", tempDir().toUtf8());
        qputenv("XDG_DATA_HOME", m_root.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", m_root.filePath(QStringLiteral("config")).toUtf8());
        m_program = m_root.filePath(QStringLiteral("bin/ViewOrvex"));
    }

    // Qt Test runs this before each test function and also before each data row, so errors and
    // notes are counted from a new object every time.
    void init() { m_dialogs = std::make_unique<ScriptedDialogs>(); }

    void cleanup()
    {
        // The scripted dialogs go first, before the wait below, which runs the event loop for up
        // to twenty seconds.
        m_dialogs.reset();
        // The desktop cache tools that the registration starts end before the next test.
        QTRY_VERIFY_WITH_TIMEOUT(qApp->findChildren<QProcess*>().isEmpty(), 20000);
    }

    void showsASavedCard()
    {
        QByteArray cardText;
        const QString path = writeCardFile(QStringLiteral("saved.obn"), SampleCard(), &cardText);
        auto viewer = start({path, QStringLiteral("ignored second argument")});
        QCOMPARE(m_dialogs->errors(), QStringList());
        QCOMPARE(fields(*viewer), SampleFields);
        // The notes, each with its lines, under the fields.
        QCOMPARE(viewer->findChild<QPlainTextEdit*>(QStringLiteral("moNotes"))->toPlainText(),
                 QStringLiteral("个人备注：\n热爱旅游\n喜欢音乐\n\n阅历：\n十年销售经验"));
        // The working file holds the decoded card text without the marker line, and the viewer
        // registered itself.
        QCOMPARE(ReadAll(viewer->workingFilePath()), cardText.mid(cardText.indexOf("\r\n") + 2));
        // The entry must name the program by its absolute path; %f is the desktop entry
        // placeholder for a single file, which the desktop replaces with the file opened.
        QVERIFY(ReadAll(m_root.filePath(QStringLiteral("data/applications/velmora-doc.desktop")))
                    .contains(QByteArray("Exec=" + QDir(m_root.path()).absolutePath().toUtf8() + "/bin/ViewOrvex %f")));
    }

    // A file without a body shows an empty card; a damaged body is said with its line, and nothing of
    // the file is shown, not even the fields before the damage.
    void damagedFileShowsOnlyTheError_data()
    {
        QTest::addColumn<QByteArrayList>("lines");
        QTest::addColumn<int>("damagedLine"); // 0: none

        const QByteArrayList whole = ReadLinesFromFile(writeCardFile(QStringLiteral("whole.obn"), SampleCard()));
        // Base64 turns the three bytes of TEL into the four characters VEVM. A card file line is
        // encoded, so the search compares encoded beginnings, here the first three characters.
        const auto isTel = [](const QByteArray& line) { return line.startsWith(QByteArray("TEL").toBase64().left(3)); };
        const qsizetype tel = std::find_if(whole.cbegin(), whole.cend(), isTel) - whole.cbegin();
        // At least three lines must stand before the damaged one, so that there is earlier content
        // the viewer could wrongly show.
        QVERIFY(tel > 2);
        QByteArrayList uneven = whole;
        // Five characters cannot be whole base64, which comes in groups of four.
        uneven[tel] = "VEVMx";
        QByteArrayList foreign = whole;
        // Four characters replace four, so the length of the line stays valid and the asterisk is
        // the only thing wrong with it.
        foreign[tel].replace(0, 4, "V*VM");
        QByteArrayList padded = whole;
        // Eight characters, all of them allowed in base64, but the padding ends the first group
        // while another group follows; padding may stand only at the end.
        padded[tel] = "VE==VEVM";
        QTest::newRow("empty file") << QByteArrayList() << 0;
        QTest::newRow("marker only") << QByteArrayList{CardMarker} << 0;
        QTest::newRow("line of uneven length") << uneven << int(tel + 1);
        QTest::newRow("byte outside the alphabet") << foreign << int(tel + 1);
        QTest::newRow("padding inside the line") << padded << int(tel + 1);
    }

    void damagedFileShowsOnlyTheError()
    {
        QFETCH(QByteArrayList, lines);
        QFETCH(int, damagedLine);
        const QString path = m_root.filePath(QStringLiteral("case.obn"));
        WriteLinesToFile(path, lines);
        auto viewer = start({path});
        const QStringList said = damagedLine ? QStringList{DamagedCardFileText(path, damagedLine)} : QStringList();
        QCOMPARE(m_dialogs->errors(), said);
        // The comparison above builds its expected text with the program's own function, so the
        // wording, path and line number are checked here against a literal as well.
        if (damagedLine)
            QVERIFY2(said.first().startsWith(
                         QStringLiteral("“%1”已损坏：第 %2 行不是有效的编码").arg(path).arg(damagedLine)),
                     qPrintable(said.first()));
        QMap<QString, QString> want = emptyFields();
        if (!damagedLine)
            want["cardedParnelWeb"] = want["cardedCompanyweb"] = QString();
        QCOMPARE(fields(*viewer), want);
    }

    // A standard vCard given on the command line is shown like a card file.
    void showsAVCard()
    {
        const QString path = m_root.filePath(QStringLiteral("wang.vcf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E7=8E=8B=E4=BC=9F\r\n"
                   "ORG:Kunzhe\r\nEND:VCARD\r\n");
        // Closing writes the buffered bytes to disk before the viewer reads the file.
        file.close();
        auto viewer = start({path});
        QCOMPARE(m_dialogs->errors(), QStringList());
        QCOMPARE(fields(*viewer).value(QStringLiteral("cardedFamilyName")), QStringLiteral("王伟"));
        QCOMPARE(fields(*viewer).value(QStringLiteral("cardedCompany")), QStringLiteral("Kunzhe"));
    }

    // A .vcf of several contacts lists them all; each can be shown; 加入名片夹 stores every one in the
    // collection with what it holds beyond the card kept beside it; the window grows with its fields.
    void listsEveryContactAndAddsThem()
    {
        const QString path = m_root.filePath(QStringLiteral("three.vcf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:王伟\r\nN:王;伟;;;\r\nBDAY:1990-01-01\r\nEND:VCARD\r\n"
                   "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:李娜\r\nN:李;娜;;;\r\nORG:甲公司\r\nEND:VCARD\r\n"
                   "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:张三\r\nN:张;三;;;\r\nEND:VCARD\r\n");
        file.close();
        const QString home = m_root.filePath(QStringLiteral("home-three"));
        QVERIFY(QDir().mkpath(home));
        // Has to be set before the viewer stores anything, since the checks below look for the
        // collection under this folder. It is unset at the end so that later tests do not inherit
        // it.
        qputenv("VELMORA_HOME", home.toUtf8());
        auto viewer = start({path});
        QCOMPARE(m_dialogs->errors(), QStringList());
        auto* contacts = viewer->findChild<QComboBox*>(QStringLiteral("cbContacts"));
        QVERIFY(contacts && contacts->isEnabled());
        QCOMPARE(contacts->count(), 3);
        // Entries are numbered from 1 while the index starts at 0, so index 1 reads 2/3.
        QCOMPARE(contacts->itemText(1), QStringLiteral("2/3 李娜"));
        QCOMPARE(fields(*viewer).value(QStringLiteral("cardedFamilyName")), QStringLiteral("王伟"));
        contacts->setCurrentIndex(1);
        // QComboBox emits activated only when a user picks an entry, not for setCurrentIndex, so
        // the test emits it itself.
        emit contacts->activated(1);
        QCOMPARE(fields(*viewer).value(QStringLiteral("cardedFamilyName")), QStringLiteral("李娜"));
        QCOMPARE(fields(*viewer).value(QStringLiteral("cardedCompany")), QStringLiteral("甲公司"));

        // The second contact is on display at this point; three stored cards show that the button
        // takes the whole list and not just the contact shown.
        viewer->findChild<QPushButton*>(QStringLiteral("btnAddToCardBox"))->click();
        QCOMPARE(m_dialogs->errors(), QStringList());
        QCOMPARE(m_dialogs->notes(), QStringList{QStringLiteral("已加入名片夹：3 张，0 张已在名片夹中")});
        const QString cardDir = home + QStringLiteral("/card/");
        QCOMPARE(QDir(cardDir).entryList({QStringLiteral("*.obn")}, QDir::Files).size(), 3);
        // The birthday is in the first contact of the file and must survive in the kept copy
        // beside the collection.
        QVERIFY(ReadAll(home + QStringLiteral("/card.kept/王伟.obn.contact")).contains("BDAY:1990-01-01"));

        auto* name = viewer->findChild<QLineEdit*>(QStringLiteral("cardedFamilyName"));
        const int narrow = name->width();
        viewer->resize(viewer->width() + 300, viewer->height() + 200);
        // All 300 extra pixels of width must go to the name field, and below all 200 of height to
        // the notes, which start at 64. Both are read right after resize(), without waiting for
        // events.
        QCOMPARE(name->width(), narrow + 300);
        QCOMPARE(viewer->findChild<QPlainTextEdit*>(QStringLiteral("moNotes"))->height(), 64 + 200);
        qunsetenv("VELMORA_HOME");
    }

    void missingFileIsNamed()
    {
        // The name holds a space and Chinese characters, so the message must carry the path
        // unchanged.
        const QString path = m_root.filePath(QStringLiteral("没有 this.obn"));
        auto viewer = start({path});
        QCOMPARE(m_dialogs->errors().size(), 1);
        QVERIFY2(m_dialogs->errors().first().startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(path)),
                 qPrintable(m_dialogs->errors().first()));
        QCOMPARE(fields(*viewer), emptyFields());
    }

    void withoutArgumentShowsAnEmptyCard()
    {
        // Earlier tests may have left the entry behind; with it removed, its existence at the end
        // proves that this start wrote it.
        QFile::remove(m_root.filePath(QStringLiteral("data/applications/velmora-doc.desktop")));
        auto viewer = start({});
        QCOMPARE(m_dialogs->errors(), QStringList());
        QCOMPARE(fields(*viewer), emptyFields());
        QVERIFY(QFileInfo::exists(m_root.filePath(QStringLiteral("data/applications/velmora-doc.desktop"))));
        QCOMPARE(viewer->workingFilePath(), QString());
    }

    // A registration that fails is reported, and the card is shown all the same.
    void failedRegistrationGoesOn()
    {
        // A regular file takes the place of a folder: no directory can be created beneath it, so
        // writing the desktop entry under plain/data must fail.
        const QString plain = m_root.filePath(QStringLiteral("plain"));
        QFile file(plain);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        qputenv("XDG_DATA_HOME", (plain + QLatin1String("/data")).toUtf8());
        auto viewer = start({writeCardFile(QStringLiteral("saved.obn"), SampleCard())});
        // Restored before the checks, because a failing QCOMPARE leaves the function at once and
        // later tests would inherit the broken folder.
        qputenv("XDG_DATA_HOME", m_root.filePath(QStringLiteral("data")).toUtf8());
        QCOMPARE(m_dialogs->errors().size(), 1);
        QVERIFY(m_dialogs->errors().first().startsWith(QStringLiteral("Failed to create key ")));
        QCOMPARE(fields(*viewer), SampleFields);
    }

    // Two viewers started together each read their own card through a working file of their own,
    // and each removes its file when it closes.
    void viewersKeepTheirWorkingFilesApart()
    {
        TmsVCard other = SampleCard();
        other.Identification.FormattedName = gbk("李四");
        const QStringList before = workingFiles();
        // start() is not used here because it waits for one viewer before returning; both windows
        // must be shown first so that their loading can overlap.
        auto first = std::make_unique<TFormmain>(QStringList{writeCardFile("a.obn", SampleCard())}, m_program);
        auto second = std::make_unique<TFormmain>(QStringList{writeCardFile("b.obn", other)}, m_program);
        QSignalSpy firstStarted(first.get(), &TFormmain::started);
        QSignalSpy secondStarted(second.get(), &TFormmain::started);
        first->show();
        second->show();
        // Either viewer may signal while the other is being waited for. The count is looked at
        // first, since wait() would not return true for a signal that has already arrived.
        QVERIFY(firstStarted.count() == 1 || firstStarted.wait(10000));
        QVERIFY(secondStarted.count() == 1 || secondStarted.wait(10000));

        QVERIFY(first->workingFilePath() != second->workingFilePath());
        QCOMPARE(workingFiles().size(), before.size() + 2);
        QCOMPARE(fields(*first)["cardedFamilyName"], QStringLiteral("张三"));
        QCOMPARE(fields(*second)["cardedFamilyName"], QStringLiteral("李四"));

        const QString firstPath = first->workingFilePath();
        // This button closes the window. The file must be gone while the viewer object still
        // exists, whereas the second viewer below is destroyed without a click and must clean up
        // as well.
        QTest::mouseClick(first->findChild<QPushButton*>(QStringLiteral("btn1")), Qt::LeftButton);
        QVERIFY(!first->isVisible());
        QVERIFY(!QFileInfo::exists(firstPath));
        second.reset();
        QCOMPARE(workingFiles(), before);
    }

    void webButtonsOpenWebAddressesOnly_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("opens");
        QTest::newRow("personal http") << "btn2"
                                       << "cardedParnelWeb"
                                       << "http://zhang.example/" << true;
        QTest::newRow("company https") << "btn3"
                                       << "cardedCompanyweb"
                                       << "https://work.example/" << true;
        QTest::newRow("local program") << "btn2"
                                       << "cardedParnelWeb"
                                       << "/usr/bin/xterm" << false;
        QTest::newRow("file scheme") << "btn3"
                                     << "cardedCompanyweb"
                                     << "file:///etc/passwd" << false;
        QTest::newRow("empty") << "btn3"
                               << "cardedCompanyweb"
                               << "" << false;
    }

    void webButtonsOpenWebAddressesOnly()
    {
        QFETCH(QString, button);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(bool, opens);
        UrlRecorder recorder;
        // The file scheme is caught too, so a local address that is wrongly opened lands in the
        // recorder instead of starting something on the desktop.
        for (const char* scheme : {"http", "https", "file"}) {
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &recorder, "open");
        }
        auto viewer = start({});
        viewer->findChild<QLineEdit*>(field)->setText(text);
        QTest::mouseClick(viewer->findChild<QPushButton*>(button), Qt::LeftButton);
        // The handlers are removed before the comparison, which may leave the function early:
        // recorder is a local object and must not stay registered after it is gone.
        for (const char* scheme : {"http", "https", "file"}) {
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        }
        // Compares the full list, so an address opened twice fails just like one that should not
        // open at all.
        QCOMPARE(recorder.opened, opens ? QList<QUrl>{QUrl(text)} : QList<QUrl>());
    }
};

// Supplies main() with the application object that widgets need. The moc include after it is
// required because classes with Q_OBJECT are defined in this source file.
QTEST_MAIN(TestViewer)
#include "tst_viewer.moc"
