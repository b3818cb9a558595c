// The velmora command line, run as a program: exit codes, streams and the files it writes.
#include "cardfile/cardform.h"
#include "tests/support/runcli.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs velmora as a separate program and compares its exit code, its two streams and the files it
// leaves with expected values. The helpers in the unnamed namespace build argument lists, read
// files back and pick words out of help texts, and the test slots combine them. A slot ending in
// _data fills a table, and Qt Test then runs the slot of the same name without that ending once
// for each row. Work that fails is expected to end with exit code 1, a wrongly written command
// line with 2.
const QString ExampleText = QStringLiteral(VELMORA_TEST_DATA "/example.txt");
// The build has to define VELMORA_TEST_DATA as a string literal, because the path is formed by the
// compiler joining adjacent literals.
const QString ExampleFile = QStringLiteral(VELMORA_TEST_DATA "/example.obn");
const QString DamagedFile = QStringLiteral(VELMORA_TEST_DATA "/damaged.obn");

// Runs velmora; fileSizeLimit: under `ulimit -f` of that many bytes (0: none).
CliRun Velmora(const QStringList& args, const QByteArray& input = QByteArray(), rlim_t fileSizeLimit = 0)
{
    // The limit covers this one run, since the options are built anew for each call.
    CliOptions options;
    options.input = input;
    options.fileSizeLimit = fileSizeLimit;
    return runCli(args, options);
}

// A file that cannot be opened gives the marker "<missing>" instead of an empty array, so a test
// can tell an absent file from one that was created empty.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The documented example card, field by field.
QStringList ExampleAssignments()
{
    // Two paths occur twice on purpose. The two PersonComment values become two lines of one note,
    // and VOICE and home become two words of one attribute set. A field with a single value, such
    // as BusinessInfo.Title, is refused when repeated (see usageErrors_data). An empty value after
    // the equals sign, as for Phone1.Attributes, is accepted.
    return QStringList{
        QStringLiteral("Identification.Name.FamilyName=王"),
        QStringLiteral("Identification.Name.GivenName=小明"),
        QStringLiteral("Identification.Name.AdditionalNames=先生"),
        QStringLiteral("Identification.FormattedName=王小明"),
        QStringLiteral("Identification.PersonComment=热爱旅游"),
        QStringLiteral("Identification.PersonComment=Likes music"),
        QStringLiteral("DeliveryInfo.Address1.ExtendedAddress=中山路1号"),
        QStringLiteral("DeliveryInfo.Address1.Locality=广州"),
        QStringLiteral("DeliveryInfo.Address1.Region=广东"),
        QStringLiteral("DeliveryInfo.Address1.PostalCode=510-000"),
        QStringLiteral("DeliveryInfo.Address1.Country=中国"),
        QStringLiteral("TelecomInfo.Phone1.Number=138-000-000"),
        QStringLiteral("TelecomInfo.Phone1.Attributes="),
        QStringLiteral("TelecomInfo.Phone2.Attributes=VOICE"),
        QStringLiteral("TelecomInfo.Phone2.Attributes=home"),
        QStringLiteral("TelecomInfo.Phone2.Number=020-123-456"),
        QStringLiteral("BusinessInfo.Title=经理"),
        QStringLiteral("BusinessInfo.Company.Name=某某公司"),
        QStringLiteral("BusinessInfo.Company.AUnit=销售部"),
        QStringLiteral("ExplanatoryInfo.Comment=十年销售经验"),
    };
}

// Gives each assignment a --set of its own and keeps their order: {"A=1", "B=2"} becomes new -o
// OUTPUT --set A=1 --set B=2. An empty list leaves just new -o OUTPUT.
QStringList NewArgs(const QString& output, const QStringList& assignments)
{
    QStringList args{QStringLiteral("new"), QStringLiteral("-o"), output};
    for (const QString& a : assignments)
        args << QStringLiteral("--set") << a;
    return args;
}

// What bash completes for the words after "velmora", with the completion script `script`.
QStringList Completed(const QString& script, const QStringList& words)
{
    QProcess bash;
    // The word after the -c text becomes $0, so $1 is the script to source. After the shift the
    // arguments are the command line itself, starting with velmora, and the last one is the word
    // being completed. For words {""} that is COMP_WORDS=(velmora "") and COMP_CWORD=1. The words
    // travel as arguments, not inside the shell text, so they need no quoting.
    bash.start(QStringLiteral("bash"), QStringList{QStringLiteral("-c"),
                                                   QStringLiteral("source \"$1\"; shift; COMP_WORDS=(\"$@\"); "
                                                                  "COMP_CWORD=$(($# - 1)); _velmora; "
                                                                  "printf '%s\\n' \"${COMPREPLY[@]}\""),
                                                   QStringLiteral("bash"), script, QStringLiteral("velmora")} +
                                           words);
    // A bash that does not start, takes over 30 seconds or ends with an error gives a marker no
    // expected list contains, so it cannot pass for "nothing to complete".
    if (!bash.waitForFinished(30000) || bash.exitCode() != 0)
        return {QStringLiteral("<bash failed>")};
    // With an empty COMPREPLY printf still prints one newline; skipping empty parts turns that
    // into an empty list.
    QStringList completed = QString::fromUtf8(bash.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // Sorted like the result of Matches, so the two lists can be compared directly whatever order
    // bash offers the words in.
    completed.sort();
    return completed;
}

// The words of a help text that match a pattern, each once, sorted.
QStringList Matches(const QString& text, const QString& pattern)
{
    // The pattern must have a capture group, as the first group is what gets collected.
    // MultilineOption lets ^ match at the start of every line and not just at the start of the
    // text.
    QStringList words;
    for (const QRegularExpressionMatch& m :
         QRegularExpression(pattern, QRegularExpression::MultilineOption).globalMatch(text))
        if (!words.contains(m.captured(1)))
            words << m.captured(1);
    words.sort();
    return words;
}

} // namespace

// Holds no fields, so slots share nothing through the object and each makes the files it needs. Qt
// Test finds the tests by their being private slots: one declared elsewhere in the class would not
// run, and a _data slot must match its test's name exactly to supply its rows.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    void exampleRoundTrip();
    void rareCharactersRoundTrip();
    void vcardExportAndImport();
    void showPrintsEveryField();
    void showEscapesJson();
    void showRefusesWhatIsNoCardFile();
    void qrHoldsPrivateFieldsOnlyWhenAsked();
    void encodeFromFileAndStdin();
    void failures_data();
    void failures();
    void usageErrors_data();
    void usageErrors();
    void helpOnEveryVerb_data();
    void helpOnEveryVerb();
    void fullDiskKeepsTheOldCard();
    void completionOffersWhatHelpSays();
};

// `velmora new` over an existing card under a file size limit, as on a full disk: it fails with
// the reason, and the old card stays byte for byte with nothing beside it.
void TestCli::fullDiskKeepsTheOldCard()
{
    QTemporaryDir dir;
    const QString card = dir.filePath(QStringLiteral("a.obn"));
    QCOMPARE(Velmora(NewArgs(card, ExampleAssignments())).exitCode, 0);
    // Kept in memory before the failing runs, because the comparison needs the bytes as they were,
    // not a second read of a file that may have changed.
    const QByteArray old = ReadAll(card);
    // The 60 bytes allowed apply to the whole encoded file, so even a name of 10 letters does not
    // fit, while 5000 letters pass the limit by themselves. Both have to end in the same message
    // and leave the same old card.
    for (const int size : {10, 5000}) {
        const CliRun run = Velmora(
            NewArgs(card, {QStringLiteral("Identification.FormattedName=") + QString(size, u'x')}), QByteArray(), 60);
        // Passing a file size limit raises SIGXFSZ, which by default ends the process. An exit
        // code of 1 with a message therefore requires that the signal does not kill velmora and
        // that the write returns its error.
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err, "Cannot create file \"" + card.toUtf8() + "\". 文件超出了允许的大小（File too large）\n");
        QCOMPARE(ReadAll(card), old);
        // Hidden files are listed too, so a temporary file with a leading dot left beside the card
        // would also fail the test.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.obn")});
    }
}

void TestCli::exampleRoundTrip()
{
    QTemporaryDir dir;
    const QString card = dir.filePath(QStringLiteral("example.obn"));
    const CliRun made = Velmora(NewArgs(card, ExampleAssignments()));
    QVERIFY2(made.exitCode == 0, made.err.constData());
    // Compared as bytes, so this covers the encoding and the values of all fields the assignments
    // leave out, not just the ones they set.
    QCOMPARE(ReadAll(card), ReadAll(ExampleFile));

    const CliRun decoded = Velmora({QStringLiteral("decode"), card});
    QCOMPARE(decoded.exitCode, 0);
    // Decoding the new card has to give example.txt exactly, line ends included. Together with the
    // check above, this ties the assignments, the card file and the text to each other.
    QCOMPARE(decoded.out, ReadAll(ExampleText));
    QCOMPARE(decoded.err, QByteArray());
}

// Characters GBK lacks (rare name characters, emoji) are kept: GB18030 holds them.
void TestCli::rareCharactersRoundTrip()
{
    QTemporaryDir dir;
    const QString card = dir.filePath(QStringLiteral("rare.obn"));
    // The last two characters lie outside the 16-bit range and take two QChars each, so the name
    // is 4 characters but 6 code units. Code that cuts or converts it unit by unit would break it.
    const QString name = QStringLiteral("刘䶮𠮷😀");
    QCOMPARE(Velmora(NewArgs(card, {QStringLiteral("Identification.FormattedName=") + name})).exitCode, 0);
    const CliRun shown = Velmora({QStringLiteral("show"), card});
    QCOMPARE(shown.exitCode, 0);
    QVERIFY2(QString::fromUtf8(shown.out).contains(name), shown.out.constData());
}

// The example card out as a standard vCard and back: the same card file, byte for byte; a file of
// several vCards makes a card file each; a malformed one writes nothing.
void TestCli::vcardExportAndImport()
{
    QTemporaryDir dir;
    const QString vcf = dir.filePath(QStringLiteral("example.vcf"));
    // No --vcard is given, so the next check also fixes 3.0 as the default version, with CRLF line
    // ends.
    QCOMPARE(Velmora({QStringLiteral("export"), ExampleFile, QStringLiteral("-o"), vcf}).exitCode, 0);
    QVERIFY(ReadAll(vcf).startsWith("BEGIN:VCARD\r\nVERSION:3.0\r\n"));
    // Without -o the vCard goes to standard output.
    const CliRun four =
        Velmora({QStringLiteral("export"), ExampleFile, QStringLiteral("--vcard"), QStringLiteral("4.0")});
    QCOMPARE(four.exitCode, 0);
    QVERIFY(four.out.contains("VERSION:4.0"));
    const QString card = dir.filePath(QStringLiteral("back.obn"));
    QCOMPARE(Velmora({QStringLiteral("import"), vcf, QStringLiteral("-o"), card}).exitCode, 0);
    // Every field the editor shows comes back (attributes the editor does not show may differ).
    const auto fields = [](const QByteArray& json) {
        // Drops the keys containing Attributes or EmailType before the comparison. keys() returns
        // a separate list, so removing entries from the object during the loop does not disturb
        // the iteration.
        QJsonObject object = QJsonDocument::fromJson(json).object();
        for (const QString& key : object.keys())
            if (key.contains(QStringLiteral("Attributes")) || key.contains(QStringLiteral("EmailType")))
                object.remove(key);
        return object;
    };
    // Both sides go through show and the same filter, so the card files themselves may differ in
    // the keys left out.
    QCOMPARE(fields(Velmora({QStringLiteral("show"), card}).out),
             fields(Velmora({QStringLiteral("show"), ExampleFile}).out));

    QFile both(dir.filePath(QStringLiteral("both.vcf")));
    QVERIFY(both.open(QIODevice::WriteOnly));
    // The second vCard is appended straight after the first, which works because the exported text
    // ends its last line. It has just a name, the least a card here is imported with.
    both.write(ReadAll(vcf) + "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Li Si\r\nEND:VCARD\r\n");
    // QFile buffers what is written; closing it puts the data on disk before velmora, another
    // process, reads the file.
    both.close();
    // The folder is not created here, so import --all has to make it.
    const QString all = dir.filePath(QStringLiteral("all"));
    QCOMPARE(Velmora({QStringLiteral("import"), both.fileName(), QStringLiteral("--all"), all}).exitCode, 0);
    // Each file is named after its card's formatted name. entryList sorts by name, which puts the
    // Latin name before the Chinese one.
    QCOMPARE(QDir(all).entryList(QDir::Files),
             (QStringList{QStringLiteral("Li Si.obn"), QStringLiteral("王小明.obn")}));

    QFile bad(dir.filePath(QStringLiteral("bad.vcf")));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // The second line lacks the colon between name and value, and the error has to name that line.
    bad.write("BEGIN:VCARD\r\nFN Li\r\n");
    bad.close();
    const CliRun refused =
        Velmora({QStringLiteral("import"), bad.fileName(), QStringLiteral("-o"), dir.filePath("x.obn")});
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("vCard 第 2 行有误"), refused.err.constData());
    // The malformed input must be noticed before the output file is created, or the file must be
    // gone again by the end.
    QVERIFY(!QFile::exists(dir.filePath("x.obn")));
}

void TestCli::showPrintsEveryField()
{
    const CliRun shown = Velmora({QStringLiteral("show"), ExampleFile});
    QCOMPARE(shown.exitCode, 0);
    QJsonParseError error;
    const QJsonObject card = QJsonDocument::fromJson(shown.out, &error).object();
    // Checked before any value, because a document that failed to parse gives an empty object and
    // the checks below would then report misleading differences.
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    // The count shows that empty fields are printed too. The checks for empty values below could
    // not: value() of an absent key also turns into an empty string or array.
    QCOMPARE(card.size(), 45);
    QCOMPARE(card.value(QLatin1String("Identification.FormattedName")).toString(), QStringLiteral("王小明"));
    QCOMPARE(card.value(QLatin1String("Identification.Name.AdditionalNames")).toString(), QStringLiteral("先生"));
    // Each continuation line of a note is a line of its own.
    QCOMPARE(card.value(QLatin1String("Identification.PersonComment")).toArray(),
             (QJsonArray{QStringLiteral("热爱旅游"), QStringLiteral("Likes music")}));
    // The example assignments set no attributes for this address, so HOME is the value new fills
    // in for the first address.
    QCOMPARE(card.value(QLatin1String("DeliveryInfo.Address1.Attributes")).toArray(), QJsonArray{"HOME"});
    QCOMPARE(card.value(QLatin1String("DeliveryInfo.Address1.PostalCode")).toString(), QStringLiteral("510-000"));
    QCOMPARE(card.value(QLatin1String("DeliveryInfo.Address2.Attributes")).toArray(), QJsonArray());
    // The assignments gave VOICE and then home; the words come back in upper case and in a fixed
    // order, not in the order given.
    QCOMPARE(card.value(QLatin1String("TelecomInfo.Phone2.Attributes")).toArray(), (QJsonArray{"HOME", "VOICE"}));
    QCOMPARE(card.value(QLatin1String("TelecomInfo.Phone4.Number")).toString(), QString());
    // An e-mail entry that was never filled in still has a type.
    QCOMPARE(card.value(QLatin1String("TelecomInfo.Email1.EmailType")).toString(), QStringLiteral("mseDefault"));
    QCOMPARE(card.value(QLatin1String("BusinessInfo.Company.AUnit")).toString(), QStringLiteral("销售部"));
    QCOMPARE(card.value(QLatin1String("BusinessInfo.CompanyComment")).toArray(), QJsonArray());
    QCOMPARE(card.value(QLatin1String("ExplanatoryInfo.Comment")).toArray(),
             QJsonArray{QStringLiteral("十年销售经验")});
}

// A file that is no card file is said as such, in the window's words, never shown as an empty card.
void TestCli::showRefusesWhatIsNoCardFile()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("photo.obn"));
    QFile picture(file);
    QVERIFY(picture.open(QIODevice::WriteOnly));
    // The length is given because the data contains NUL bytes: without it the array would end at
    // the first of them, after 8 of the 16 bytes.
    picture.write(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    picture.close();
    for (const char* verb : {"show", "export", "qr"}) {
        QStringList args{QString::fromLatin1(verb), file};
        // qr requires -o. Without it the run would end as a usage error and never reach the check
        // of the file.
        if (QByteArrayView(verb) == "qr")
            args << QStringLiteral("-o") << dir.filePath(QStringLiteral("x.png"));
        const CliRun run = Velmora(args);
        QVERIFY2(run.exitCode != 0, verb);
        // The expected text comes from the function in cardform.h, so a change of wording there
        // needs no change here.
        QCOMPARE(QString::fromUtf8(run.err).trimmed(), NotACardFileText(file));
        // Nothing may reach standard output before the refusal, or a script reading it would take
        // a partial result for a card.
        QVERIFY(run.out.isEmpty());
    }
}

// `velmora qr` writes the business side of the card; --with-private adds the private fields. The
// picture is read by zbarimg.
void TestCli::qrHoldsPrivateFieldsOnlyWhenAsked()
{
    QTemporaryDir dir;
    const QString card = dir.filePath(QStringLiteral("card.obn"));
    // Five values: the name and Phone1 must be in both pictures, while Phone2, Email1 and the note
    // count as private.
    QCOMPARE(Velmora(NewArgs(card, {QStringLiteral("Identification.FormattedName=王小明"),
                                    QStringLiteral("TelecomInfo.Phone1.Number=13800000000"),
                                    QStringLiteral("TelecomInfo.Phone2.Number=020-1234567"),
                                    QStringLiteral("TelecomInfo.Email1.Address=wang@home.example"),
                                    QStringLiteral("Identification.PersonComment=热爱旅游")}))
                 .exitCode,
             0);
    for (const bool withPrivate : {false, true}) {
        const QString picture = dir.filePath(withPrivate ? QStringLiteral("all.png") : QStringLiteral("work.png"));
        QStringList args{QStringLiteral("qr"), card, QStringLiteral("-o"), picture};
        if (withPrivate)
            args << QStringLiteral("--with-private");
        const CliRun run = Velmora(args);
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QProcess zbar;
        // zbarimg has to be installed where the test runs. --raw prints the bare content without
        // the kind of code in front, and -q leaves out its status lines.
        zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), picture});
        QVERIFY(zbar.waitForFinished(30000));
        const QString read = QString::fromUtf8(zbar.readAllStandardOutput());
        // Checked in both passes, so an unreadable picture, which gives empty text, cannot pass as
        // "no private fields".
        QVERIFY2(read.contains(QStringLiteral("FN:王小明")) && read.contains(QStringLiteral("13800000000")),
                 qPrintable(read));
        // Comparing with withPrivate tests both directions: in the first pass none of the three
        // may be found, in the second each must be.
        for (const QString& personal :
             {QStringLiteral("020-1234567"), QStringLiteral("wang@home.example"), QStringLiteral("热爱旅游")})
            QVERIFY2(read.contains(personal) == withPrivate, qPrintable(read));
    }
}

void TestCli::showEscapesJson()
{
    QTemporaryDir dir;
    const QString card = dir.filePath(QStringLiteral("odd.obn"));
    // Nine characters, among them a quote, a backslash, a tab and the control character 1, which
    // JSON must escape. The literal is split because the e after \x01 is a hex digit and would be
    // read as part of the escape, giving \x1e.
    const QString name = QStringLiteral("a\"b\\c\td\x01"
                                        "e");
    const CliRun made = Velmora(NewArgs(card, {QStringLiteral("Identification.FormattedName=") + name,
                                               QStringLiteral("TelecomInfo.Email1.Address=me@example.org"),
                                               QStringLiteral("TelecomInfo.Email2.EmailType=Company"),
                                               QStringLiteral("TelecomInfo.Email2.Address=x@example.org"),
                                               QStringLiteral("DeliveryInfo.Address1.Country=中国"),
                                               QStringLiteral("DeliveryInfo.Address2.Country=中国")}));
    QVERIFY2(made.exitCode == 0, made.err.constData());
    const CliRun shown = Velmora({QStringLiteral("show"), card});
    QCOMPARE(shown.exitCode, 0);
    const QJsonObject object = QJsonDocument::fromJson(shown.out).object();
    // Compared after parsing, so any valid way of escaping passes as long as the value returns
    // unchanged.
    QCOMPARE(object.value(QLatin1String("Identification.FormattedName")).toString(), name);
    // The type is given as Company and shown as mseCompany: the prefix belongs to the output and
    // is not needed on input.
    QCOMPARE(object.value(QLatin1String("TelecomInfo.Email2.EmailType")).toString(), QStringLiteral("mseCompany"));
    // Email1 got an address but no type, so it shows the default.
    QCOMPARE(object.value(QLatin1String("TelecomInfo.Email1.EmailType")).toString(), QStringLiteral("mseDefault"));
    // The editor's default: the first address is the home address, the second the company address.
    QCOMPARE(object.value(QLatin1String("DeliveryInfo.Address1.Attributes")).toArray(), QJsonArray{"HOME"});
    QCOMPARE(object.value(QLatin1String("DeliveryInfo.Address2.Attributes")).toArray(), QJsonArray{"WORK"});
}

void TestCli::encodeFromFileAndStdin()
{
    const CliRun fromFile = Velmora({QStringLiteral("encode"), ExampleText});
    QCOMPARE(fromFile.exitCode, 0);
    QCOMPARE(fromFile.out, ReadAll(ExampleFile));
    // Without a file name encode reads standard input. The CRLF line ends are replaced by LF
    // first, and the card must still be identical, so encode accepts both and its result does not
    // depend on which it gets.
    const CliRun fromStdin = Velmora({QStringLiteral("encode")}, ReadAll(ExampleText).replace("\r\n", "\n"));
    QCOMPARE(fromStdin.exitCode, 0);
    QCOMPARE(fromStdin.out, ReadAll(ExampleFile));
}

void TestCli::failures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("err");
    // The folder itself does not exist, so reading and creating fail alike and one path serves
    // both rows.
    const QString missing = QStringLiteral("/nonexistent-velmora/absent.obn");
    // The expected message is built with the function from cardform.h, so the row follows its
    // wording.
    QTest::newRow("show damaged") << QStringList{QStringLiteral("show"), DamagedFile}
                                  << DamagedCardFileText(DamagedFile, 4).toUtf8() + '\n';
    // example.txt is the decoded form, so it serves as input that decode cannot take.
    QTest::newRow("decode plain text") << QStringList{QStringLiteral("decode"), ExampleText}
                                       << QByteArray("Uneven size in DecodeToStream.\n");
    QTest::newRow("show missing") << QStringList{QStringLiteral("show"), missing}
                                  << "Cannot open file \"" + missing.toUtf8() +
                                         "\". 文件或文件夹不存在（No such file or directory）\n";
    // The arguments are well formed, so the run gets past the usage checks and fails when it
    // creates the file, with exit code 1 and not 2.
    QTest::newRow("new into missing folder")
        << NewArgs(missing, {QStringLiteral("Identification.FormattedName=x")})
        << "Cannot create file \"" + missing.toUtf8() + "\". 文件或文件夹不存在（No such file or directory）\n";
}

void TestCli::failures()
{
    QFETCH(QStringList, args);
    const CliRun run = Velmora(args);
    // Code 1 is for a correct command that could not be carried out; usageErrors expects 2.
    QCOMPARE(run.exitCode, 1);
    // QTEST compares with the row's err column by itself, which is why only args is fetched above.
    QTEST(run.err, "err");
    // Error text belongs on standard error alone, so that output piped to another program stays
    // empty.
    QCOMPARE(run.out, QByteArray());
}

// Each row: the words, and what the first line says after "velmora: " (the word at fault named).
void TestCli::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("problem");
    // usageErrors repeats this path as a literal to check that no file appeared, so the two must
    // be changed together.
    const QString out = QStringLiteral("/tmp/velmora-never-written.obn");
    const auto row = [](const char* name, const QStringList& args, const QString& problem) {
        QTest::newRow(name) << args << problem;
    };
    row("no verb", {}, QStringLiteral("no verb given"));
    row("unknown verb", {QStringLiteral("frobnicate")}, QStringLiteral("unknown verb \"frobnicate\""));
    row("show without file", {QStringLiteral("show")}, QStringLiteral("give FILE"));
    // The second name is the one reported, as show takes a single file.
    row("show two files", {QStringLiteral("show"), ExampleFile, ExampleText},
        QStringLiteral("unexpected argument \"%1\"").arg(ExampleText));
    row("decode without file", {QStringLiteral("decode")}, QStringLiteral("give FILE"));
    row("encode two files", {QStringLiteral("encode"), ExampleText, ExampleFile},
        QStringLiteral("unexpected argument \"%1\"").arg(ExampleFile));
    row("new without -o",
        {QStringLiteral("new"), QStringLiteral("--set"), QStringLiteral("Identification.FormattedName=x")},
        QStringLiteral("give -o FILE"));
    row("new unknown field", NewArgs(out, {QStringLiteral("Identification.Nickname=x")}),
        QStringLiteral("no such field in \"Identification.Nickname=x\""));
    // Without an equals sign the whole word is reported as an unknown field, although the path in
    // it is a valid one.
    row("new without =", NewArgs(out, {QStringLiteral("Identification.FormattedName")}),
        QStringLiteral("no such field in \"Identification.FormattedName\""));
    row("new --set without value", {QStringLiteral("new"), QStringLiteral("-o"), out, QStringLiteral("--set")},
        QStringLiteral("--set needs a value (PATH=VALUE)"));
    // Contrast with ExampleAssignments, where repeating a note or an attribute path is accepted: a
    // title holds one value, so a second would silently replace the first.
    row("new field twice",
        NewArgs(out, {QStringLiteral("BusinessInfo.Title=a"), QStringLiteral("BusinessInfo.Title=b")}),
        QStringLiteral("BusinessInfo.Title given twice"));
    // The split is at the first equals sign. The path is TelecomInfo.Phone1.Attributes and the
    // value TYPE=HOME, which is refused as one word.
    row("new unknown attribute word", NewArgs(out, {QStringLiteral("TelecomInfo.Phone1.Attributes=TYPE=HOME")}),
        QStringLiteral("\"TYPE=HOME\" is no word of TelecomInfo.Phone1.Attributes"));
    row("new stray word", {QStringLiteral("new"), QStringLiteral("-o"), out, QStringLiteral("extra")},
        QStringLiteral("unexpected argument \"extra\""));
    row("new -o twice", {QStringLiteral("new"), QStringLiteral("-o"), out, QStringLiteral("-o"), out},
        QStringLiteral("-o given twice"));
    row("qr unknown option", {QStringLiteral("qr"), ExampleFile, QStringLiteral("-o"), out, QStringLiteral("--bogus")},
        QStringLiteral("unknown option \"--bogus\""));
    row("qr unknown short option", {QStringLiteral("qr"), ExampleFile, QStringLiteral("-x"), QStringLiteral("-o"), out},
        QStringLiteral("unknown option \"-x\""));
    row("qr without -o", {QStringLiteral("qr"), ExampleFile}, QStringLiteral("give -o FILE.png|FILE.svg|-"));
    // 20 is one below the smallest size accepted, so the row tests the edge of the range 21 to
    // 20000.
    row("qr size out of range",
        {QStringLiteral("qr"), ExampleFile, QStringLiteral("-o"), out, QStringLiteral("--size"), QStringLiteral("20")},
        QStringLiteral("--size takes a number of pixels from 21 to 20000"));
    row("export without value", {QStringLiteral("export"), ExampleFile, QStringLiteral("--vcard")},
        QStringLiteral("--vcard needs a value (2.1|3.0|4.0)"));
    row("export unknown version",
        {QStringLiteral("export"), ExampleFile, QStringLiteral("--vcard"), QStringLiteral("5")},
        QStringLiteral("unknown vCard version \"5\""));
    row("import neither -o nor --all", {QStringLiteral("import"), ExampleFile},
        QStringLiteral("give FILE.vcf and either -o CARD.obn or --all DIR"));
    row("print nothing", {QStringLiteral("print")}, QStringLiteral("give CARD.obn and -o FILE.pdf"));
    // The complaint is about the number of pictures, not about the files, so a.png and b.png need
    // not exist.
    row("scan two pictures",
        {QStringLiteral("scan"), QStringLiteral("a.png"), QStringLiteral("b.png"), QStringLiteral("-o"), out},
        QStringLiteral("-o takes one picture; --store takes several"));
    row("scan neither -o nor --store", {QStringLiteral("scan"), QStringLiteral("a.png")},
        QStringLiteral("give either -o CARD.obn or --store"));
    row("send without --to", {QStringLiteral("send"), ExampleFile}, QStringLiteral("give --to ADDRESSES"));
    // Priorities run from 0 to 4, so 5 is the first value above the range.
    row("send priority",
        {QStringLiteral("send"), ExampleFile, QStringLiteral("--to"), QStringLiteral("a@b.c"),
         QStringLiteral("--priority"), QStringLiteral("5")},
        QStringLiteral("--priority takes 0 to 4"));
    row("receive timeout without value", {QStringLiteral("receive"), QStringLiteral("--timeout")},
        QStringLiteral("--timeout needs a value (SECONDS)"));
    row("receive both protocols", {QStringLiteral("receive"), QStringLiteral("--imap"), QStringLiteral("--pop3")},
        QStringLiteral("give --imap or --pop3, not both"));
    row("sync unknown option", {QStringLiteral("sync"), QStringLiteral("--jsn")},
        QStringLiteral("unknown option \"--jsn\""));
    row("sync stray word", {QStringLiteral("sync"), QStringLiteral("now")},
        QStringLiteral("unexpected argument \"now\""));
    // cards and settings are groups that need a second word; the rows after this one give it and
    // then test the arguments of that command.
    row("cards without command", {QStringLiteral("cards")}, QStringLiteral("no command given"));
    row("cards unknown command", {QStringLiteral("cards"), QStringLiteral("frob")},
        QStringLiteral("unknown command \"frob\""));
    row("cards list unknown option", {QStringLiteral("cards"), QStringLiteral("list"), QStringLiteral("--frob")},
        QStringLiteral("unknown option \"--frob\""));
    row("cards list unknown order",
        {QStringLiteral("cards"), QStringLiteral("list"), QStringLiteral("--sort"), QStringLiteral("size")},
        QStringLiteral("unknown order \"size\""));
    row("cards import without file", {QStringLiteral("cards"), QStringLiteral("import")},
        QStringLiteral("give FILE.vcf"));
    row("cards reindex stray word", {QStringLiteral("cards"), QStringLiteral("reindex"), QStringLiteral("all")},
        QStringLiteral("unexpected argument \"all\""));
    row("settings show stray word", {QStringLiteral("settings"), QStringLiteral("show"), QStringLiteral("all")},
        QStringLiteral("unexpected argument \"all\""));
    row("settings set nothing", {QStringLiteral("settings"), QStringLiteral("set")},
        QStringLiteral("give SECTION.KEY=VALUE"));
}

void TestCli::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, problem);
    const CliRun run = Velmora(args);
    // Code 2 keeps a mistyped command apart from work that failed, which gives 1.
    QCOMPARE(run.exitCode, 2);
    const QList<QByteArray> lines = run.err.split('\n');
    QCOMPARE(QString::fromUtf8(lines.first()), QStringLiteral("velmora: ") + problem);
    // Then the usage of the verb (its sub-verb for a group), or the list of verbs.
    const QByteArray usage = !args.isEmpty() && args[0] != u"frobnicate" ? "usage: velmora " + args[0].toUtf8()
                                                                         : QByteArray("usage: velmora VERB");
    // value(1) gives an empty array when there is no second line, so the check fails with the
    // output shown instead of stopping on an index out of range. Only the beginning is compared:
    // for a group such as cards it covers the group's name, not the command after it.
    QVERIFY2(lines.value(1).startsWith(usage), run.err.constData());
    QCOMPARE(run.out, QByteArray());
    // Wrong arguments must be found before the output file is opened.
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/velmora-never-written.obn")));
}

void TestCli::helpOnEveryVerb_data()
{
    QTest::addColumn<QString>("verb");
    // The 14 verbs are written out by hand. A new one has to be added here, and the count in
    // completionOffersWhatHelpSays raised with it.
    for (const char* verb : {"show", "decode", "encode", "new", "send", "receive", "sync", "settings", "export",
                             "import", "qr", "cards", "print", "scan"})
        QTest::newRow(verb) << QString::fromLatin1(verb);
}

void TestCli::helpOnEveryVerb()
{
    QFETCH(QString, verb);
    const CliRun run = Velmora({verb, QStringLiteral("--help")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith(QByteArray("usage: velmora " + verb.toUtf8())), run.out.constData());

    const CliRun listing = Velmora({QStringLiteral("--help")});
    QCOMPARE(listing.exitCode, 0);
    // The two spaces before the verb and the one after it tie the match to an entry of the list,
    // the same form completionOffersWhatHelpSays searches for.
    QVERIFY(listing.out.contains(QByteArray("  " + verb.toUtf8() + ' ')));
}

// The completion script comes from the verbs' declarations; what it offers is read here from the
// help texts instead: the verbs of the listing, each verb's sub-verbs and every option its help shows.
void TestCli::completionOffersWhatHelpSays()
{
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("velmora.bash"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const CliRun made = Velmora({QStringLiteral("--bash-completion")});
    QCOMPARE(made.exitCode, 0);
    file.write(made.out);
    // Has to come before the first call of Completed, since bash reads the script from disk and
    // would miss what is still buffered.
    file.close();

    const QString listing = QString::fromUtf8(Velmora({QStringLiteral("--help")}).out);
    const QStringList verbs = Matches(listing, QStringLiteral("^  ([a-z]+) "));
    // Guards the pattern as much as the program: if the layout of the listing changed and nothing
    // matched, the loop below would run zero times and pass.
    QCOMPARE(verbs.size(), 14);
    // Adds --help to a copy, because verbs is used unchanged in the loop below.
    QStringList first = QStringList(verbs) << QStringLiteral("--help");
    first.sort();
    // An empty word being completed stands for Tab pressed right after "velmora ", where
    // everything is offered.
    QCOMPARE(Completed(script, {QString()}), first);
    for (const QString& verb : verbs) {
        const QString help = QString::fromUtf8(Velmora({verb, QStringLiteral("--help")}).out);
        // Takes the option that begins an indented line and is followed by a space or comma: "
        // --set PATH=VALUE" gives --set. A second spelling later on the line is not collected.
        // --help is added by hand, so a help text listing it in this form would make it appear
        // twice and fail the comparison.
        QStringList options = Matches(help, QStringLiteral("^ +(--?[a-z][a-z0-9-]*)[ ,]")) << QStringLiteral("--help");
        options.sort();
        // The x stands for an argument already typed, and the single dash asks for every option.
        QCOMPARE(Completed(script, {verb, QStringLiteral("x"), QStringLiteral("-")}), options);
        // Sub-verbs are the lower-case words after the verb in the usage lines: "usage: velmora
        // cards list" gives list. A placeholder such as FILE is in capitals and does not match, so
        // for a verb without sub-verbs both lists have to be empty.
        QCOMPARE(Completed(script, {verb, QString()}),
                 Matches(help, QStringLiteral("^(?:usage:)? +velmora %1 ([a-z]+)").arg(verb)));
    }
}

// Creates a QCoreApplication, so the tests need no display. The .moc file has to be included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
