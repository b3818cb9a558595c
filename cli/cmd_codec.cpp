/*
 * Turns a card file into card text and back with two verbs built alike: get the lines, decode or
 * encode them, join them and write the result. The text passes between the steps as bytes, without
 * a detour through QString here.
 */
#include "cli/cmd_codec.h"

#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardrecord/textlines.h"
#include "cli/cliio.h"
#include "cli/command.h"

namespace {

class DecodeCommand : public Command {
public:
    DecodeCommand()
        : Command(QStringLiteral("decode"), QStringLiteral("the card text of a card file (GBK)"),
                  QStringLiteral("Writes the card text of the card file FILE to the standard output:\n"
                                 "the lines after the first Base64-decoded, GBK bytes, CR LF line ends.\n"))
    {
        argument(QStringLiteral("FILE"), {});
    }

protected:
    int execute(const QCommandLineParser& parser) override
    {
        // Reads from the inside out. The whole result is in memory before anything is written, so
        // an error thrown while reading or decoding leaves the standard output empty.
        WriteStdout(JoinLines(DecodeCardLines(ReadLinesFromFile(parser.positionalArguments().first()))));
        return ExitOk;
    }
};

class EncodeCommand : public Command {
public:
    EncodeCommand()
        : Command(QStringLiteral("encode"), QStringLiteral("card text (FILE or stdin) in card file form"),
                  QStringLiteral("Writes the card text in FILE, or on the standard input, in card file\n"
                                 "form to the standard output: the lines after the first Base64-encoded.\n"))
    {
        argument(QStringLiteral("FILE"), {}, Need::Optional);
    }

protected:
    int execute(const QCommandLineParser& parser) override
    {
        const QStringList files = parser.positionalArguments();
        // Standard input comes as one block and has to be split here, whereas ReadLinesFromFile()
        // already returns lines.
        const QByteArrayList lines = files.isEmpty() ? SplitLines(ReadStdin()) : ReadLinesFromFile(files.first());
        WriteStdout(JoinLines(EncodeCardLines(lines)));
        return ExitOk;
    }
};

} // namespace

std::unique_ptr<Command> MakeDecodeCommand()
{
    return std::make_unique<DecodeCommand>();
}

std::unique_ptr<Command> MakeEncodeCommand()
{
    return std::make_unique<EncodeCommand>();
}
