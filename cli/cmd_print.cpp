/*
 * Prints one card file as PDF: the file's lines become a record, a title is chosen, and the page
 * is drawn into memory and then written to the output file.
 */
#include "cli/cmd_print.h"

#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardprint/cardpage.h"
#include "cardrecord/savefile.h"
#include "cli/cliio.h"
#include "cli/command.h"

#include <QFileInfo>

namespace {

const QString Description = QStringLiteral(
    "Draws the card as the editor prints it: a business card of 90 x 54 mm at the top of an A4 page, with\n"
    "the name, title, company, phones, e-mail, company address and web sites as text and the card's QR code\n"
    "at the lower right (not with --no-qr, nor when the code would be too fine to scan), into a PDF file.\n");

class PrintCommand : public Command {
public:
    PrintCommand()
        : Command(QStringLiteral("print"), QStringLiteral("the card printed on an A4 page, as PDF"), Description)
    {
        argument(QStringLiteral("CARD.obn"), {});
        setDrawsText();
    }

protected:
    int execute(const QCommandLineParser& parser) override
    {
        const QString card = parser.positionalArguments().first();
        CardPage::Options options;
        // The option switches off what the field switches on, hence the negation: without --no-qr
        // the code is asked for.
        options.qrCode = !parser.isSet(m_noQr);
        const TmsVCard record = CardOfCardFile(ReadLinesFromFile(card));
        QString title = CardPage::CardName(record);
        // A card without a name goes by its file. completeBaseName() drops only the last suffix,
        // so "li.wang.obn" gives "li.wang".
        if (title.isEmpty())
            title = QFileInfo(card).completeBaseName();
        // The page is drawn completely before WriteFileWhole() is entered, so an error while
        // drawing leaves the output file as it was.
        WriteFileWhole(parser.value(m_output), CardPdf(record, title, options));
        return ExitOk;
    }

private:
    const QCommandLineOption m_output = option({QStringLiteral("o")}, QStringLiteral("the PDF file to write"),
                                               QStringLiteral("FILE.pdf"), Need::Required);
    const QCommandLineOption m_noQr = option({QStringLiteral("no-qr")}, QStringLiteral("no QR code on the card"));
};

} // namespace

std::unique_ptr<Command> MakePrintCommand()
{
    return std::make_unique<PrintCommand>();
}
