/*
 * Puts the verbs that work on the card directory into one command group. Listing and exporting
 * open a CardCollection, lay the window's CollectionModel over it and give it the search text, so
 * the model decides which cards are taken and in what order. The model answers with row numbers
 * that index collection.rows(), so they mean something only together with that collection.
 * Importing goes through a CardStore alone, while reindexing and finding duplicates use the
 * collection without a model. Results go to standard output and the list's count to standard
 * error, so a pipe receives rows only.
 */
#include "cli/cmd_cards.h"

#include "cardbox/cardlist.h"
#include "cardbox/cardstore.h"
#include "cardbox/collection.h"
#include "cardbox/collectionmodel.h"
#include "cardbox/duplicates.h"
#include "cardbox/vcardfilereader.h"
#include "cardrecord/savefile.h"
#include "cli/cliio.h"
#include "cli/cmd_vcard.h"
#include "cli/command.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// Blanks in place of tabs and line ends, so that one card stays one line.
QString cell(QString text)
{
    // The parameter is a copy, so the card's own text keeps its tabs and line ends. Each character
    // is replaced on its own: a CR LF pair becomes two blanks.
    for (QChar& c : text)
        if (c == u'\t' || c == u'\n' || c == u'\r')
            c = u' ';
    return text;
}

// Opens the collection of the card directory; an index that cannot be written is said once.
void openCollection(CardCollection& collection)
{
    // open() comes first, as a problem met while opening could not be reported before it. The
    // problem is only a message here, and the verb goes on with the cards.
    collection.open();
    if (const QString problem = collection.takeIndexProblem(); !problem.isEmpty())
        WriteStderr(QStringLiteral("velmora cards: ") + problem);
}

// One card as a JSON object. A missing date of receipt becomes a JSON null rather than an empty
// string, and the "error" key is there only for a card that could not be read, so a reader of the
// array can test for the key.
QJsonObject jsonRow(const CardCollection& collection, int at)
{
    // The row number must not be negative: the cast would turn -1 into a huge index.
    const CollectionRow& row = collection.rows()[size_t(at)];
    // QJsonObject keeps its keys sorted, so the order written here is not the order in the output.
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
    if (!row.readable())
        object.insert(QStringLiteral("error"), row.error());
    return object;
}

// One card as a line of eight tab-separated columns. An unreadable card keeps the eight: its file
// stands in for the name and the error for the company, the next five stay empty and the file is
// again the last, so a script can take the eighth column in both cases.
QByteArray listLine(const CardCollection& collection, int at)
{
    const CollectionRow& row = collection.rows()[size_t(at)];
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
    // The cells are cleaned after they are chosen, so that an error text cannot add a column or a
    // line either. The separating tabs come in afterwards, with join().
    QStringList clean;
    for (const QString& c : cells)
        clean << cell(c);
    return clean.join(u'\t').toUtf8() + '\n';
}

// A verb that picks cards the way the window's search field does.
class SearchingCommand : public Command {
protected:
    using Command::Command;
    // Shared so that list and export take --search with the same meaning and help. It is called
    // from member initialisers, which run once the Command base is built, so option() can work on
    // the base.
    QCommandLineOption searchOption()
    {
        return option({QStringLiteral("search")},
                      QStringLiteral("only the cards with TEXT in a field, the pinyin of name or company, or its "
                                     "initials (case and width do not matter)"),
                      QStringLiteral("TEXT"));
    }
};

// Writes the list as text or JSON. The sort word is checked before the collection is opened, so a
// usage error costs no reading of cards.
class ListCommand : public SearchingCommand {
public:
    ListCommand()
        : SearchingCommand(
              QStringLiteral("cards list"), {},
              QStringLiteral("One line per card (name, company, title, mobile, e-mail, received, from, file,\n"
                             "tab-separated) or a JSON array; the count on standard error.\n"))
    {
    }

protected:
    int execute(const QCommandLineParser& parser) override
    {
        // The name column serves for no --sort, an empty one and "name"; only another word that is
        // neither "company" nor "date" reaches the usage error.
        int column = CollectionModel::NameColumn;
        const QString order = parser.value(m_sort);
        if (order == u"company")
            column = CollectionModel::CompanyColumn;
        else if (order == u"date")
            column = CollectionModel::ReceivedColumn;
        else if (!order.isEmpty() && order != u"name")
            return usageError(QStringLiteral("unknown order \"%1\"").arg(order));
        CardCollection collection(CardList::CardDirectory());
        openCollection(collection);
        // The list the window shows, through the same model.
        CollectionModel model(collection);
        // Order and search are both set before shownRows() is asked, since the loop below writes
        // the rows just as the model returns them.
        model.sort(column);
        model.setSearchText(parser.value(m_search));
        const bool json = parser.isSet(m_json);
        QJsonArray rows;
        QByteArray lines;
        // The number counts in the collection, not in the shown list: if a search leaves the cards
        // at 9 and 4, the loop sees 9 and 4, not 0 and 1.
        for (const int at : model.shownRows()) {
            if (json)
                rows.append(jsonRow(collection, at));
            else
                lines += listLine(collection, at);
        }
        // With no card shown, the JSON form is still a valid document, an empty array, while the
        // text form is no bytes at all.
        WriteStdout(json ? QJsonDocument(rows).toJson() : lines);
        WriteStderr(model.countText());
        return ExitOk;
    }

private:
    const QCommandLineOption m_json = option({QStringLiteral("json")}, QStringLiteral("a JSON array"));
    const QCommandLineOption m_search = searchOption();
    const QCommandLineOption m_sort =
        option({QStringLiteral("sort")}, QStringLiteral("by name (the default), company or date received"),
               QStringLiteral("name|company|date"));
};

// Writes the cards of a search as one vCard file. What vcardsOf() returns is written even when it
// names failures, and exit code 1 then tells the caller that some card had a problem.
class ExportCardsCommand : public SearchingCommand {
public:
    ExportCardsCommand()
        : SearchingCommand(
              QStringLiteral("cards export"), {},
              QStringLiteral("The cards (those of --search) as one vCard file (3.0 unless told), to the standard\n"
                             "output unless -o.\n"))
    {
    }

protected:
    int execute(const QCommandLineParser& parser) override
    {
        VCard::WriteOptions options;
        // The text returned is a usage problem. It is looked at before the collection is opened,
        // so a wrong version ends the verb with nothing read or written.
        if (const std::optional<QString> problem = TakeVersionOption(parser, m_version, options))
            return usageError(*problem);
        CardCollection collection(CardList::CardDirectory());
        openCollection(collection);
        CollectionModel model(collection);
        model.setSearchText(parser.value(m_search));
        QStringList failures;
        // The last argument is true when no version was asked for, so giving --vcard 3.0 and
        // giving no --vcard are not the same call, even though 3.0 is the default. No sort() was
        // called, so the cards come in the order the model starts with.
        const QByteArray vcards = collection.vcardsOf(model.shownRows(), options, &failures, !parser.isSet(m_version));
        const QString output = parser.value(m_output);
        // The parser gives an empty value for an option that is absent, so no -o and "-o -" both
        // lead to the standard output.
        if (output.isEmpty() || output == u"-")
            WriteStdout(vcards);
        else
            WriteFileWhole(output, vcards);
        for (const QString& failure : failures)
            WriteStderr(QStringLiteral("velmora cards export: ") + failure);
        return failures.isEmpty() ? ExitOk : ExitFailure;
    }

private:
    const QCommandLineOption m_output =
        option({QStringLiteral("o")}, QStringLiteral("the vCard file to write"), QStringLiteral("FILE.vcf"));
    const QCommandLineOption m_search = searchOption();
    const QCommandLineOption m_version =
        option({QStringLiteral("vcard")}, QStringLiteral("the vCard version"), QStringLiteral("2.1|3.0|4.0"));
};

class ImportCardsCommand : public Command {
public:
    ImportCardsCommand()
        : Command(QStringLiteral("cards import"), {},
                  QStringLiteral("Stores every contact of FILE.vcf in the collection.\n"))
    {
        argument(QStringLiteral("FILE.vcf"), {});
    }

protected:
    int execute(const QCommandLineParser& parser) override
    {
        // Through the store alone: an address book of a hundred thousand contacts is never all in memory.
        CardStore store(CardList::CardDirectory());
        int added = 0;
        int updated = 0;
        int kept = 0;
        QStringList failures;
        // The outcomes arrive a vector at a time and are only counted, which keeps memory use
        // independent of the number of contacts unless they fail. The counters are captured by
        // reference and read right after the call, so it has to hand over all outcomes before it
        // returns. The rows in the second parameter go unused, as no list is on show.
        ImportVCardFile(store, parser.positionalArguments().first(),
                        [&](std::vector<CardStore::Outcome>&& outcomes, std::vector<CollectionRow>&&) {
                            for (const CardStore::Outcome& outcome : outcomes) {
                                // A contact that could not be stored has no stored value, so this
                                // is tested first: the next branches dereference it. Whatever is
                                // neither New nor Updated, thus also Older and Unchanged, counts
                                // as kept.
                                if (!outcome.stored)
                                    failures << outcome.failure;
                                else if (outcome.stored->result == CardList::StoreResult::New)
                                    ++added;
                                else if (outcome.stored->result == CardList::StoreResult::Updated)
                                    ++updated;
                                else
                                    ++kept;
                            }
                        });
        // An index that cannot be used is reported but does not change the exit code, which
        // depends on the failures alone.
        if (!store.index()->usable())
            WriteStderr(QStringLiteral("velmora cards: ") + store.index()->problem() + u'\n');
        for (const QString& failure : failures)
            WriteStderr(QStringLiteral("velmora cards import: ") + failure + u'\n');
        // The totals are written even when some contacts failed. Of five contacts with two new,
        // one updated, one already there and one failed, the line says 2, 1 and 1, and the exit
        // code is 1.
        WriteStdout(QStringLiteral("新增 %1 张，更新 %2 张，已有 %3 张\n").arg(added).arg(updated).arg(kept).toUtf8());
        return failures.isEmpty() ? ExitOk : ExitFailure;
    }
};

// Calls open() directly instead of openCollection(), so that the index problem is held back until
// it is known whether the rebuilding worked.
class ReindexCommand : public Command {
public:
    ReindexCommand()
        : Command(QStringLiteral("cards reindex"), {},
                  QStringLiteral("Reads every card file again and rebuilds the index.\n"))
    {
    }

protected:
    int execute(const QCommandLineParser&) override
    {
        CardCollection collection(CardList::CardDirectory());
        collection.open();
        collection.reindex();
        // Only a reference is taken, after reindex(), so usable() below speaks of the index as the
        // rebuilding left it.
        const CollectionIndex& index = *collection.store().index();
        // A card that cannot be read still has a row, with an error in place of its fields, which
        // is why such cards can be counted here.
        const auto unreadable = std::count_if(collection.rows().begin(), collection.rows().end(),
                                              [](const CollectionRow& row) { return !row.readable(); });
        const QString read =
            QStringLiteral("读取 %1 张名片，其中 %2 张无法读取").arg(collection.count()).arg(unreadable);
        // Taken before the branch because both sides need it: it is the reason of a failure when
        // the index is unusable, and a remark in the report when it is usable.
        const QString problem = collection.takeIndexProblem();
        if (!index.usable()) {
            WriteStdout((read + QStringLiteral("；名片索引未能重建。\n")).toUtf8());
            WriteStderr(QStringLiteral("velmora cards: ") + problem);
            return ExitFailure;
        }
        QString report = QStringLiteral("已重建名片索引：") + read + QStringLiteral("。\n");
        // A damaged index found on the way: what was wrong and where the old one is now.
        if (!problem.isEmpty())
            report += problem + u'\n';
        WriteStdout(report.toUtf8());
        return ExitOk;
    }
};

// Prints the groups and, when asked, merges them. Find() gives row numbers, which hold only while
// the collection's rows stay as they are, so the file names are gathered for all groups before
// merge() changes any card.
class DuplicatesCommand : public Command {
public:
    DuplicatesCommand()
        : Command(QStringLiteral("cards duplicates"), {},
                  QStringLiteral("Lists the cards of one person that came more than once (the same name, read as\n"
                                 "pinyin, and a phone or e-mail in common), a group a line, the files separated by\n"
                                 "tabs. With --merge each group becomes its first card, keeping every value of the\n"
                                 "others (what the card has no field for beside it); the others go to the trash.\n"))
    {
    }

protected:
    int execute(const QCommandLineParser& parser) override
    {
        CardCollection collection(CardList::CardDirectory());
        openCollection(collection);
        std::vector<QStringList> groups;
        // The files keep the order of the group, so the first one on a line is the card that a
        // merge keeps.
        for (const std::vector<int>& rows : Duplicates::Find(collection)) {
            QStringList files;
            for (const int row : rows)
                files << collection.rows()[size_t(row)].file;
            WriteStdout((files.join(u'\t') + u'\n').toUtf8());
            groups.push_back(files);
        }
        // The groups are printed in either case, so with --merge the output also tells which files
        // went together.
        if (!parser.isSet(m_merge))
            return ExitOk;
        // The number printed is that of the groups handed over; without duplicates the list is
        // empty and the line says 0.
        collection.store().merge(QList<QStringList>(groups.begin(), groups.end()));
        WriteStdout(QStringLiteral("合并了 %1 组\n").arg(groups.size()).toUtf8());
        return ExitOk;
    }

private:
    const QCommandLineOption m_merge =
        option({QStringLiteral("merge")}, QStringLiteral("merge each group into its first card"));
};

class CardsCommand : public CommandGroup {
public:
    CardsCommand()
        : CommandGroup(QStringLiteral("cards"), QStringLiteral("the collection of cards in the card directory"),
                       QStringLiteral("The collection of cards in the card directory.\n"))
    {
        // The group takes over each verb through its unique_ptr. A new verb for the collection has
        // to be added here to be reachable.
        add(std::make_unique<ListCommand>());
        add(std::make_unique<ExportCardsCommand>());
        add(std::make_unique<ImportCardsCommand>());
        add(std::make_unique<ReindexCommand>());
        add(std::make_unique<DuplicatesCommand>());
    }
};

} // namespace

// The classes above sit in an unnamed namespace, so other sources get at them only through this
// function and the Command interface.
std::unique_ptr<Command> MakeCardsCommand()
{
    return std::make_unique<CardsCommand>();
}
