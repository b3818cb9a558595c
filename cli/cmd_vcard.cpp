/*
 * Turns card files into vCards and vCards into card files. Export maps the version and charset
 * words to write options, gets the bytes from VCardOfFile and writes them to standard output or a
 * file. Import parses the whole vCard file, then either saves the first contact under the -o name
 * or passes all contacts to SaveAll, and reports on standard error which properties the card files
 * do not hold. The two version helpers at the end are shared through the header.
 */
#include "cli/cmd_vcard.h"

#include "cardbox/cardlist.h"
#include "cardbox/cardstore.h"
#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cardrecord/savefile.h"
#include "cardrecord/vcardexchange.h"
#include "cli/cliio.h"
#include "cli/command.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace {

// Every contact is read before anything is written: a malformed vCard writes nothing.
QList<VCard::Contact> ReadVCardFile(const QString& source)
{
    // Opened without the Text flag: the bytes reach ReadContacts with their line ends and encoding
    // as they are in the file.
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        throw VelmoraError::cannotOpen(QFileInfo(source).absoluteFilePath(), file.errorString());
    return VCard::ReadContacts(file.readAll());
}

// What the card files cannot hold is said, never dropped in silence: the collection keeps it.
void SayWhatCardFilesLeaveOut(const QList<VCard::Contact>& contacts)
{
    // `count` is the number of contacts with such properties, `names` the distinct property names
    // in the order first met. Two contacts that both keep X-A, one of them X-B as well, give 2 and
    // "X-A、X-B".
    QStringList names;
    int count = 0;
    for (const VCard::Contact& contact : contacts) {
        const QStringList kept = VCard::KeptPropertyNames(contact.source);
        count += !kept.isEmpty();
        for (const QString& name : kept)
            if (!names.contains(name))
                names << name;
    }
    if (count > 0)
        WriteStderr(QStringLiteral("velmora import: %1 张联系人有名片文件没有栏目的资料（%2），没有写进名片文件；"
                                   "要连同这些资料一起保存，请用 velmora cards import\n")
                        .arg(count)
                        .arg(names.join(QStringLiteral("、"))));
}

// One card file per card in the folder, named by the collection's rule (namesakes beside each
// other, never a hidden file, never longer than a file name may be).
void SaveAll(const QList<VCard::Contact>& contacts, const QString& folder)
{
    // mkpath also succeeds when the folder is already there, so an import can add to an existing
    // one.
    if (!QDir().mkpath(folder))
        throw VelmoraError::cannotCreate(QFileInfo(folder).absoluteFilePath(), SystemErrorText(errno));
    CardStore store(QDir(folder).absolutePath() + u'/', CardStore::Keeps::CardsOnly);
    std::vector<IncomingCard> cards;
    for (const VCard::Contact& contact : contacts) {
        // Only the card and its origin are handed over. contact.source stays behind, which is why
        // the caller reports what the files leave out.
        IncomingCard card;
        card.card = contact.card;
        card.origin.kind = CardOrigin::Kind::Import;
        cards.push_back(std::move(card));
    }
    int same = 0;
    for (const CardStore::Outcome& outcome : store.addAll(cards)) {
        // `stored` has to be tested before it is read below. The first failure ends the import
        // with its text; nothing here takes back cards that addAll has already stored.
        if (!outcome.stored)
            throw VelmoraError(outcome.failure);
        // Unchanged and Older are no errors: the folder already has this person's card, as new or
        // newer. They are counted so that fewer new files than contacts is explained.
        same += outcome.stored->result == CardList::StoreResult::Unchanged ||
                outcome.stored->result == CardList::StoreResult::Older;
    }
    if (same > 0)
        WriteStderr(
            QStringLiteral("velmora import: %1 张联系人与文件夹里同一人的名片相同（或不比它新），没有另写文件\n")
                .arg(same));
}

// The vCard of a card file: a card of the collection merged with what its source wrote.
QByteArray VCardOfFile(const QString& path, VCard::WriteOptions options, bool versionAsItCame)
{
    // The folders are compared as QDir, so a trailing slash makes no difference. Only a card of
    // the collection goes through the store, which is given the file name alone. For any other
    // file `versionAsItCame` plays no part and options.version decides.
    const QFileInfo file(path);
    if (file.exists() && QDir(file.absolutePath()) == QDir(CardList::CardDirectory()))
        return CardStore(CardList::CardDirectory()).vcardOf(file.fileName(), options, versionAsItCame);
    return VCard::Write(ReadCardFile(path), options);
}

class ExportCommand : public Command {
public:
    ExportCommand()
        : Command(QStringLiteral("export"), QStringLiteral("the card as a standard vCard"),
                  QStringLiteral("Writes the card as a standard vCard (3.0 unless told), to the standard output "
                                 "unless -o.\n"
                                 "--charset gb18030 writes for old Chinese address books (2.1 and 3.0; 4.0 is "
                                 "UTF-8 only).\n"))
    {
        argument(QStringLiteral("CARD.obn"), {});
    }

protected:
    int execute(const QCommandLineParser& parser) override
    {
        VCard::WriteOptions options;
        if (const std::optional<QString> problem = TakeVersionOption(parser, m_version, options))
            return usageError(*problem);
        // An option not given yields an empty string, which leaves the default charset in place.
        // The charset word is matched in any case ("GB18030" works), while the version word has to
        // match exactly.
        const QString charset = parser.value(m_charset);
        if (charset.compare(QStringLiteral("gb18030"), Qt::CaseInsensitive) == 0)
            options.charset = VCard::Charset::Gb18030;
        else if (!charset.isEmpty() && charset.compare(QStringLiteral("utf-8"), Qt::CaseInsensitive) != 0)
            return usageError(QStringLiteral("unknown charset \"%1\"").arg(charset));
        // Needs both options already taken, since each is valid alone and only the pair is
        // refused.
        if (options.version == VCard::Version::V40 && options.charset != VCard::Charset::Utf8)
            return usageError(QStringLiteral("vCard 4.0 is UTF-8 only (RFC 6350); --charset gb18030 needs "
                                             "--vcard 2.1 or 3.0"));
        const QString card = parser.positionalArguments().first();
        // The card changed last when its file did.
        options.revision = QFileInfo(card).lastModified();
        // Without --vcard a collection card may keep the version it came in. Naming a version,
        // even the default one, turns that off.
        const QByteArray vcard = VCardOfFile(card, options, !parser.isSet(m_version));
        const QString output = parser.value(m_output);
        // A missing -o and "-o -" both mean standard output. The vCard is complete by now, so a
        // card that could not be read leaves an existing output file as it was.
        if (output.isEmpty() || output == u"-")
            WriteStdout(vcard);
        else
            WriteFileWhole(output, vcard);
        return ExitOk;
    }

private:
    const QCommandLineOption m_output =
        option({QStringLiteral("o")}, QStringLiteral("the vCard file to write"), QStringLiteral("FILE.vcf"));
    const QCommandLineOption m_version =
        option({QStringLiteral("vcard")}, QStringLiteral("the vCard version"), QStringLiteral("2.1|3.0|4.0"));
    const QCommandLineOption m_charset =
        option({QStringLiteral("charset")}, QStringLiteral("the character set"), QStringLiteral("utf-8|gb18030"));
};

class ImportCommand : public Command {
public:
    ImportCommand()
        : Command(QStringLiteral("import"), QStringLiteral("card files of standard vCards"),
                  QStringLiteral("Makes a card file of the first vCard in FILE.vcf, or with --all one card\n"
                                 "file per vCard in DIR, named after each card.\n"))
    {
        argument(QStringLiteral("FILE.vcf"), {});
    }

protected:
    int execute(const QCommandLineParser& parser) override
    {
        // Equal means both or neither were given; exactly one of the two is wanted.
        if (parser.isSet(m_output) == parser.isSet(m_all))
            return usageError(QStringLiteral("give FILE.vcf and either -o CARD.obn or --all DIR"));
        const QList<VCard::Contact> contacts = ReadVCardFile(parser.positionalArguments().first());
        if (parser.isSet(m_output)) {
            // The origin records the absolute path, so that it still names the file when read from
            // another working directory.
            CardOrigin imported = CardOrigin::Of(CardOrigin::Kind::Import);
            imported.file = QFileInfo(parser.positionalArguments().first()).absoluteFilePath();
            const QString output = parser.value(m_output);
            // With -o only the first contact is written, even from a file with several. The report
            // below is therefore cut to that one: the others were not imported, so nothing of them
            // was left out of a file.
            CardStore::SaveCard(contacts.first().card, output, imported, contacts.first().source);
            // A card of the collection keeps the rest beside it; any other card file cannot.
            if (!CardStore::InCollection(output))
                SayWhatCardFilesLeaveOut(contacts.mid(0, 1));
        } else {
            // SaveAll throws on a failure, so the report after it appears only when all contacts
            // were dealt with.
            SaveAll(contacts, parser.value(m_all));
            SayWhatCardFilesLeaveOut(contacts);
        }
        return ExitOk;
    }

private:
    // Neither this nor --all can be declared as required: missingParts would then ask for both,
    // while execute wants one of them.
    const QCommandLineOption m_output =
        option({QStringLiteral("o")}, QStringLiteral("the card file to write"), QStringLiteral("CARD.obn"));
    const QCommandLineOption m_all = option(
        {QStringLiteral("all")}, QStringLiteral("a card file for every vCard, in this folder"), QStringLiteral("DIR"));
};

} // namespace

// A text in the result means failure, nullopt success. Without the option, options.version keeps
// the caller's value. It is set only after the word was recognised, so "--vcard 3" leaves it
// unchanged as well.
std::optional<QString> TakeVersionOption(const QCommandLineParser& parser, const QCommandLineOption& option,
                                         VCard::WriteOptions& options)
{
    if (!parser.isSet(option))
        return std::nullopt;
    const std::optional<VCard::Version> version = VCardVersionOf(parser.value(option));
    if (!version)
        return QStringLiteral("unknown vCard version \"%1\"").arg(parser.value(option));
    options.version = *version;
    return std::nullopt;
}

// The match is exact: "3" and "v3.0" give none.
std::optional<VCard::Version> VCardVersionOf(const QString& word)
{
    if (word == u"2.1")
        return VCard::Version::V21;
    if (word == u"3.0")
        return VCard::Version::V30;
    if (word == u"4.0")
        return VCard::Version::V40;
    return std::nullopt;
}

std::unique_ptr<Command> MakeExportCommand()
{
    return std::make_unique<ExportCommand>();
}

std::unique_ptr<Command> MakeImportCommand()
{
    return std::make_unique<ImportCommand>();
}
