/*
 * Builds a card from PATH=VALUE words and saves it. The record first gets the editor's kinds, then
 * CardFields() lists its fields, and Assign() finds each path in that list and writes through the
 * target pointer straight into the record, which must therefore stay in place while the list is
 * used. The set of paths seen so far is shared by the assignments: it catches a single value given
 * twice and tells the first word of an attribute set from later ones. Nothing is saved until every
 * assignment has been accepted.
 */
#include "cli/cmd_new.h"

#include "cardbox/cardstore.h"
#include "cardfile/cardform.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cli/cardfields.h"
#include "cli/cliio.h"
#include "cli/command.h"

#include <QSet>

namespace {

const QString Description =
    QStringLiteral("Builds a card and saves it as the card file FILE. PATH is a record path as `velmora show`\n"
                   "prints it (\"Identification.FormattedName\", \"TelecomInfo.Phone4.Number\"); a note takes one\n"
                   "line per --set of its path. Values are UTF-8 and are stored in GBK. An attribute set takes\n"
                   "one parameter word per --set (\"TelecomInfo.Phone2.Attributes=HOME\"); an e-mail type a member\n"
                   "name or its word. As in the editor, each phone, address and the company e-mail carry the kind\n"
                   "of their place unless given: Phone1 CELL, Phone2 HOME VOICE, Phone3 HOME FAX, Phone4 WORK\n"
                   "VOICE, Phone5 WORK FAX, Address1 HOME, Address2 WORK, Email2 Company; an empty word\n"
                   "(\"TelecomInfo.Phone1.Attributes=\") leaves a set empty.\n");

// The path must match exactly, case included. The pointer returned leads into the vector and holds
// only while the vector is not resized; null means there is no such path.
CardField* FindField(std::vector<CardField>& fields, const QString& path)
{
    for (CardField& field : fields) {
        if (field.path == path)
            return &field;
    }
    return nullptr;
}

// A value that the card's character set cannot hold would be stored as '?': refuse it rather
// than save a changed card.
QByteArray ToGbk(const QString& path, const QString& value)
{
    const QByteArray gbk = Gbk::fromUnicode(value);
    // Converting back shows a loss: a character stored as '?' comes back as '?' and differs from
    // the original, while a '?' that was typed compares equal.
    if (Gbk::toUnicode(gbk) != value)
        throw VelmoraError(QStringLiteral("The value of %1 has characters that cannot be stored.").arg(path));
    return gbk;
}

// Bit i of the set belongs to words[i], so the table must keep the order of the bits. For Phone2,
// which starts as HOME VOICE, a first WORK clears both and sets WORK, and a following FAX gives
// WORK FAX.
template <std::size_t N>
bool AddWord(std::bitset<N>& set, const std::array<const char*, N>& words, const QString& word, bool first)
{
    if (first)
        set.reset(); // the first word given replaces the editor's default; an empty one leaves none
    if (word.isEmpty())
        return true;
    for (std::size_t i = 0; i < N; ++i) {
        if (word.compare(QLatin1String(words[i]), Qt::CaseInsensitive) == 0) {
            set.set(i);
            return true;
        }
    }
    // The set may already have been cleared here. The caller turns false into a usage error, so
    // that card is not saved.
    return false;
}

// An attribute takes one parameter word per --set; an e-mail type its member name or its word.
bool SetWord(const decltype(CardField::target)& target, const QString& word, bool first)
{
    // get_if gives null for a target of another type, so at most one of these branches is taken.
    // Assign() deals with plain values and note lines before it comes here.
    if (auto* const* set = std::get_if<TmsAddressAttributes*>(&target))
        return AddWord(**set, AddressTypeWords, word, first);
    if (auto* const* set = std::get_if<TmsPhoneAttributes*>(&target))
        return AddWord(**set, PhoneTypeWords, word, first);
    if (auto* const* type = std::get_if<TmsEmailType*>(&target)) {
        for (int m = 0; m < EmailTypeCount; ++m) {
            // The member name has to match exactly, the word in any case. Since the words may be
            // empty, an empty value can pick a type too.
            if (word == QLatin1String(EmailTypeNames[m]) ||
                word.compare(QLatin1String(EmailTypeWords[m]), Qt::CaseInsensitive) == 0) {
                **type = TmsEmailType(m);
                return true;
            }
        }
    }
    return false;
}

// Puts one PATH=VALUE into the card; the usage problem, if any.
QString Assign(std::vector<CardField>& fields, QSet<QString>& seen, const QString& assignment)
{
    // Only the first '=' splits, so a value may contain more: "A=b=c" gives the path A and the
    // value b=c. Without any '=' the index is -1, and the result is the same message as for an
    // unknown path.
    const qsizetype eq = assignment.indexOf(QLatin1Char('='));
    const QString path = assignment.left(eq);
    CardField* field = eq < 0 ? nullptr : FindField(fields, path);
    if (field == nullptr)
        return QStringLiteral("no such field in \"%1\"").arg(assignment);
    const QString text = assignment.mid(eq + 1);
    // Notes take a line and attribute sets a word per --set; every other field takes one value.
    const bool repeatable =
        !std::holds_alternative<QByteArray*>(field->target) && !std::holds_alternative<TmsEmailType*>(field->target);
    if (!repeatable && seen.contains(path))
        return QStringLiteral("%1 given twice").arg(path);
    if (auto* lines = std::get_if<QByteArrayList*>(&field->target))
        (*lines)->append(ToGbk(path, text));
    else if (auto* string = std::get_if<QByteArray*>(&field->target))
        **string = ToGbk(path, text);
    else if (!SetWord(field->target, text, !seen.contains(path)))
        return QStringLiteral("\"%1\" is no word of %2").arg(text, path);
    // Marked only after the value is in: a path marked earlier would make its first word look like
    // a later one, and the default kinds would stay.
    seen.insert(path);
    return {};
}

class NewCommand : public Command {
public:
    NewCommand()
        : Command(QStringLiteral("new"), QStringLiteral("build a card and save it as a card file"), Description)
    {
    }

protected:
    int execute(const QCommandLineParser& parser) override
    {
        TmsVCard card;
        SetEditorKinds(card);
        std::vector<CardField> fields = CardFields(card);
        QSet<QString> seen;
        // values() keeps the order of the command line, which decides the order of the note lines.
        // The first problem ends the verb before the save.
        for (const QString& assignment : parser.values(m_set)) {
            if (const QString problem = Assign(fields, seen, assignment); !problem.isEmpty())
                return usageError(problem);
        }
        CardStore::SaveCard(card, parser.value(m_output), CardOrigin::Of(CardOrigin::Kind::Edit));
        return ExitOk;
    }

private:
    const QCommandLineOption m_output =
        option({QStringLiteral("o")}, QStringLiteral("the card file to write"), QStringLiteral("FILE"), Need::Required);
    const QCommandLineOption m_set = option({QStringLiteral("set")}, QStringLiteral("one field of the card"),
                                            QStringLiteral("PATH=VALUE"), Need::Optional, true);
};

} // namespace

std::unique_ptr<Command> MakeNewCommand()
{
    return std::make_unique<NewCommand>();
}
