/*
 * Dispatches the command line through one constant table that also supplies the help listing and
 * tells which verbs need fonts. The start-up code asks about fonts first, before an application
 * object exists, and then hands over the words after the program name. The first word picks the
 * entry, the rest go to its function, and that function's result becomes the exit status unless an
 * exception turns it into a failure.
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

#include <QTextStream>
#include <array>
#include <cstdio>
#include <new>

namespace {

// Gives the settings command the signature the table needs. The streams are local, so their
// buffered text is flushed when they go out of scope on return.
int cmdSettings(const QStringList& args)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    return RunSettingsCommand(args, out, err);
}

// The table of verbs, in the order `velmora --help` lists them.
const std::array Verbs = {
    Verb{"show", "show FILE               the card in a card file as JSON", cmdShow},
    Verb{"decode", "decode FILE             the card text of a card file (GBK)", cmdDecode},
    Verb{"encode", "encode [FILE]           card text (FILE or stdin) in card file form", cmdEncode},
    Verb{"new", "new -o FILE --set PATH=VALUE ...  build a card and save it as a card file", cmdNew},
    Verb{"send", "send --to ADDRESSES [--subject FIELD] [--priority 0-4] FILE  mail a card file", cmdSend},
    Verb{"receive", "receive [--store] [--json]  list (and store) the card messages of the POP3 mailbox", cmdReceive},
    Verb{"sync", "sync [--json] [--dry-run]  the card directory and the CardDAV address book in step", cmdSync},
    Verb{"settings", "settings show|set ...  the mail settings in Mail.ini", cmdSettings},
    Verb{"export", "export CARD.obn [-o FILE.vcf] [--vcard 2.1|3.0|4.0]  the card as a standard vCard", cmdExport},
    Verb{"import", "import FILE.vcf -o CARD.obn | --all DIR  card files of standard vCards", cmdImport},
    Verb{"qr", "qr CARD.obn -o FILE.png|FILE.svg|- [--size PIXELS]  the card as a QR code", cmdQr},
    Verb{"cards", "cards list|export|import|reindex ...  the collection of cards in the card directory", cmdCards},
    Verb{"print", "print CARD.obn -o FILE.pdf [--no-qr]  the card printed on an A4 page, as PDF", cmdPrint, true},
    Verb{"scan", "scan PICTURE -o CARD.obn [--json]  a paper card read from a photo or scan (PNG, JPEG)", cmdScan},
};

// Built from the table on each call, so a new entry shows up in the help and in the usage errors
// without further work.
QString Listing()
{
    QString text = QStringLiteral("usage: velmora VERB [ARGS...]   (velmora VERB --help for more)\n");
    for (const Verb& verb : Verbs)
        text += QStringLiteral("  ") + QString::fromUtf8(verb.summary) + QLatin1Char('\n');
    return text;
}

} // namespace

// Runs before any Qt application object exists, so it only compares names. An unknown name gives
// false, and the error for it comes later from RunVerb.
bool VerbDrawsText(const QString& name)
{
    for (const Verb& verb : Verbs) {
        if (name == QLatin1String(verb.name))
            return verb.drawsText;
    }
    return false;
}

int RunVerb(const QStringList& args)
{
    if (args.isEmpty())
        return UsageError(Listing(), QStringLiteral("no verb given"));
    const QString& name = args.first();
    // Tested before the table is searched, so an entry with one of these names could not be
    // reached.
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help"))
        return ShowHelp(Listing());
    for (const Verb& verb : Verbs) {
        if (name != QLatin1String(verb.name))
            continue;
        try {
            // mid(1) drops the verb's own name, so a verb sees its first argument at index 0.
            return verb.run(args.mid(1));
        } catch (const VelmoraError& e) {
            WriteStderr(e.text());
        } catch (const std::bad_alloc&) {
            WriteStderr(QStringLiteral("Out of memory."));
        }
        // Reached only after one of the handlers above, since a verb that ends normally has
        // returned its own status. Exceptions of other types are not caught here.
        return ExitFailure;
    }
    return UsageError(Listing(), QStringLiteral("unknown verb \"%1\"").arg(name));
}
