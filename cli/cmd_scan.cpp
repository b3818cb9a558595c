#include "cli/cmd_scan.h"

#include "cardfile/cardform.h"
#include "cardscan/cardscanner.h"
#include "cli/cliio.h"
#include "cli/command.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString Description = QStringLiteral(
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
    const QJsonObject root{{QStringLiteral("card"), output}, {QStringLiteral("fields"), fields}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

class ScanCommand : public Command {
public:
    ScanCommand()
        : Command(QStringLiteral("scan"), QStringLiteral("a paper card read from a photo or scan (PNG, JPEG)"),
                  Description)
    {
        argument(QStringLiteral("PICTURE"), {});
    }

protected:
    int execute(const QCommandLineParser& parser) override
    {
        const QString output = parser.value(m_output);
        CardScanner scanner;
        const CardScan scan = scanner.scan(parser.positionalArguments().first());
        SaveCardFile(scan.card, output);
        if (parser.isSet(m_json))
            WriteStdout(FieldsJson(scan, output));
        return ExitOk;
    }

private:
    const QCommandLineOption m_output = option({QStringLiteral("o")}, QStringLiteral("the card file to write"),
                                               QStringLiteral("CARD.obn"), Need::Required);
    const QCommandLineOption m_json =
        option({QStringLiteral("json")}, QStringLiteral("print the fields found, with their confidence, as JSON"));
};

} // namespace

std::unique_ptr<Command> MakeScanCommand()
{
    return std::make_unique<ScanCommand>();
}
