// Card text throughput: a typical card and one with a 100 KB note, written and read in memory
// (SaveToStrings/LoadFromStrings) and through files (SaveToFile/LoadFromFile).
#include "cardrecord/textlines.h"
#include "cardrecord/vcard.h"
#include "tests/support/testcards.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

TmsVCard LongNoteCard()
{
    TmsVCard card = ExampleCard();
    // About 100 KB of experience text: 1024 lines of 50 Chinese characters (100 GBK bytes).
    const QByteArray line = gbk("十年销售经验").repeated(8) + gbk("销售经");
    card.ExplanatoryInfo.Comment = QByteArrayList(1024, line.left(100));
    return card;
}

TmsVCard CardFor(const benchmark::State& state)
{
    return state.range(0) == 0 ? ExampleCard() : LongNoteCard();
}

qint64 TextSize(const TmsVCard& card)
{
    QByteArrayList lines;
    card.SaveToStrings(lines);
    return JoinLines(lines).size();
}

void Report(benchmark::State& state, qint64 textBytes)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * textBytes);
    state.counters["cards/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["text_bytes"] = double(textBytes);
}

void BM_SaveToStrings(benchmark::State& state)
{
    const TmsVCard card = CardFor(state);
    for (auto _ : state) {
        QByteArrayList lines;
        card.SaveToStrings(lines);
        QByteArray text = JoinLines(lines);
        benchmark::DoNotOptimize(text);
    }
    Report(state, TextSize(card));
}

void BM_LoadFromStrings(benchmark::State& state)
{
    const TmsVCard card = CardFor(state);
    QByteArrayList written;
    card.SaveToStrings(written);
    const QByteArray text = JoinLines(written);
    TmsVCard back;
    for (auto _ : state) {
        // The reader consumes its lines, so every round splits the text again, as LoadFromStream does.
        QByteArrayList lines = SplitLines(text);
        back.LoadFromStrings(lines);
        benchmark::DoNotOptimize(back);
    }
    Report(state, text.size());
}

void BM_SaveToFile(benchmark::State& state)
{
    const TmsVCard card = CardFor(state);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("card.txt"));
    for (auto _ : state)
        card.SaveToFile(path);
    Report(state, TextSize(card));
}

void BM_LoadFromFile(benchmark::State& state)
{
    const TmsVCard card = CardFor(state);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("card.txt"));
    card.SaveToFile(path);
    TmsVCard back;
    for (auto _ : state) {
        back.LoadFromFile(path);
        benchmark::DoNotOptimize(back);
    }
    Report(state, TextSize(card));
}

// Argument 0: the typical card; 1: the card with the 100 KB note.
BENCHMARK(BM_SaveToStrings)->ArgName("long_note")->Arg(0)->Arg(1);
BENCHMARK(BM_LoadFromStrings)->ArgName("long_note")->Arg(0)->Arg(1);
BENCHMARK(BM_SaveToFile)->ArgName("long_note")->Arg(0)->Arg(1);
BENCHMARK(BM_LoadFromFile)->ArgName("long_note")->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
