/*
 * Finds the verb named by the first word of the command line, runs it and turns the errors it
 * throws into an exit status. A single table builds the commands, and dispatch, the help listing,
 * the font question and the bash completion all read it. The table is built afresh for each call,
 * so no command object is shared between calls. The program asks VerbDrawsText before it creates
 * its application object and calls RunVerb afterwards.
 */
#include "cli/verbs.h"

#include "cardrecord/error.h"
#include "cli/cliio.h"
#include "cli/cmd_cards.h"
#include "cli/cmd_codec.h"
#include "cli/cmd_new.h"
#include "cli/cmd_print.h"
#include "cli/cmd_qr.h"
#include "cli/cmd_receive.h"
#include "cli/cmd_scan.h"
#include "cli/cmd_send.h"
#include "cli/cmd_settings.h"
#include "cli/cmd_show.h"
#include "cli/cmd_sync.h"
#include "cli/cmd_vcard.h"
#include "cli/command.h"

#include <new>

namespace {

// The table of verbs, in the order `velmora --help` lists them.
std::vector<std::unique_ptr<Command>> Verbs()
{
    std::vector<std::unique_ptr<Command>> verbs;
    // The loop deduces one type from the braced list, so every factory named here must have the
    // same signature.
    for (auto make : {MakeShowCommand, MakeDecodeCommand, MakeEncodeCommand, MakeNewCommand, MakeSendCommand,
                      MakeReceiveCommand, MakeSyncCommand, MakeSettingsCommand, MakeExportCommand, MakeImportCommand,
                      MakeQrCommand, MakeCardsCommand, MakePrintCommand, MakeScanCommand})
        verbs.push_back(make());
    return verbs;
}

QString Listing(const std::vector<std::unique_ptr<Command>>& verbs)
{
    QString text = QStringLiteral("usage: velmora VERB [ARGS...]   (velmora VERB --help for more)\n");
    for (const auto& verb : verbs)
        text += QStringLiteral("  ") + verb->listingLine() + QLatin1Char('\n');
    return text;
}

// Other exception types pass through to the caller. The last return is reached only after one of
// the handlers has printed its message.
int RunCaught(Command& verb, const QStringList& args)
{
    try {
        return verb.run(args);
    } catch (const VelmoraError& e) {
        WriteStderr(e.text());
    } catch (const std::bad_alloc&) {
        WriteStderr(QStringLiteral("Out of memory."));
    }
    return ExitFailure;
}

} // namespace

// Runs before an application object exists, so building the table must not need one. An unknown
// name or a word such as "--help" gives false, and RunVerb deals with it later.
bool VerbDrawsText(const QString& name)
{
    for (const auto& verb : Verbs()) {
        if (verb->name() == name)
            return verb->drawsText();
    }
    return false;
}

int RunVerb(const QStringList& args)
{
    const std::vector<std::unique_ptr<Command>> verbs = Verbs();
    if (args.isEmpty())
        return UsageError(Listing(verbs), QStringLiteral("no verb given"));
    const QString& name = args.first();
    // Compared before the table, so a verb called "help" would never be reached. Words after it
    // are ignored: "help qr" prints the general listing.
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help"))
        return ShowHelp(Listing(verbs));
    // For the build: the completion script, which the installation carries.
    if (name == QLatin1String("--bash-completion") && args.size() == 1)
        return ShowHelp(BashCompletion());
    for (const auto& verb : verbs) {
        // The verb's own name is cut off: from "cards list X" the verb "cards" gets "list X".
        if (verb->name() == name)
            return RunCaught(*verb, args.mid(1));
    }
    return UsageError(Listing(verbs), QStringLiteral("unknown verb \"%1\"").arg(name));
}

QString BashCompletion()
{
    QStringList names;
    QString cases;
    for (const auto& verb : Verbs()) {
        names << verb->name();
        // A verb "qr" without sub-verbs and with the option words -o and --size gives: qr)
        // commands=""; options="-o --size" ;;
        cases += QStringLiteral("        %1) commands=\"%2\"; options=\"%3\" ;;\n")
                     .arg(verb->name(), verb->subcommandNames().join(u' '), verb->optionWords().join(u' '));
    }
    // Sub-verbs are offered only as the second word, options wherever the word begins with a dash.
    // Otherwise COMPREPLY stays empty and "-o default" falls back to file names. Both texts go
    // into one arg() call, so a percent mark inside them is not taken for a placeholder.
    return QStringLiteral("# bash completion for velmora, made from the declarations of its verbs at build time.\n"
                          "_velmora()\n"
                          "{\n"
                          "    local cur=${COMP_WORDS[COMP_CWORD]}\n"
                          "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
                          "        COMPREPLY=($(compgen -W \"%1 --help\" -- \"$cur\"))\n"
                          "        return\n"
                          "    fi\n"
                          "    local commands=\"\" options=\"\"\n"
                          "    case ${COMP_WORDS[1]} in\n"
                          "%2"
                          "    esac\n"
                          "    if [[ $cur == -* ]]; then\n"
                          "        COMPREPLY=($(compgen -W \"$options --help\" -- \"$cur\"))\n"
                          "    elif [ \"$COMP_CWORD\" -eq 2 ] && [ -n \"$commands\" ]; then\n"
                          "        COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
                          "    fi\n"
                          "}\n"
                          "complete -o default -F _velmora velmora\n")
        .arg(names.join(u' '), cases);
}
