// Line files, the card file form and its conversions, and the path helpers.
#include "cardfile/base64.h"
#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardfile/paths.h"
#include "cardrecord/error.h"
#include "cardrecord/textlines.h"
#include "tests/support/testcards.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

namespace {

// VELMORA_TEST_DATA has to expand to a string literal, because it is joined to the file name at
// compile time. The first two files hold one card as plain text and in card file form, and the
// tests convert each into the other and compare bytes.
const QString ExampleText = QStringLiteral(VELMORA_TEST_DATA "/example.txt");
const QString ExampleFile = QStringLiteral(VELMORA_TEST_DATA "/example.obn");
const QString DamagedFile = QStringLiteral(VELMORA_TEST_DATA "/damaged.obn");

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as "<missing>", not as empty bytes, so a comparison with
    // an empty QByteArray also proves that the file exists.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // WriteOnly truncates what was there, and without QIODevice::Text the line endings reach the
    // disk unchanged. Buffered bytes are flushed when the QFile is destroyed on return, before the
    // caller reads the path.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Runs the action and hands back the text of a VelmoraError. An empty string means that nothing
// was thrown; exceptions of other types pass through and are not turned into text.
QString ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const VelmoraError& e) {
        return e.text();
    }
    return QString();
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot named X_data first to fill the rows for
// X. Column names given to addColumn must match the names in QFETCH and QTEST exactly, as they are
// looked up at run time.
class TestCardForm : public QObject {
    Q_OBJECT
private slots:
    void splitLines_data();
    void splitLines();
    void joinLines();
    void cardLineTransforms_data();
    void cardLineTransforms();
    void decodeCardLinesFailsWhole();
    void damagedCardFileNamesItsLine_data();
    void damagedCardFileNamesItsLine();
    void textToCardFile_data();
    void textToCardFile();
    void textToCardFileTwiceEncodesTwice();
    void cardFileToText();
    void cardFileToTextErrorsKeepTarget_data();
    void cardFileToTextErrorsKeepTarget();
    void emptyCardFileGivesEmptyText();
    void writeLinesKeepsOldFileOnFailure();
    void createEmptyFile();
    void directories();
};

void TestCardForm::splitLines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::newRow("empty") << QByteArray() << QByteArrayList();
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QByteArrayList{"a", "b"};
    QTest::newRow("LF") << QByteArray("a\nb\n") << QByteArrayList{"a", "b"};
    QTest::newRow("CR") << QByteArray("a\rb\r") << QByteArrayList{"a", "b"};
    QTest::newRow("mixed") << QByteArray("a\r\nb\nc\rd") << QByteArrayList{"a", "b", "c", "d"};
    QTest::newRow("last line without ending") << QByteArray("a\r\nb") << QByteArrayList{"a", "b"};
    // CR LF ends "a", the next CR LF and the lone LF each end an empty line, and "b" is the rest.
    QTest::newRow("empty lines inside") << QByteArray("a\r\n\r\n\nb") << QByteArrayList{"a", "", "", "b"};
    // Only CR followed by LF counts as a pair. Here LF ends "a" and CR then ends an empty line.
    QTest::newRow("LF CR is two endings") << QByteArray("a\n\rb") << QByteArrayList{"a", "", "b"};
    // One ending gives one empty line, while the empty text of the first row gives no line at all.
    QTest::newRow("only an ending") << QByteArray("\r\n") << QByteArrayList{""};
    // The length 9 is needed: without it QByteArray would stop at the zero byte, and the row would
    // no longer contain the bytes that must be ignored.
    QTest::newRow("zero byte ends the text") << QByteArray("a\r\nb\0c\r\nd", 9) << QByteArrayList{"a", "b"};
    QTest::newRow("GBK bytes kept") << QByteArray("\xCD\xF5\r\n\x80\xFE") << QByteArrayList{"\xCD\xF5", "\x80\xFE"};
}

void TestCardForm::splitLines()
{
    QFETCH(QByteArray, text);
    QTEST(SplitLines(text), "lines");

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lines.txt"));
    // The same bytes now go through a file, so reading from disk must split exactly as SplitLines
    // does in memory.
    QVERIFY(WriteAll(path, text));
    QTEST(ReadLinesFromFile(path), "lines");
}

void TestCardForm::joinLines()
{
    QCOMPARE(JoinLines({}), QByteArray());
    // Every line gets CR LF, the last one too, so three lines give three endings.
    QCOMPARE(JoinLines({"a", "", "b"}), QByteArray("a\r\n\r\nb\r\n"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lines.txt"));
    QVERIFY(WriteAll(path, "old contents"));
    // An empty list still replaces the file, leaving it with zero bytes instead of its old
    // contents.
    WriteLinesToFile(path, {});
    QCOMPARE(ReadAll(path), QByteArray());
}

void TestCardForm::cardLineTransforms_data()
{
    QTest::addColumn<QByteArrayList>("text");
    QTest::addColumn<QByteArrayList>("form");
    QTest::newRow("no lines") << QByteArrayList() << QByteArrayList();
    QTest::newRow("marker only") << QByteArrayList{"QuorinVelmora"} << QByteArrayList{"QuorinVelmora"};
    // The first line is the marker's place and passes through unchecked, whatever it holds. The
    // same four bytes on the second line become the eight characters Rk46eA==.
    QTest::newRow("first line never encoded") << QByteArrayList{"FN:x", "FN:x"} << QByteArrayList{"FN:x", "Rk46eA=="};
    QTest::newRow("empty line stays empty")
        << QByteArrayList{"QuorinVelmora", "", "a"} << QByteArrayList{"QuorinVelmora", "", "YQ=="};
    QTest::newRow("example") << SplitLines(ReadAll(ExampleText)) << SplitLines(ReadAll(ExampleFile));
}

void TestCardForm::cardLineTransforms()
{
    QFETCH(QByteArrayList, text);
    QFETCH(QByteArrayList, form);
    // Each row is checked in both directions, so a row fits only if its form decodes back to
    // precisely the same lines.
    QCOMPARE(EncodeCardLines(text), form);
    QCOMPARE(DecodeCardLines(form), text);
}

void TestCardForm::decodeCardLinesFailsWhole()
{
    // The bad line is the last one, so a partial result would already hold good lines.
    QCOMPARE(ErrorOf([] {
                 // "YQ=" has three characters, not a multiple of four. The call has to throw: had
                 // it returned the lines decoded so far, ErrorOf would give an empty string and
                 // the comparison would fail.
                 DecodeCardLines({"QuorinVelmora", "YQ==", "YQ="});
             }),
             QStringLiteral("Uneven size in DecodeToStream."));
}

void TestCardForm::damagedCardFileNamesItsLine_data()
{
    QTest::addColumn<QByteArray>("body"); // the line after "FN:x"
    QTest::addColumn<bool>("damaged");
    QTest::newRow("empty line") << QByteArray() << false;
    QTest::newRow("one byte, two pads") << QByteArray("YQ==") << false;
    QTest::newRow("two bytes, one pad") << QByteArray("YWI=") << false;
    QTest::newRow("three bytes, + and /") << QByteArray("+/+/") << false;
    QTest::newRow("uneven length") << QByteArray("YWJjZ") << true;
    // Four characters long, so the length is fine and only the byte "-" can cause the refusal.
    QTest::newRow("byte outside the alphabet") << QByteArray("YW-j") << true;
    // Dropping the blank would leave the valid group YWJj, so this row fails if blanks are
    // skipped.
    QTest::newRow("blank inside") << QByteArray("YW Jj") << true;
    // Eight characters pass the length rule; the fault is padding that is followed by more data.
    QTest::newRow("pad inside") << QByteArray("YQ==YWJj") << true;
    // A single character before the pads carries six bits, too few for one byte.
    QTest::newRow("three pads") << QByteArray("Y===") << true;
}

// A file with the card marker and a damaged body is refused in Chinese with the line (the marker
// being line 1); a good body reads.
void TestCardForm::damagedCardFileNamesItsLine()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, damaged);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("card.obn"));
    QVERIFY(WriteAll(path, "QuorinVelmora\r\n" + Base64::Encode("FN:x") + "\r\n" + body + "\r\n"));
    // For a damaged body ReadCardFile throws before the name is compared. For a good one the
    // comparison runs inside the lambda and the error stays empty.
    const QString error = ErrorOf([&] { QCOMPARE(ReadCardFile(path).Identification.FormattedName, QByteArray("x")); });
    QCOMPARE(error, damaged ? QStringLiteral("“%1”已损坏：第 3 行不是有效的编码（Base64），文件未能打开。").arg(path)
                            : QString());
}

void TestCardForm::textToCardFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("form");
    QTest::newRow("example") << ReadAll(ExampleText) << ReadAll(ExampleFile);
    // The replaced endings must not show in the result: the form is written with CR LF whichever
    // ending the text used.
    QTest::newRow("example with LF") << ReadAll(ExampleText).replace("\r\n", "\n") << ReadAll(ExampleFile);
    QTest::newRow("example with CR") << ReadAll(ExampleText).replace("\r\n", "\r") << ReadAll(ExampleFile);
    QTest::newRow("zero bytes") << QByteArray() << QByteArray();
    QTest::newRow("one line without ending") << QByteArray("QuorinVelmora") << QByteArray("QuorinVelmora\r\n");
    // The GBK bytes CD F5 are encoded as they are, giving zfU=, with no conversion to UTF-8 first.
    QTest::newRow("GBK line") << "QuorinVelmora\r\n" + gbk("王") << QByteArray("QuorinVelmora\r\nzfU=\r\n");
}

void TestCardForm::textToCardFile()
{
    QFETCH(QByteArray, text);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("card.obn"));
    QVERIFY(WriteAll(path, text));
    // The conversion works in place: the one path is both source and result.
    CardTextToCardFile(path);
    QTEST(ReadAll(path), "form");
}

// The conversion does not notice that a file is already in card file form. Rk46eA== is taken as
// plain text and becomes Ums0NmVBPT0=, so a saved card must be converted exactly once.
void TestCardForm::textToCardFileTwiceEncodesTwice()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("card.obn"));
    QVERIFY(WriteAll(path, "QuorinVelmora\r\nFN:x\r\n"));
    CardTextToCardFile(path);
    CardTextToCardFile(path);
    QCOMPARE(ReadAll(path), "QuorinVelmora\r\n" + Base64::Encode(Base64::Encode("FN:x")) + "\r\n");
}

void TestCardForm::cardFileToText()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("temp.obn"));
    // The target starts with unrelated bytes, so whatever the conversion failed to replace would
    // show up in the comparison.
    QVERIFY(WriteAll(target, QByteArray(2000, 'x')));
    CardFileToCardText(ExampleFile, target);
    QCOMPARE(ReadAll(target), ReadAll(ExampleText));

    // A saved card opens again as the same card.
    const QString saved = dir.filePath(QStringLiteral("saved.obn"));
    const TmsVCard card = FilledCard();
    // SaveToFile leaves plain card text, which the next call turns into the card file form in
    // place. LoadFromFile reads plain text again, hence the conversion back into target before
    // loading.
    card.SaveToFile(saved);
    CardTextToCardFile(saved);
    CardFileToCardText(saved, target);
    TmsVCard back;
    back.LoadFromFile(target);
    QVERIFY2(back == card, Dump(back).constData());
}

void TestCardForm::cardFileToTextErrorsKeepTarget_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("error");
    QTest::newRow("line of five characters") << DamagedFile << QStringLiteral("Uneven size in DecodeToStream.");
    QTest::newRow("plain card text") << ExampleText << QStringLiteral("Uneven size in DecodeToStream.");
    const QString missing = QDir::tempPath() + QStringLiteral("/velmora-no-such-dir/absent.obn");
    QTest::newRow("missing source")
        << missing
        << QStringLiteral("Cannot open file \"%1\". 文件或文件夹不存在（No such file or directory）").arg(missing);
}

void TestCardForm::cardFileToTextErrorsKeepTarget()
{
    QFETCH(QString, source);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("temp.obn"));
    QVERIFY(WriteAll(target, "previous card text\r\n"));
    QTEST(ErrorOf([&] { CardFileToCardText(source, target); }), "error");
    // The old text survives only if the source is read and decoded completely before the target is
    // touched.
    QCOMPARE(ReadAll(target), QByteArray("previous card text\r\n"));
}

// An empty card file must not leave the previous card's text behind to be read in its place.
void TestCardForm::emptyCardFileGivesEmptyText()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("empty.obn"));
    const QString target = dir.filePath(QStringLiteral("temp.obn"));
    QVERIFY(WriteAll(source, QByteArray()));
    QVERIFY(WriteAll(target, ReadAll(ExampleText)));
    CardFileToCardText(source, target);
    QCOMPARE(ReadAll(target), QByteArray());
    TmsVCard card = FilledCard();
    // The card is filled beforehand to show that loading replaces its contents: an empty text must
    // leave it equal to a new card.
    card.LoadFromFile(target);
    QVERIFY(card == TmsVCard());
}

void TestCardForm::writeLinesKeepsOldFileOnFailure()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("card.obn"));
    QVERIFY(WriteAll(path, "QuorinVelmora\r\nRk46eA==\r\n"));
    // 300 lines of 100 bytes plus CR LF make 30600 bytes, well over the limit of 8192 set below.
    const QByteArrayList lines(300, QByteArray(100, 'x'));
    QString error;
    {
        // The inner block ends the life of the limit object before the file is read back and the
        // next write is tried.
        const FileSizeLimit limit(8192);
        error = ErrorOf([&] { WriteLinesToFile(path, lines); });
    }
    QCOMPARE(error, QStringLiteral("Cannot create file \"%1\". 文件超出了允许的大小（File too large）").arg(path));
    QCOMPARE(ReadAll(path), QByteArray("QuorinVelmora\r\nRk46eA==\r\n"));

    const QString missing = dir.filePath(QStringLiteral("gone/card.obn"));
    QCOMPARE(ErrorOf([&] { WriteLinesToFile(missing, lines); }),
             QStringLiteral("Cannot create file \"%1\". 文件或文件夹不存在（No such file or directory）").arg(missing));
    // The failed writes must leave no other visible file beside the card, such as a partly written
    // one.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("card.obn")});
}

void TestCardForm::createEmptyFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("NewOrbine.obn"));
    CreateEmptyFile(path);
    QVERIFY(QFile::exists(path));
    QCOMPARE(QFile(path).size(), 0);
    QVERIFY(WriteAll(path, "some card"));
    // On an existing file the call empties it, so a caller loses the contents by naming a card
    // already there.
    CreateEmptyFile(path);
    QCOMPARE(QFile(path).size(), 0);

    const QString missing = dir.filePath(QStringLiteral("gone/NewOrbine.obn"));
    QCOMPARE(ErrorOf([&] { CreateEmptyFile(missing); }),
             QStringLiteral("Cannot create file \"%1\". 文件或文件夹不存在（No such file or directory）").arg(missing));
}

void TestCardForm::directories()
{
    // The variables belong to the whole process, so all results are collected first and compared
    // only after both are restored. A failing QCOMPARE returns at once and would otherwise leave
    // them changed for later tests.
    const QByteArray oldTmp = qgetenv("TMPDIR");
    const QByteArray oldHome = qgetenv("VELMORA_HOME");
    QTemporaryDir dir;
    qputenv("TMPDIR", dir.path().toLocal8Bit());
    const QString temp = GetTempDirectory();
    qputenv("VELMORA_HOME", dir.path().toLocal8Bit());
    const QString home = ProgramDirectory();
    // A trailing slash in the variable must not be doubled: both spellings have to give the same
    // directory.
    qputenv("VELMORA_HOME", (dir.path() + QStringLiteral("/")).toLocal8Bit());
    const QString homeWithSlash = ProgramDirectory();
    qunsetenv("VELMORA_HOME");
    const QString program = ProgramDirectory();
    // qgetenv returns a null array for an unset variable, which isNull tells apart from one set to
    // empty. VELMORA_HOME is already unset here, so it needs restoring only if it had a value.
    oldTmp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", oldTmp);
    if (!oldHome.isNull())
        qputenv("VELMORA_HOME", oldHome);

    QCOMPARE(temp, dir.path() + QStringLiteral("/"));
    QCOMPARE(home, dir.path() + QStringLiteral("/"));
    QCOMPARE(homeWithSlash, dir.path() + QStringLiteral("/"));
    QCOMPARE(program, QCoreApplication::applicationDirPath() + QStringLiteral("/"));
}

// Creates a QCoreApplication without a GUI, which applicationDirPath needs. The moc include after
// it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCardForm)
#include "tst_cardform.moc"
