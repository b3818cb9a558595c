/*
 * Draws a card as a QR code, into a picture file or as text for the terminal. The size is checked
 * first, then the card is read and CardQr::Make() builds the code that the later steps share: the
 * note on what was left out, the drawing and the check for modules that are too small. Notes go to
 * standard error, so with "-o -" the standard output holds the drawing alone.
 */
#include "cli/cmd_qr.h"

#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cli/cliio.h"
#include "cli/command.h"
#include "qrcode/cardqr.h"

namespace {

const QString Description =
    QStringLiteral("Draws the card's standard vCard as a QR code: PNG or SVG by the file's extension, or with -o -\n"
                   "in the terminal. --size is the picture's width in pixels, quiet zone included; by default\n"
                   "400, or 4 pixels a module where that is wider, so that every phone's reader takes it.\n"
                   "A size that leaves fewer than 3 pixels a module is drawn, with a warning.\n"
                   "The code holds the business side of the card; --with-private adds the home address,\n"
                   "the home phone and fax, the personal e-mail and the personal notes.\n");

class QrCommand : public Command {
public:
    QrCommand() : Command(QStringLiteral("qr"), QStringLiteral("the card as a QR code"), Description)
    {
        argument(QStringLiteral("CARD.obn"), {});
    }

protected:
    int execute(const QCommandLineParser& parser) override
    {
        // 0 means that no --size was given; it cannot be mistaken for a size, as those start at
        // 21.
        int size = 0;
        if (parser.isSet(m_size)) {
            bool ok = false;
            size = parser.value(m_size).toInt(&ok);
            // toInt() clears ok for text that is no number and for one too large for an int, so
            // the limits are compared with a real value only.
            if (!ok || size < 21 || size > 20000)
                return usageError(QStringLiteral("--size takes a number of pixels from 21 to 20000"));
        }
        const QString output = parser.value(m_output);
        const CardQr::Fields fields =
            parser.isSet(m_withPrivate) ? CardQr::Fields::WithPrivate : CardQr::Fields::Business;
        const CardQr::Code code = CardQr::Make(ReadCardFile(parser.positionalArguments().first()), fields);
        // What did not fit the code is told, but the code is drawn all the same and the exit code
        // stays 0.
        if (!code.leftOut().isEmpty())
            WriteStderr(QStringLiteral("velmora qr: ") + code.leftOut());
        if (output == u"-")
            WriteStdout(CardQr::ToText(code).toUtf8());
        else
            CardQr::Save(code, output, size > 0 ? size : CardQr::DefaultSide(code));
        // Only a size that was asked for is checked, and not for the terminal, where it has no
        // effect. The width advised counts the quiet zone on both sides: at 3 pixels a module, a
        // code 57 modules wide with a zone of 4 would need 3 * (57 + 8) = 195.
        if (size > 0 && output != u"-" && CardQr::ScaleFor(code, size) < CardQr::ReadableScale)
            WriteStderr(QStringLiteral("velmora qr: 每个模块只有 %1 像素，有的手机读不出；--size 至少要 %2。")
                            .arg(CardQr::ScaleFor(code, size))
                            .arg(CardQr::ReadableScale * (code.width + 2 * CardQr::QuietZone)));
        return ExitOk;
    }

private:
    const QCommandLineOption m_output =
        option({QStringLiteral("o")}, QStringLiteral("the picture to write, or - for the terminal"),
               QStringLiteral("FILE.png|FILE.svg|-"), Need::Required);
    const QCommandLineOption m_size =
        option({QStringLiteral("size")}, QStringLiteral("the picture's width in pixels (21 to 20000)"),
               QStringLiteral("PIXELS"));
    const QCommandLineOption m_withPrivate =
        option({QStringLiteral("with-private")},
               QStringLiteral("also the home address, home phones, personal e-mail and notes"));
};

} // namespace

std::unique_ptr<Command> MakeQrCommand()
{
    return std::make_unique<QrCommand>();
}
