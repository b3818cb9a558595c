// The collection at scale: builds the index of N generated cards in a private folder, opens the
// collection again with the index kept, replays typing in the search field through the list model
// and stores 100 received cards; prints the figures of docs/performance.md. Not a timed test.

#include "bench/benchcards.h"
#include "cardbox/collection.h"
#include "cardbox/collectionmodel.h"
#include "cardbox/duplicates.h"
#include "cardrecord/vcardexchange.h"
#include "exchange/receivedcards.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/resource.h>

namespace {

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// A view asks for what it shows: the first screenful of every column.
void showFirstScreen(const CollectionModel& model)
{
    // At most 40 rows are read, fewer when a search leaves fewer. Reading the cells brings the
    // work done in data() into the timings.
    const int rows = std::min(model.rowCount(), 40);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < CollectionModel::ColumnCount; ++column)
            (void)model.data(model.index(row, column));
}

} // namespace

// The phases build on each other: the index built first is what the second collection opens, and
// the received cards go into the collection that was just searched.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int count = 100000;
    bool keep = false;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == u"--cards" && i + 1 < args.size()) {
            // toInt gives 0 for text that is not a number, which the check for count < 1 then
            // turns away.
            count = args[++i].toInt();
        } else if (args[i] == u"--keep") {
            keep = true;
        } else {
            std::fprintf(stderr, "usage: bench_collection [--cards N] [--keep]\n");
            return 2;
        }
    }
    if (count < 1) {
        std::fprintf(stderr, "bench_collection: --cards needs a positive number\n");
        return 2;
    }
    QTemporaryDir home;
    if (keep) {
        home.setAutoRemove(false);
        std::fprintf(stderr, "bench_collection: the folder is kept: %s\n", qPrintable(home.path()));
    }
    const QString cardDir = home.filePath(QStringLiteral("card")) + u'/';
    // The fixed seed gives the same sequence on every run, so runs with the same count can be
    // compared. The received cards further down draw from the same generator.
    QRandomGenerator random(20260501);
    WriteCards(cardDir, count, random);
    std::printf("cards %d\n", count);

    QElapsedTimer timer;
    timer.start();
    {
        // The block destroys this collection before the time is read and before the folder is
        // opened again. An index problem is only printed; the run goes on.
        CardCollection building(cardDir);
        building.open();
        if (const QString problem = building.takeIndexProblem(); !problem.isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(problem));
    }
    std::printf("index build %.2f s\n", seconds(timer));

    // The time covers constructing the collection and the model and reading the first screen, not
    // open() alone.
    timer.restart();
    CardCollection collection(cardDir);
    collection.open();
    CollectionModel model(collection);
    showFirstScreen(model);
    std::printf("open %.3f s\n", seconds(timer));
    // A row count that differs from the cards written would make the later figures meaningless, so
    // the run stops here.
    if (model.rowCount() != count) {
        std::fprintf(stderr, "bench_collection: %d rows listed of %d cards\n", model.rowCount(), count);
        return 1;
    }

    std::vector<double> times;
    for (const QString& text : Keystrokes()) {
        timer.restart();
        model.setSearchText(text);
        showFirstScreen(model);
        // Nanoseconds to milliseconds: 2,500,000 ns is stored as 2.5.
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("search keystrokes %zu p50 %.2f ms p99 %.2f ms max %.2f ms\n", times.size(), Percentile(times, 0.5),
                Percentile(times, 0.99), *std::max_element(times.begin(), times.end()));
    // Keeps the reload timed below independent of the text the last keystroke left.
    model.setSearchText({});

    std::vector<RetrievedMessage> messages;
    // The messages are made before the timer restarts, so generating and writing the vCards is not
    // counted. Numbering goes on from count: with 100,000 cards these are 100000 to 100099, each
    // with its own sender and message id.
    for (int i = 0; i < 100; ++i) {
        RetrievedMessage message;
        const TmsVCard card = MakeCard(count + i, random);
        message.subject = card.Identification.FormattedName;
        message.from = "sender" + QByteArray::number(i) + "@example.com";
        message.date = "Fri, 01 May 2026 10:00:00 +0800";
        message.messageId = "<" + QByteArray::number(i) + "@bench.example>";
        message.vcards = {VCard::Write(card)};
        messages.push_back(message);
    }
    timer.restart();
    for (const RetrievedMessage& message : messages)
        collection.storeIncoming(ReceivedCards::IncomingOf(message));
    // One reload after the whole batch, so the figure holds 100 stores but a single explicit
    // rebuild of the list.
    model.reload();
    showFirstScreen(model);
    std::printf("add 100 cards %.3f s\n", seconds(timer));
    // Each message must have added exactly one card: 100,000 become 100,100. One merged or dropped
    // on storing ends the run with an error.
    if (collection.count() != count + 100) {
        std::fprintf(stderr, "bench_collection: %d cards after adding 100 to %d\n", collection.count(), count);
        return 1;
    }

    timer.restart();
    // Runs over the enlarged collection, the 100 added cards included.
    const std::vector<std::vector<int>> duplicates = Duplicates::Find(collection);
    std::printf("duplicate search %.3f s (%zu groups)\n", seconds(timer), duplicates.size());

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes, so 524288 prints as 512 MB. It is the peak of the whole
    // process, generating the cards and building the index included.
    std::printf("peak RSS %ld MB\n", usage.ru_maxrss / 1024);
    return 0;
}
