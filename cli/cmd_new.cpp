/*
 * Builds one card from the words of the command line and writes it to a file. SetEditorKinds first
 * fills in the default kinds, then CardFields lists the card's fields by path, each with a target
 * that points into the card itself. A --set is looked up in that list and stored through its
 * target, so the card must stay in place while the list is in use. SaveCardFile runs only after
 * the last word is accepted, so a usage error leaves the output file untouched.
 */
#include "cli/cmd_new.h"

#include "cardfile/cardform.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cli/cardfields.h"
#include "cli/cliio.h"

#include <QSet>

namespace {

const QString Usage =
    QStringLiteral("usage: velmora new -o FILE --set PATH=VALUE ...\n"
                   "Builds a card and saves it as the card file FILE. PATH is a record path as `velmora show`\n"
                   "prints it (\"Identification.FormattedName\", \"TelecomInfo.Phone4.Number\"); a note takes one\n"
                   "line per --set of its path. Values are UTF-8 and are stored in GBK. An attribute set takes\n"
                   "one parameter word per --set (\"TelecomInfo.Phone2.Attributes=HOME\"); an e-mail type a member\n"
                   "name or its word. As in the editor, each phone, address and the company e-mail carry the kind\n"
                   "of their place unless given: Phone1 CELL, Phone2 HOME VOICE, Phone3 HOME FAX, Phone4 WORK\n"
                   "VOICE, Phone5 WORK FAX, Address1 HOME, Address2 WORK, Email2 Company; an empty word\n"
                   "(\"TelecomInfo.Phone1.Attributes=\") leaves a set empty.\n");

// The path must match exactly, case included. The pointer returned goes into the vector and holds
// as long as nothing is added to it or removed from it.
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
    // Converting back and comparing tells a lost character from a real question mark: "A?" returns
    // as itself and passes, a character that became '?' does not.
    if (Gbk::toUnicode(gbk) != value)
        throw VelmoraError(QStringLiteral("The value of %1 has characters that cannot be stored.").arg(path));
    return gbk;
}

// Adds one word to an attribute set; bit i stands for words[i], and case does not matter. For
// Phone2, which starts as HOME VOICE, a first HOME clears both bits and sets HOME alone, and a
// second --set with VOICE then adds to it.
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
    return false;
}

// An attribute takes one parameter word per --set; an e-mail type its member name or its word.
bool SetWord(const decltype(CardField::target)& target, const QString& word, bool first)
{
    // The target is a variant of pointers, and get_if gives the address of the one it holds, hence
    // the two stars.
    if (auto* const* set = std::get_if<TmsAddressAttributes*>(&target))
        return AddWord(**set, AddressTypeWords, word, first);
    if (auto* const* set = std::get_if<TmsPhoneAttributes*>(&target))
        return AddWord(**set, PhoneTypeWords, word, first);
    if (auto* const* type = std::get_if<TmsEmailType*>(&target)) {
        for (int m = 0; m < EmailTypeCount; ++m) {
            // The member name must match in case, the word need not.
            if (word == QLatin1String(EmailTypeNames[m]) ||
                word.compare(QLatin1String(EmailTypeWords[m]), Qt::CaseInsensitive) == 0) {
                **type = TmsEmailType(m);
                return true;
            }
        }
    }
    return false;
}

} // namespace

int cmdNew(const QStringList& args)
{
    if (WantsHelp(args))
        return ShowHelp(Usage);

    TmsVCard card;
    SetEditorKinds(card);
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
        // Only the first = divides path and value, so A.B=x=y has the value x=y. Without any, eq
        // is -1 and field stays null, which ends in the usage error below.
        const qsizetype eq = value.indexOf(QLatin1Char('='));
        const QString path = value.left(eq);
        CardField* field = eq < 0 ? nullptr : FindField(fields, path);
        if (field == nullptr)
            return UsageError(Usage, QStringLiteral("no such field in \"%1\"").arg(value));
        const QString text = value.mid(eq + 1);
        // Notes take a line and attribute sets a word per --set; every other field takes one value.
        const bool repeatable = !std::holds_alternative<QByteArray*>(field->target) &&
                                !std::holds_alternative<TmsEmailType*>(field->target);
        if (!repeatable && seen.contains(path))
            return UsageError(Usage, QStringLiteral("%1 given twice").arg(path));
        if (auto* lines = std::get_if<QByteArrayList*>(&field->target))
            (*lines)->append(ToGbk(path, text));
        else if (auto* string = std::get_if<QByteArray*>(&field->target))
            **string = ToGbk(path, text);
        else if (!SetWord(field->target, text, !seen.contains(path)))
            return UsageError(Usage, QStringLiteral("\"%1\" is no word of %2").arg(text, path));
        // Marked only after the value is stored: the SetWord call above tells by the path's
        // absence from seen that this is the first word, the one that clears the default kinds.
        seen.insert(path);
    }
    if (output.isEmpty())
        return UsageError(Usage, QStringLiteral("no output file (-o FILE)"));

    SaveCardFile(card, output);
    return ExitOk;
}
