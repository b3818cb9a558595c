/*
 * Draws one card file as a PDF: the words are parsed first, then the card is read, given a title
 * and drawn in memory, and only the finished bytes go to the output file, so an exception while
 * reading or drawing does not touch that file.
 */
#include "cli/cmd_print.h"

#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardprint/cardpage.h"
#include "cardrecord/savefile.h"
#include "cli/cliio.h"

#include <QFileInfo>

namespace {

const QString Usage = QStringLiteral(
    "usage: velmora print CARD.obn -o FILE.pdf [--no-qr]\n"
    "Draws the card as the editor prints it: a business card of 90 x 54 mm at the top of an A4 page, with\n"
    "the name, title, company, phones, e-mail, company address and web sites as text and the card's QR code\n"
    "at the lower right (not with --no-qr, nor when the code would be too fine to scan), into a PDF file.\n");

} // namespace

int cmdPrint(const QStringList& args)
{
    if (WantsHelp(args))
        return ShowHelp(Usage);
    QString card;
    QString output;
    CardPage::Options options;
    // An -o at the end of the line has no value and fits no branch, so it is reported as unknown;
    // so is a second card file.
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"-o" && i + 1 < args.size())
            output = args[++i];
        else if (args[i] == u"--no-qr")
            options.qrCode = false;
        else if (card.isEmpty() && !args[i].startsWith(u'-'))
            card = args[i];
        else
            return UsageError(Usage, QStringLiteral("unknown argument \"%1\"").arg(args[i]));
    }
    if (card.isEmpty() || output.isEmpty())
        return UsageError(Usage, QStringLiteral("give CARD.obn and -o FILE.pdf"));
    const TmsVCard record = CardOfCardFile(ReadLinesFromFile(card));
    // A card that yields no name takes the file's, less the last extension: li.ming.obn becomes
    // li.ming.
    QString title = CardPage::CardName(record);
    if (title.isEmpty())
        title = QFileInfo(card).completeBaseName();
    WriteFileWhole(output, CardPdf(record, title, options));
    return ExitOk;
}
