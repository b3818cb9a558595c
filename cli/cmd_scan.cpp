/*
 * Turns pictures of paper cards into card files or cards of the collection and reports what was
 * found as text or JSON. execute() chooses the path: -o scans one picture and saves its card to
 * the given file, --store hands the scanner and the list of pictures to store(). On both paths the
 * order is scan, save, report, so a card is reported after it was saved. With --store a
 * VelmoraError costs one picture; with -o it leaves execute(). FieldsJson and StoredLine walk the
 * same field array and skip what was not found, so both outputs name the same fields.
 */
#include "cli/cmd_scan.h"

#include "cardbox/cardstore.h"
#include "cardbox/collection.h"
#include "cardfile/cardform.h"
#include "cardrecord/error.h"
#include "cardscan/cardscanner.h"
#include "cli/cliio.h"
#include "cli/command.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString Description = QStringLiteral(
    "Reads paper business cards from pictures (PNG or JPEG: a scan, or a photo; turned, or taken at an\n"
    "angle, it is straightened) and saves what it found: the name (family and given name), title,\n"
    "company, mobile, business telephone and fax, company e-mail, company address and web site. A vCard\n"
    "or MECARD in the card's QR code gives its fields exactly. The pictures are read on this machine\n"
    "alone (PP-OCRv4 when its models are installed, else Tesseract with its Chinese and English models);\n"
    "nothing goes over the network. With -o one picture becomes a card file; with --store each picture\n"
    "becomes a card in the collection (the picture kept beside it), a line each saying what was found\n"
    "and what is doubtful; exit status 2 when a picture gave no card. --json prints the fields found\n"
    "as JSON, each with its confidence (0 to 100) and whether it is doubtful (below 80): look at those\n"
    "in the editor before trusting them.\n");

// Fields come out in ScanField order, and one that was not found is left out instead of appearing
// with an empty value; the array is empty when nothing was found. The doubtful flag compares the
// unrounded confidence: 79.96 is printed as 80 (799.6 rounds to 800, divided by 10) and is still
// doubtful under a limit of 80.
QJsonArray FieldsJson(const CardScan& scan)
{
    QJsonArray fields;
    for (int i = 0; i < ScanFieldCount; ++i) {
        const FoundField& found = scan.fields[std::size_t(i)];
        if (!found.found())
            continue;
        fields.append(QJsonObject{
            {QStringLiteral("field"), QString::fromLatin1(FieldRules::Key(ScanField(i)))},
            {QStringLiteral("label"), FieldRules::Label(ScanField(i))},
            {QStringLiteral("key"), QString::fromLatin1(FieldRules::RecordKey(ScanField(i)))},
            {QStringLiteral("value"), found.value},
            {QStringLiteral("confidence"), qRound(found.confidence * 10) / 10.0},
            {QStringLiteral("doubtful"), found.confidence < FieldRules::DoubtfulBelow},
        });
    }
    return fields;
}

// "名片.png：已存入 card/欧阳娜娜.obn；找到 姓名、公司、手机；存疑：地址"
QString StoredLine(const QString& picture, const QString& stored, const CardScan& scan)
{
    QStringList found;
    QStringList doubtful;
    // A doubtful field goes into both lists, since it was found all the same.
    for (int i = 0; i < ScanFieldCount; ++i) {
        const FoundField& field = scan.fields[std::size_t(i)];
        if (!field.found())
            continue;
        found.append(FieldRules::Label(ScanField(i)));
        if (field.confidence < FieldRules::DoubtfulBelow)
            doubtful.append(FieldRules::Label(ScanField(i)));
    }
    // All three texts go into one arg() call, which replaces the markers in a single pass; chained
    // calls would take a "%2" inside a picture's file name for a marker.
    QString line = QStringLiteral("%1：已存入 %2；找到 %3").arg(picture, stored, found.join(u'、'));
    line += doubtful.isEmpty() ? QStringLiteral("；无存疑项") : QStringLiteral("；存疑：") + doubtful.join(u'、');
    return line;
}

// The whole file is held in memory, as the collection takes the picture as bytes. The message
// gives the absolute path, so a relative argument shows which directory was searched.
QByteArray ReadPicture(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VelmoraError::cannotOpen(QFileInfo(path).absoluteFilePath(), file.errorString());
    return file.readAll();
}

class ScanCommand : public Command {
public:
    ScanCommand()
        : Command(QStringLiteral("scan"), QStringLiteral("paper cards read from photos or scans (PNG, JPEG)"),
                  Description)
    {
        argument(QStringLiteral("PICTURE"), {}, Need::Required, true);
    }

protected:
    int execute(const QCommandLineParser& parser) override
    {
        const QStringList pictures = parser.positionalArguments();
        // The two are equal when both or neither are given, and both cases are refused: the target
        // has to be one of them.
        if (parser.isSet(m_store) == parser.isSet(m_output))
            return usageError(QStringLiteral("give either -o CARD.obn or --store"));
        // Two pictures would compete for the one file of -o. The check also guarantees the element
        // that first() takes below.
        if (!parser.isSet(m_store) && pictures.size() != 1)
            return usageError(QStringLiteral("-o takes one picture; --store takes several"));
        CardScanner scanner;
        if (parser.isSet(m_store))
            return store(scanner, pictures, parser.isSet(m_json));
        const QString output = parser.value(m_output);
        const CardScan scan = scanner.scan(pictures.first());
        CardStore::SaveCard(scan.card, output, CardOrigin::Of(CardOrigin::Kind::Scan));
        if (parser.isSet(m_json))
            WriteStdout(QJsonDocument(QJsonObject{{QStringLiteral("card"), output},
                                                  {QStringLiteral("engine"), scanner.engineName()},
                                                  {QStringLiteral("fields"), FieldsJson(scan)}})
                            .toJson(QJsonDocument::Indented));
        return ExitOk;
    }

private:
    // Each picture a card of the collection; a picture that gives none is said and the others go on.
    int store(CardScanner& scanner, const QStringList& pictures, bool json)
    {
        CardCollection collection(CardList::CardDirectory());
        collection.open();
        if (const QString problem = collection.takeIndexProblem(); !problem.isEmpty())
            WriteStderr(QStringLiteral("velmora scan: ") + problem);
        QJsonArray cards;
        int failed = 0;
        for (const QString& picture : pictures) {
            // The try sits inside the loop so that a failing picture neither ends the run nor
            // undoes the cards stored before it.
            try {
                const CardScan scan = scanner.scan(picture);
                CardOrigin origin;
                origin.kind = CardOrigin::Kind::Scan;
                origin.at = QDateTime::currentDateTime();
                origin.picture = QFileInfo(picture).fileName();
                // ReadPicture runs before storeCards is entered, so a picture that can no longer
                // be opened throws before its card is stored.
                const QList<CardList::Stored> stored = collection.storeCards({scan.card}, origin, ReadPicture(picture));
                // first() must not be called on an empty list; the path is then reported empty.
                const QString path = stored.isEmpty() ? QString() : stored.first().path;
                if (json)
                    cards.append(QJsonObject{{QStringLiteral("picture"), picture},
                                             {QStringLiteral("card"), path},
                                             {QStringLiteral("fields"), FieldsJson(scan)}});
                else
                    WriteStdout(StoredLine(picture, path, scan).toUtf8() + '\n');
            } catch (const VelmoraError& e) {
                WriteStderr(QStringLiteral("velmora scan: %1：%2").arg(picture, e.text()));
                ++failed;
            }
        }
        // Printed once after the loop, so standard output holds a single JSON document. Failed
        // pictures are missing from "cards" and appear on stderr alone.
        if (json)
            WriteStdout(QJsonDocument(QJsonObject{{QStringLiteral("engine"), scanner.engineName()},
                                                  {QStringLiteral("cards"), cards}})
                            .toJson(QJsonDocument::Indented));
        // One failure among many is enough: with three pictures and one failed, two cards are
        // stored and the status is still ExitUsage.
        return failed > 0 ? ExitUsage : ExitOk;
    }

    const QCommandLineOption m_output =
        option({QStringLiteral("o")}, QStringLiteral("the card file to write"), QStringLiteral("CARD.obn"));
    const QCommandLineOption m_store =
        option({QStringLiteral("store")}, QStringLiteral("each picture into the collection, the picture kept"));
    const QCommandLineOption m_json =
        option({QStringLiteral("json")}, QStringLiteral("print the fields found, with their confidence, as JSON"));
};

} // namespace

std::unique_ptr<Command> MakeScanCommand()
{
    return std::make_unique<ScanCommand>();
}
