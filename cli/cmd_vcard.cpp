#include "cli/cmd_vcard.h"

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

namespace {

QString fileNameFor(const TmsVCard& card, int number)
{
    QString name = Gbk::toUnicode(card.Identification.FormattedName).trimmed();
    for (QChar& c : name)
        if (c == u'/' || c == u'\\' || c == u':' || c.unicode() < 0x20)
            c = u'_';
    if (name.isEmpty() || name == u"." || name == u"..")
        name = QStringLiteral("card%1").arg(number);
    return name + QStringLiteral(".obn");
}

// Every card is read before anything is written: a malformed vCard writes nothing.
QList<TmsVCard> ReadVCardFile(const QString& source)
{
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        throw VelmoraError::cannotOpen(QFileInfo(source).absoluteFilePath(), file.errorString());
    return VCard::Read(file.readAll());
}

// One card file per card in the folder, named after the card.
void SaveAll(const QList<TmsVCard>& cards, const QString& folder)
{
    QDir().mkpath(folder);
    QStringList taken;
    for (int i = 0; i < cards.size(); ++i) {
        QString name = fileNameFor(cards[i], i + 1);
        for (int n = 2; taken.contains(name); ++n)
            name = fileNameFor(cards[i], i + 1).chopped(4) + QStringLiteral(" (%1).obn").arg(n);
        taken << name;
        SaveCardFile(cards[i], QDir(folder).filePath(name));
    }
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
        if (parser.isSet(m_version)) {
            const auto version = VCardVersionOf(parser.value(m_version));
            if (!version)
                return usageError(QStringLiteral("unknown vCard version \"%1\"").arg(parser.value(m_version)));
            options.version = *version;
        }
        const QString charset = parser.value(m_charset);
        if (charset.compare(QStringLiteral("gb18030"), Qt::CaseInsensitive) == 0)
            options.charset = VCard::Charset::Gb18030;
        else if (!charset.isEmpty() && charset.compare(QStringLiteral("utf-8"), Qt::CaseInsensitive) != 0)
            return usageError(QStringLiteral("unknown charset \"%1\"").arg(charset));
        if (options.version == VCard::Version::V40 && options.charset != VCard::Charset::Utf8)
            return usageError(QStringLiteral("vCard 4.0 is UTF-8 only (RFC 6350); --charset gb18030 needs "
                                             "--vcard 2.1 or 3.0"));
        const QString card = parser.positionalArguments().first();
        // The card changed last when its file did.
        options.revision = QFileInfo(card).lastModified();
        const QByteArray vcard = VCard::Write(ReadCardFile(card), options);
        const QString output = parser.value(m_output);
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
        if (parser.isSet(m_output) == parser.isSet(m_all))
            return usageError(QStringLiteral("give FILE.vcf and either -o CARD.obn or --all DIR"));
        const QList<TmsVCard> cards = ReadVCardFile(parser.positionalArguments().first());
        if (parser.isSet(m_output))
            SaveCardFile(cards.first(), parser.value(m_output));
        else
            SaveAll(cards, parser.value(m_all));
        return ExitOk;
    }

private:
    const QCommandLineOption m_output =
        option({QStringLiteral("o")}, QStringLiteral("the card file to write"), QStringLiteral("CARD.obn"));
    const QCommandLineOption m_all = option(
        {QStringLiteral("all")}, QStringLiteral("a card file for every vCard, in this folder"), QStringLiteral("DIR"));
};

} // namespace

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
