/*
 * Converts between card files and standard vCards, one function per direction. Both walk their
 * arguments once and check the combination only after the walk, so options may come in any order.
 * Input is read and converted in full before output is opened, and exceptions are left to the
 * caller. An import into a folder also works out a file name per card, unique within that run.
 */
#include "cli/cmd_vcard.h"

#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cardrecord/savefile.h"
#include "cardrecord/vcardexchange.h"
#include "cli/cliio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString ExportUsage =
    QStringLiteral("usage: velmora export CARD.obn [-o FILE.vcf] [--vcard 2.1|3.0|4.0] [--charset utf-8|gb18030]\n"
                   "Writes the card as a standard vCard (3.0 unless told), to the standard output unless -o.\n"
                   "--charset gb18030 writes for old Chinese address books (2.1 and 3.0; 4.0 is UTF-8 only).\n");
const QString ImportUsage = QStringLiteral("usage: velmora import FILE.vcf -o CARD.obn\n"
                                           "       velmora import FILE.vcf --all DIR\n"
                                           "Makes a card file of the first vCard in FILE.vcf, or with --all one card\n"
                                           "file per vCard in DIR, named after each card.\n");

// The value after an option, or the usage error.
bool takeValue(const QStringList& args, qsizetype& i, QString& value)
{
    // Nothing is consumed when the option is the last word: i and value stay as they were.
    if (i + 1 >= args.size())
        return false;
    // Moves i onto the value, so the caller's ++i steps past it: for "-o x.vcf a.obn", i goes 0 to
    // 1 here and the loop goes on at 2. A value may begin with a dash, which is how "-o -" gets
    // through.
    value = args[++i];
    return true;
}

// Turns the card's formatted name into a file name that stays inside the target folder:
// separators, colons and control characters become "_", so "A/B: C" gives "A_B_ C.obn". The number
// is used only when no usable name is left.
QString fileNameFor(const TmsVCard& card, int number)
{
    QString name = Gbk::toUnicode(card.Identification.FormattedName).trimmed();
    for (QChar& c : name)
        if (c == u'/' || c == u'\\' || c == u':' || c.unicode() < 0x20)
            c = u'_';
    // "." and ".." are replaced like an empty name, so the third card of a file without a name
    // becomes "card3.obn".
    if (name.isEmpty() || name == u"." || name == u"..")
        name = QStringLiteral("card%1").arg(number);
    return name + QStringLiteral(".obn");
}

} // namespace

int cmdExport(const QStringList& args)
{
    if (WantsHelp(args))
        return ShowHelp(ExportUsage);
    QString card;
    QString output;
    VCard::WriteOptions options;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString value;
        if (args[i] == u"-o") {
            if (!takeValue(args, i, output))
                return UsageError(ExportUsage, QStringLiteral("-o needs a file"));
        } else if (args[i] == u"--vcard") {
            if (!takeValue(args, i, value))
                return UsageError(ExportUsage, QStringLiteral("--vcard needs a version"));
            // 3.0 needs no assignment, as the options start with it; the last branch only refuses
            // what is none of the three.
            if (value == u"2.1")
                options.version = VCard::Version::V21;
            else if (value == u"4.0")
                options.version = VCard::Version::V40;
            else if (value != u"3.0")
                return UsageError(ExportUsage, QStringLiteral("unknown vCard version \"%1\"").arg(value));
        } else if (args[i] == u"--charset") {
            if (!takeValue(args, i, value))
                return UsageError(ExportUsage, QStringLiteral("--charset needs a charset"));
            if (value.compare(QStringLiteral("gb18030"), Qt::CaseInsensitive) == 0)
                options.charset = VCard::Charset::Gb18030;
            else if (value.compare(QStringLiteral("utf-8"), Qt::CaseInsensitive) != 0)
                return UsageError(ExportUsage, QStringLiteral("unknown charset \"%1\"").arg(value));
        } else if (card.isEmpty() && !args[i].startsWith(u'-')) {
            // Only the first word without a leading dash is the card; a second one falls through
            // to the usage error.
            card = args[i];
        } else {
            return UsageError(ExportUsage, QStringLiteral("unknown argument \"%1\"").arg(args[i]));
        }
    }
    if (card.isEmpty())
        return UsageError(ExportUsage, QStringLiteral("no card file"));
    // Checked after the loop because --charset may stand before --vcard.
    if (options.version == VCard::Version::V40 && options.charset != VCard::Charset::Utf8)
        return UsageError(ExportUsage, QStringLiteral("vCard 4.0 is UTF-8 only (RFC 6350); --charset gb18030 needs "
                                                      "--vcard 2.1 or 3.0"));
    // The card changed last when its file did.
    options.revision = QFileInfo(card).lastModified();
    // The card is read and converted before the output is touched, so an exception from either
    // step leaves an existing output file as it was.
    const QByteArray vcard = VCard::Write(ReadCardFile(card), options);
    if (output.isEmpty() || output == u"-")
        WriteStdout(vcard);
    else
        WriteFileWhole(output, vcard);
    return ExitOk;
}

int cmdImport(const QStringList& args)
{
    if (WantsHelp(args))
        return ShowHelp(ImportUsage);
    QString source;
    QString output;
    QString allDir;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"-o") {
            if (!takeValue(args, i, output))
                return UsageError(ImportUsage, QStringLiteral("-o needs a file"));
        } else if (args[i] == u"--all") {
            if (!takeValue(args, i, allDir))
                return UsageError(ImportUsage, QStringLiteral("--all needs a folder"));
        } else if (source.isEmpty() && !args[i].startsWith(u'-')) {
            source = args[i];
        } else {
            return UsageError(ImportUsage, QStringLiteral("unknown argument \"%1\"").arg(args[i]));
        }
    }
    // The two isEmpty() results are equal when both targets are given or neither is, so this one
    // comparison demands exactly one of -o and --all.
    if (source.isEmpty() || output.isEmpty() == allDir.isEmpty())
        return UsageError(ImportUsage, QStringLiteral("give FILE.vcf and either -o CARD.obn or --all DIR"));
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        throw VelmoraError::cannotOpen(QFileInfo(source).absoluteFilePath(), file.errorString());
    // Every card is read before anything is written: a malformed vCard writes nothing.
    const QList<TmsVCard> cards = VCard::Read(file.readAll());
    if (!output.isEmpty()) {
        SaveCardFile(cards.first(), output);
        return ExitOk;
    }
    QDir().mkpath(allDir);
    QStringList taken;
    for (int i = 0; i < cards.size(); ++i) {
        QString name = fileNameFor(cards[i], i + 1);
        // Counts up from 2 until the name is free among those given in this run; chopped(4) takes
        // off ".obn" before the number goes in. Three cards named Li become "Li.obn", "Li (2).obn"
        // and "Li (3).obn".
        for (int n = 2; taken.contains(name); ++n)
            name = fileNameFor(cards[i], i + 1).chopped(4) + QStringLiteral(" (%1).obn").arg(n);
        taken << name;
        SaveCardFile(cards[i], QDir(allDir).filePath(name));
    }
    return ExitOk;
}
