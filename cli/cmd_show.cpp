/*
 * Reads one card file and writes it to standard output as a single flat JSON object. CardFields
 * supplies each field as a path and a typed pointer, and std::visit with JsonValue picks the JSON
 * form by the pointer's type. The members are joined first and written in one call, so an error
 * thrown while reading or converting leaves standard output empty.
 */
#include "cli/cmd_show.h"

#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardrecord/gbk.h"
#include "cli/cardfields.h"
#include "cli/cliio.h"
#include "cli/command.h"

namespace {

const QString Description =
    QStringLiteral("Prints the card in the card file FILE as one JSON object, UTF-8. The keys are the record's paths\n"
                   "(\"TelecomInfo.Phone4.Number\"); notes are arrays of lines, attributes arrays of parameter words,\n"
                   "e-mail types member names (\"mseDefault\").\n");

QByteArray JsonString(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '"' || u == '\\')
            out += QStringLiteral("\\") + c;
        else if (u == '\n')
            out += QLatin1String("\\n");
        else if (u == '\r')
            out += QLatin1String("\\r");
        else if (u == '\t')
            out += QLatin1String("\\t");
        else if (u < 0x20)
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    out += QLatin1Char('"');
    return out.toUtf8();
}

QByteArray JsonText(const QByteArray& gbk)
{
    return JsonString(Gbk::toUnicode(gbk));
}

// `gbk` is true for text from the card and false for words from the tables, which are read as
// Latin-1. An empty list gives [].
QByteArray JsonArray(const QByteArrayList& items, bool gbk)
{
    QByteArrayList parts;
    for (const QByteArray& item : items)
        parts.append(gbk ? JsonText(item) : JsonString(QString::fromLatin1(item)));
    return '[' + parts.join(", ") + ']';
}

// Bit i stands for words[i], so a table must keep the order of its bits. The shared N makes a
// table of another size a compile error.
template <std::size_t N> QByteArrayList Words(const std::bitset<N>& set, const std::array<const char*, N>& words)
{
    QByteArrayList list;
    for (std::size_t i = 0; i < N; ++i) {
        if (set.test(i))
            list.append(words[i]);
    }
    return list;
}

// std::visit needs a call for every type the target can hold: a new type there needs an overload
// here.
struct JsonValue {
    QByteArray operator()(QByteArray* text) const { return JsonText(*text); }
    QByteArray operator()(QByteArrayList* lines) const { return JsonArray(*lines, true); }
    QByteArray operator()(TmsAddressAttributes* set) const { return JsonArray(Words(*set, AddressTypeWords), false); }
    QByteArray operator()(TmsPhoneAttributes* set) const { return JsonArray(Words(*set, PhoneTypeWords), false); }
    QByteArray operator()(TmsEmailType* type) const { return JsonString(QString::fromLatin1(EmailTypeNames[*type])); }
};

class ShowCommand : public Command {
public:
    ShowCommand() : Command(QStringLiteral("show"), QStringLiteral("the card in a card file as JSON"), Description)
    {
        argument(QStringLiteral("FILE"), {});
    }

protected:
    int execute(const QCommandLineParser& parser) override
    {
        TmsVCard card = ReadCardFile(parser.positionalArguments().first());
        QByteArrayList members;
        for (const CardField& field : CardFields(card))
            members.append("  " + JsonString(field.path) + ": " + std::visit(JsonValue{}, field.target));
        WriteStdout("{\n" + members.join(",\n") + "\n}\n");
        return ExitOk;
    }
};

} // namespace

std::unique_ptr<Command> MakeShowCommand()
{
    return std::make_unique<ShowCommand>();
}
