// Parsing one retrieved message: a card message of about 2 KB and one of about 1 MB (the card
// as a quoted-printable part beside a large Base64 attachment), as the POP3 client hands them over.
#include "cardmail/retrievedmessage.h"

#include <QRandomGenerator>
#include <benchmark/benchmark.h>

namespace {

// The content type may bring several header lines of its own, as the large message does; the empty
// line that ends the headers is added here, so callers append the body directly.
QByteArray Head(const QByteArray& contentType)
{
    return "Return-Path: <sender@velmora.test>\r\n"
           "Delivered-To: alice@velmora.test\r\n"
           "From: sender@velmora.test\r\nTo: alice@velmora.test\r\n"
           "Subject: =?GB2312?B?1cXI/bXEw/vGrA==?=\r\n"
           "Date: Tue, 15 Dec 2026 10:00:00 +0800\r\nX-Priority: 3\r\n" +
           contentType + "\r\n\r\n";
}

// The counter is reduced to one digit so that the lines differ but keep one length: 59 bytes with
// the line end, so 30 of them and the first line make 1785 bytes.
QByteArray CardLines(int count)
{
    QByteArray text = "QuorinVelmora\r\n";
    for (int i = 0; i < count; ++i)
        text += "VGs5VVJUcHNhVzVsSURFZ2IyWWdZU0JzYjI1blpYSWdZMkZ5WkE9PQ==" + QByteArray::number(i % 10) + "\r\n";
    return text;
}

QByteArray SmallMessage()
{
    return Head("Content-Type: TEXT/PLAIN") + CardLines(30);
}

QByteArray LargeMessage()
{
    // 750,000 bytes become exactly 1,000,000 Base64 characters, cut below into 13,158 lines of at
    // most 76. The fixed seed gives the same bytes in every run, which keeps results comparable.
    QByteArray blob(750 * 1000, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char& c : blob)
        c = char(generator.generate());
    const QByteArray encoded = blob.toBase64();
    QByteArray attachment;
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        attachment += encoded.mid(i, 76) + "\r\n";
    return Head("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"velmora-b\"") +
           "--velmora-b\r\nContent-Type: text/plain; charset=us-ascii\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
           CardLines(30) +
           "--velmora-b\r\nContent-Type: application/octet-stream; name=\"photo.bin\"\r\n"
           "Content-Disposition: attachment; filename=\"photo.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           attachment + "--velmora-b--\r\n";
}

void BM_ParseRetrievedMessage(benchmark::State& state)
{
    // Built before the loop, so that only the parsing is timed.
    const QByteArray raw = state.range(0) == 0 ? SmallMessage() : LargeMessage();
    for (auto _ : state) {
        RetrievedMessage message = ParseRetrievedMessage(raw);
        // Keeps a fast but failed parse from being reported as a result; the loop ends after this
        // pass.
        if (!message.isCardMessage())
            state.SkipWithError("not read as a card message");
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * raw.size());
    state.counters["messages/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseRetrievedMessage)->Arg(0)->Arg(1)->ArgName("large");

} // namespace

BENCHMARK_MAIN();
