#include "cli/cmd_qr.h"

#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cli/cliio.h"
#include "qrcode/cardqr.h"

namespace {

const QString Usage =
    QStringLiteral("usage: velmora qr CARD.obn -o FILE [--size PIXELS]\n"
                   "Draws the card's standard vCard as a QR code: PNG or SVG by the file's extension, or with -o -\n"
                   "in the terminal. --size is the picture's width in pixels (default 400), quiet zone included.\n");

} // namespace

int cmdQr(const QStringList& args)
{
    if (WantsHelp(args))
        return ShowHelp(Usage);
    QString card;
    QString output;
    int size = 400;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"-o" && i + 1 < args.size()) {
            output = args[++i];
        } else if (args[i] == u"--size" && i + 1 < args.size()) {
            bool ok = false;
            size = args[++i].toInt(&ok);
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
    const CardQr::Code code = CardQr::Make(CardOfCardFile(ReadLinesFromFile(card)));
    if (!code.leftOut().isEmpty())
        WriteStderr(QStringLiteral("velmora qr: ") + code.leftOut());
    if (output == u"-")
        WriteStdout(CardQr::ToText(code).toUtf8());
    else
        CardQr::Save(code, output, size);
    return ExitOk;
}
