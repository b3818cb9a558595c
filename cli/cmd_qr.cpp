/*
 * Draws one card file as a QR code, into a picture file or as text in the terminal. CardQr::Make
 * encodes the card once, and the same code then serves the output and the size calculations.
 * Remarks go to the standard error stream and do not change the exit status, so a picture that is
 * hard to scan still counts as made.
 */
#include "cli/cmd_qr.h"

#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cli/cliio.h"
#include "qrcode/cardqr.h"

namespace {

const QString Usage =
    QStringLiteral("usage: velmora qr CARD.obn -o FILE [--size PIXELS]\n"
                   "Draws the card's standard vCard as a QR code: PNG or SVG by the file's extension, or with -o -\n"
                   "in the terminal. --size is the picture's width in pixels, quiet zone included; by default\n"
                   "400, or 4 pixels a module where that is wider, so that every phone's reader takes it.\n"
                   "A size that leaves fewer than 3 pixels a module is drawn, with a warning.\n");

} // namespace

int cmdQr(const QStringList& args)
{
    if (WantsHelp(args))
        return ShowHelp(Usage);
    QString card;
    QString output;
    int size = 0;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"-o" && i + 1 < args.size()) {
            output = args[++i];
        } else if (args[i] == u"--size" && i + 1 < args.size()) {
            bool ok = false;
            size = args[++i].toInt(&ok);
            // The range also keeps 0 free to mean that --size was not given, which is tested
            // further down.
            if (!ok || size < 21 || size > 20000)
                return UsageError(Usage, QStringLiteral("--size takes a number of pixels from 21 to 20000"));
        } else if (card.isEmpty() && !args[i].startsWith(u'-')) {
            card = args[i];
        } else {
            return UsageError(Usage, QStringLiteral("unknown argument \"%1\"").arg(args[i]));
        }
    }
    if (card.isEmpty() || output.isEmpty())
        return UsageError(Usage, QStringLiteral("give CARD.obn and -o FILE"));
    const CardQr::Code code = CardQr::Make(ReadCardFile(card));
    if (!code.leftOut().isEmpty())
        WriteStderr(QStringLiteral("velmora qr: ") + code.leftOut());
    if (output == u"-")
        WriteStdout(CardQr::ToText(code).toUtf8());
    else
        CardQr::Save(code, output, size > 0 ? size : CardQr::DefaultSide(code));
    // Text in the terminal has no pixel size, and the default side is not questioned, so only a
    // --size for a file is checked. The width suggested counts the quiet zone on both sides of the
    // code, as --size itself does.
    if (size > 0 && output != u"-" && CardQr::ScaleFor(code, size) < CardQr::ReadableScale)
        WriteStderr(QStringLiteral("velmora qr: 每个模块只有 %1 像素，有的手机读不出；--size 至少要 %2。")
                        .arg(CardQr::ScaleFor(code, size))
                        .arg(CardQr::ReadableScale * (code.width + 2 * CardQr::QuietZone)));
    return ExitOk;
}
