/*
 * Turns one picture into one card file: the command line gives the picture and the output path,
 * CardScanner reads the picture, SaveCardFile writes the card it yields, and the same scan can
 * then be printed as JSON. Usage errors end the run before the scanner is created. No exception is
 * caught here, so one thrown by the scan or the save goes to the caller, and no JSON is printed.
 */
#include "cli/cmd_scan.h"

#include "cardfile/cardform.h"
#include "cardscan/cardscanner.h"
#include "cli/cliio.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString Usage = QStringLiteral(
    "usage: velmora scan PICTURE -o CARD.obn [--json]\n"
    "Reads a paper business card from a picture (PNG or JPEG: a scan, or a photo taken from above) and\n"
    "saves what it found as a card file: the name (family and given name), title, company, mobile,\n"
    "business telephone and fax, company e-mail, company address and web site. The picture is read on\n"
    "this machine alone (Tesseract with its Chinese and English models); nothing goes over the network.\n"
    "--json prints the fields found as JSON, each with its confidence (0 to 100) and whether it is\n"
    "doubtful (below 80): look at those in the editor before trusting them. A picture without the text\n"
    "of a card gives no card file.\n");

QByteArray FieldsJson(const CardScan& scan, const QString& output)
{
    QJsonArray fields;
    // Fields that were not found are left out, so a reader of the JSON must match entries by
    // "field" or "key", not by position.
    for (int i = 0; i < ScanFieldCount; ++i) {
        const FoundField& found = scan.fields[std::size_t(i)];
        if (!found.found())
            continue;
        // The printed confidence is rounded to one decimal, but the doubtful flag tests the
        // unrounded value: with the threshold of 80, 79.96 becomes 799.6, then 800, and prints as
        // 80 while still marked doubtful.
        fields.append(QJsonObject{
            {QStringLiteral("field"), QString::fromLatin1(FieldRules::Key(ScanField(i)))},
            {QStringLiteral("label"), FieldRules::Label(ScanField(i))},
            {QStringLiteral("key"), QString::fromLatin1(FieldRules::RecordKey(ScanField(i)))},
            {QStringLiteral("value"), found.value},
            {QStringLiteral("confidence"), qRound(found.confidence * 10) / 10.0},
            {QStringLiteral("doubtful"), found.confidence < FieldRules::DoubtfulBelow},
        });
    }
    const QJsonObject root{{QStringLiteral("card"), output}, {QStringLiteral("fields"), fields}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace

int cmdScan(const QStringList& args)
{
    if (WantsHelp(args))
        return ShowHelp(Usage);
    QString picture;
    QString output;
    bool json = false;
    // -o takes the word after it whatever it looks like; as the last word it matches no branch and
    // is reported as unknown, as is a second picture.
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"-o" && i + 1 < args.size())
            output = args[++i];
        else if (args[i] == u"--json")
            json = true;
        else if (picture.isEmpty() && !args[i].startsWith(u'-'))
            picture = args[i];
        else
            return UsageError(Usage, QStringLiteral("unknown argument \"%1\"").arg(args[i]));
    }
    if (picture.isEmpty() || output.isEmpty())
        return UsageError(Usage, QStringLiteral("give PICTURE and -o CARD.obn"));
    CardScanner scanner;
    const CardScan scan = scanner.scan(picture);
    SaveCardFile(scan.card, output);
    if (json)
        WriteStdout(FieldsJson(scan, output));
    return ExitOk;
}
