/*
 * Reads and changes the card collection from the command line: cmdCards picks a subcommand by the
 * first word and hands the rest to one function, which parses its words before it touches the
 * collection. Each subcommand opens its own CardCollection on the card directory through
 * openCollection, so no state passes from one to another. list and export filter through a
 * CollectionModel, whose shownRows are row numbers of the collection. Results go to the standard
 * output or export's -o file and problems to the standard error stream, so that a pipe gets only
 * the results.
 */
#include "cli/cmd_cards.h"

#include "cardbox/cardlist.h"
#include "cardbox/collection.h"
#include "cardbox/collectionmodel.h"
#include "cardrecord/savefile.h"
#include "cli/cliio.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString Usage =
    QStringLiteral("usage: velmora cards list [--json] [--search TEXT] [--sort name|company|date]\n"
                   "       velmora cards export [-o FILE.vcf] [--search TEXT] [--vcard 2.1|3.0|4.0]\n"
                   "       velmora cards import FILE.vcf\n"
                   "       velmora cards reindex\n"
                   "The collection of cards in the card directory.\n"
                   "  list     one line per card (name, company, title, mobile, e-mail, received, from, file,\n"
                   "           tab-separated) or a JSON array; the count on standard error\n"
                   "  --search TEXT  only the cards with TEXT in a field, the pinyin of name or company, or its\n"
                   "           initials (case and width do not matter)\n"
                   "  --sort   by name (the default), company or date received\n"
                   "  export   the cards (those of --search) as one vCard file (3.0 unless told), to the standard\n"
                   "           output unless -o\n"
                   "  import   stores every contact of FILE.vcf in the collection\n"
                   "  reindex  reads every card file again and rebuilds the index\n");

// Moves i onto the word after an option and puts it in value; the caller's loop then steps past
// it. The word is taken as it is, even one that starts with a dash: --search --json searches for
// "--json". With no word left it returns false and changes neither i nor value.
bool takeValue(const QStringList& args, qsizetype& i, QString& value)
{
    if (i + 1 >= args.size())
        return false;
    value = args[++i];
    return true;
}

// Blanks in place of tabs and line ends, so that one card stays one line.
QString cell(QString text)
{
    for (QChar& c : text)
        if (c == u'\t' || c == u'\n' || c == u'\r')
            c = u' ';
    return text;
}

// Opens the collection of the card directory; an index that cannot be written is said once.
void openCollection(CardCollection& collection)
{
    collection.open();
    // The problem is only a message: the subcommand goes on with the opened collection, and its
    // exit status does not change.
    if (const QString problem = collection.takeIndexProblem(); !problem.isEmpty())
        WriteStderr(QStringLiteral("velmora cards: ") + problem);
}

// One card as a JSON object. at is a row number of the collection, as shownRows gives it, not a
// position in the filtered list; namesakes takes the same number.
QJsonObject jsonRow(const CardCollection& collection, int at)
{
    const CollectionRow& row = collection.rows()[size_t(at)];
    QJsonObject object{{QStringLiteral("file"), row.file},
                       {QStringLiteral("name"), row.name()},
                       {QStringLiteral("company"), row.company()},
                       {QStringLiteral("title"), row.title()},
                       {QStringLiteral("mobile"), row.mobile()},
                       {QStringLiteral("email"), row.email()},
                       {QStringLiteral("received"), row.facts.received.isValid()
                                                        ? QJsonValue(row.facts.received.toString(Qt::ISODate))
                                                        : QJsonValue()},
                       {QStringLiteral("from"), row.facts.from},
                       {QStringLiteral("namesakes"), collection.namesakes(at)},
                       {QStringLiteral("updated"), row.facts.updated}};
    // The error key exists only for a card file that could not be read, so its presence tells the
    // two kinds of row apart.
    if (!row.readable())
        object.insert(QStringLiteral("error"), row.error());
    return object;
}

int list(const QStringList& args)
{
    bool json = false;
    QString search;
    int column = CollectionModel::NameColumn;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString value;
        if (args[i] == u"--json") {
            json = true;
        } else if (args[i] == u"--search") {
            if (!takeValue(args, i, search))
                return UsageError(Usage, QStringLiteral("--search needs a text"));
        } else if (args[i] == u"--sort") {
            if (!takeValue(args, i, value))
                return UsageError(Usage, QStringLiteral("--sort needs name, company or date"));
            if (value == u"company")
                column = CollectionModel::CompanyColumn;
            else if (value == u"date")
                column = CollectionModel::ReceivedColumn;
            else if (value != u"name")
                return UsageError(Usage, QStringLiteral("unknown order \"%1\"").arg(value));
        } else {
            return UsageError(Usage, QStringLiteral("unknown argument \"%1\"").arg(args[i]));
        }
    }
    CardCollection collection(CardList::CardDirectory());
    openCollection(collection);
    // The list the window shows, through the same model.
    CollectionModel model(collection);
    model.sort(column);
    model.setSearchText(search);
    QJsonArray rows;
    QByteArray lines;
    // The numbers come in the model's order, without the cards that do not match. Each indexes
    // collection.rows(): a search that leaves only row 7 yields 7, not 0.
    for (const int at : model.shownRows()) {
        const CollectionRow& row = collection.rows()[size_t(at)];
        if (json) {
            rows.append(jsonRow(collection, at));
            continue;
        }
        // Both forms have eight cells, so that the columns stay in step: an unreadable card has
        // its file name in the name column, the error in the company column, five empty cells and
        // the file name again in the last.
        const QStringList cells =
            row.readable()
                ? QStringList{row.name(),
                              row.company(),
                              row.title(),
                              row.mobile(),
                              row.email(),
                              row.facts.received.isValid() ? row.facts.received.toString(Qt::ISODate) : QString(),
                              row.facts.from,
                              row.file}
                : QStringList{row.file, QStringLiteral("无法读取：") + row.error(), {}, {}, {}, {}, {}, row.file};
        QStringList clean;
        for (const QString& c : cells)
            clean << cell(c);
        lines += clean.join(u'\t').toUtf8() + '\n';
    }
    // With no card to show, JSON is still an empty array, while the text form is no bytes at all.
    WriteStdout(json ? QJsonDocument(rows).toJson() : lines);
    WriteStderr(model.countText());
    return ExitOk;
}

int exportCards(const QStringList& args)
{
    QString output;
    QString search;
    VCard::WriteOptions options;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString value;
        if (args[i] == u"-o") {
            if (!takeValue(args, i, output))
                return UsageError(Usage, QStringLiteral("-o needs a file"));
        } else if (args[i] == u"--search") {
            if (!takeValue(args, i, search))
                return UsageError(Usage, QStringLiteral("--search needs a text"));
        } else if (args[i] == u"--vcard") {
            if (!takeValue(args, i, value))
                return UsageError(Usage, QStringLiteral("--vcard needs a version"));
            if (value == u"2.1")
                options.version = VCard::Version::V21;
            else if (value == u"4.0")
                options.version = VCard::Version::V40;
            else if (value != u"3.0")
                return UsageError(Usage, QStringLiteral("unknown vCard version \"%1\"").arg(value));
        } else {
            return UsageError(Usage, QStringLiteral("unknown argument \"%1\"").arg(args[i]));
        }
    }
    CardCollection collection(CardList::CardDirectory());
    openCollection(collection);
    CollectionModel model(collection);
    model.setSearchText(search);
    QStringList failures;
    const QByteArray vcards = collection.vcardsOf(model.shownRows(), options, &failures);
    // Leaving out -o and giving -o - both mean the standard output.
    if (output.isEmpty() || output == u"-")
        WriteStdout(vcards);
    else
        WriteFileWhole(output, vcards);
    // The output is written before the failures are told, so exit status 1 can come with a file
    // that holds whatever vcardsOf returned.
    for (const QString& failure : failures)
        WriteStderr(QStringLiteral("velmora cards export: ") + failure);
    return failures.isEmpty() ? ExitOk : ExitFailure;
}

int importCards(const QStringList& args)
{
    // Anything that starts with a dash is refused, a lone - too, so import reads from a named file
    // and not from the standard input.
    if (args.size() != 1 || args.first().startsWith(u'-'))
        return UsageError(Usage, QStringLiteral("give one FILE.vcf"));
    CardCollection collection(CardList::CardDirectory());
    openCollection(collection);
    int added = 0;
    int updated = 0;
    int kept = 0;
    for (const CardList::Stored& stored : collection.importVCards(args.first())) {
        // The last branch takes every result other than New and Updated; StatusWord in
        // cmd_receive.cpp names them as Older and Unchanged. With the results New, Older and
        // Unchanged the counts printed are 1, 0 and 2.
        if (stored.result == CardList::StoreResult::New)
            ++added;
        else if (stored.result == CardList::StoreResult::Updated)
            ++updated;
        else
            ++kept;
    }
    // Asked a second time because openCollection took only the problem known at opening; one that
    // arises while importing shows up here.
    if (const QString problem = collection.takeIndexProblem(); !problem.isEmpty())
        WriteStderr(QStringLiteral("velmora cards: ") + problem);
    WriteStdout(QStringLiteral("新增 %1 张，更新 %2 张，已有 %3 张\n").arg(added).arg(updated).arg(kept).toUtf8());
    return ExitOk;
}

int reindex(const QStringList& args)
{
    if (!args.isEmpty())
        return UsageError(Usage, QStringLiteral("unknown argument \"%1\"").arg(args.first()));
    CardCollection collection(CardList::CardDirectory());
    openCollection(collection);
    // A problem told at opening does not stop the rebuild; what goes wrong during the rebuild is
    // asked for after it.
    collection.reindex();
    if (const QString problem = collection.takeIndexProblem(); !problem.isEmpty())
        WriteStderr(QStringLiteral("velmora cards: ") + problem);
    WriteStdout(QStringLiteral("%1 张名片\n").arg(collection.count()).toUtf8());
    return ExitOk;
}

} // namespace

int cmdCards(const QStringList& args)
{
    // Both cases are settled before the first word is looked at: no word at all is a usage error
    // with status 2, while -h or --help anywhere, as in cards list --help, prints the usage with
    // status 0.
    if (args.isEmpty() || WantsHelp(args))
        return args.isEmpty() ? UsageError(Usage, QStringLiteral("no command given")) : ShowHelp(Usage);
    const QString& command = args.first();
    const QStringList rest = args.mid(1);
    if (command == u"list")
        return list(rest);
    if (command == u"export")
        return exportCards(rest);
    if (command == u"import")
        return importCards(rest);
    if (command == u"reindex")
        return reindex(rest);
    return UsageError(Usage, QStringLiteral("unknown command \"%1\"").arg(command));
}
