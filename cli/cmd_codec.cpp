/*
 * Turns a card file into its plain card text and back, each verb passing a list of byte lines
 * through read, convert and join, so that the GBK text does not go through a QString on its way to
 * the standard output.
 */
#include "cli/cmd_codec.h"

#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardrecord/textlines.h"
#include "cli/cliio.h"

namespace {

const QString DecodeUsage = QStringLiteral("usage: velmora decode FILE\n"
                                           "Writes the card text of the card file FILE to the standard output:\n"
                                           "the lines after the first Base64-decoded, GBK bytes, CR LF line ends.\n");
const QString EncodeUsage = QStringLiteral("usage: velmora encode [FILE]\n"
                                           "Writes the card text in FILE, or on the standard input, in card file\n"
                                           "form to the standard output: the lines after the first Base64-encoded.\n");

} // namespace

int cmdDecode(const QStringList& args)
{
    if (WantsHelp(args))
        return ShowHelp(DecodeUsage);
    if (args.size() != 1)
        return UsageError(DecodeUsage, QStringLiteral("decode takes one card file"));
    WriteStdout(JoinLines(DecodeCardLines(ReadLinesFromFile(args.first()))));
    return ExitOk;
}

int cmdEncode(const QStringList& args)
{
    if (WantsHelp(args))
        return ShowHelp(EncodeUsage);
    if (args.size() > 1)
        return UsageError(EncodeUsage, QStringLiteral("encode takes at most one file"));
    // With no FILE the whole standard input is read before anything is encoded. A word such as -
    // is a file name here, not a sign for the standard input.
    const QByteArrayList lines = args.isEmpty() ? SplitLines(ReadStdin()) : ReadLinesFromFile(args.first());
    WriteStdout(JoinLines(EncodeCardLines(lines)));
    return ExitOk;
}
