#include "cmd_new.h"

#include "cardfields.h"
#include "cardform.h"
#include "cliio.h"
#include "error.h"
#include "gbk.h"

#include <QSet>

namespace {

const QString Usage =
    QStringLiteral("usage: velmora new -o FILE --set PATH=VALUE ...\n"
                   "Builds a card and saves it as the card file FILE. PATH is a record path as `velmora show`\n"
                   "prints it (\"Identification.FormattedName\", \"TelecomInfo.Phone4.Number\"); a note takes one\n"
                   "line per --set of its path. Values are UTF-8 and are stored in GBK. As in the editor, the\n"
                   "first address is the home address (HOME) and the second the company address (WORK).\n");

CardField* FindField(std::vector<CardField>& fields, const QString& path)
{
    for (CardField& field : fields) {
        if (field.path == path)
            return &field;
    }
    return nullptr;
}

// A value that GBK cannot hold would be stored as '?': refuse it rather than save a changed card.
QByteArray ToGbk(const QString& path, const QString& value)
{
    const QByteArray gbk = Gbk::fromUnicode(value);
    if (Gbk::toUnicode(gbk) != value)
        throw VelmoraError(QStringLiteral("The value of %1 has characters that GBK cannot hold.").arg(path));
    return gbk;
}

} // namespace

int cmdNew(const QStringList& args)
{
    if (WantsHelp(args))
        return ShowHelp(Usage);

    TmsVCard card;
    card.DeliveryInfo.Address1.Attributes.set(msaHome);
    card.DeliveryInfo.Address2.Attributes.set(msaWork);
    std::vector<CardField> fields = CardFields(card);
    QString output;
    QSet<QString> seen;

    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& word = args.at(i);
        const bool takesValue = word == QLatin1String("-o") || word == QLatin1String("--set");
        if (!takesValue)
            return UsageError(Usage, QStringLiteral("unexpected \"%1\"").arg(word));
        if (i + 1 == args.size())
            return UsageError(Usage, QStringLiteral("%1 needs a value").arg(word));
        const QString& value = args.at(++i);
        if (word == QLatin1String("-o")) {
            if (!output.isEmpty())
                return UsageError(Usage, QStringLiteral("-o given twice"));
            output = value;
            continue;
        }
        const qsizetype eq = value.indexOf(QLatin1Char('='));
        const QString path = value.left(eq);
        CardField* field = eq < 0 ? nullptr : FindField(fields, path);
        if (field == nullptr)
            return UsageError(Usage, QStringLiteral("no such field in \"%1\"").arg(value));
        const QString text = value.mid(eq + 1);
        if (auto* lines = std::get_if<QByteArrayList*>(&field->target)) {
            (*lines)->append(ToGbk(path, text));
        } else if (auto* string = std::get_if<QByteArray*>(&field->target)) {
            if (seen.contains(path))
                return UsageError(Usage, QStringLiteral("%1 given twice").arg(path));
            **string = ToGbk(path, text);
        } else {
            return UsageError(Usage, QStringLiteral("%1 cannot be set").arg(path));
        }
        seen.insert(path);
    }
    if (output.isEmpty())
        return UsageError(Usage, QStringLiteral("no output file (-o FILE)"));

    card.SaveToFile(output);
    CardTextToCardFile(output);
    return ExitOk;
}
