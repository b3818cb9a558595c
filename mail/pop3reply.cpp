/*
 * Turns POP3 answer lines, passed in by the caller, into typed values and keeps no state between
 * calls. Status lines pass through words(), which drops the status word, and their figures through
 * number(), so the readers share one rule for digits and overflow. The lines inside a multi-line
 * answer have no status word: unstuff() detects the end and undoes the dot, after which
 * uidlEntry() or parseCapabilities() can read them.
 */
#include "mail/pop3reply.h"

#include <cstring>
#include <limits>

namespace Pop3 {
namespace {

// The blank-separated words of a status line after the status word.
QByteArrayList words(const QByteArray& line)
{
    QByteArrayList result;
    // simplified() folds runs of blanks, so "+OK  2   320" gives "2" and "320"; an empty line
    // gives an empty list.
    const QByteArrayList parts = line.simplified().split(' ');
    for (qsizetype i = 1; i < parts.size(); ++i)
        if (!parts.at(i).isEmpty())
            result.append(parts.at(i));
    return result;
}

// Digits only, saturating at Unbounded instead of overflowing.
std::optional<qint64> number(const QByteArray& word)
{
    if (word.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // The test comes before the multiplication, so the product cannot overflow. With
        // 922337203685477580 read so far, a 7 still fits exactly, while an 8 lowers the bound to
        // 922337203685477579 and yields Unbounded, which further digits leave unchanged.
        value = value > (Unbounded - digit) / 10 ? Unbounded : value * 10 + digit;
    }
    return value;
}

} // namespace

Status parseStatus(const QByteArray& line)
{
    if (line.startsWith("+OK"))
        return Status::Ok;
    if (line.startsWith("-ERR"))
        return Status::Err;
    return Status::Invalid;
}

QByteArray statusText(const QByteArray& line)
{
    const qsizetype blank = line.indexOf(' ');
    return blank < 0 ? QByteArray() : line.mid(blank + 1);
}

std::optional<qint64> statCount(const QByteArray& line)
{
    if (parseStatus(line) != Status::Ok)
        return std::nullopt;
    const QByteArrayList w = words(line);
    if (w.isEmpty())
        return std::nullopt;
    return number(w.at(0));
}

std::optional<qint64> statBytes(const QByteArray& line)
{
    const QByteArrayList w = words(line);
    if (w.size() < 2)
        return 0;
    return number(w.at(1));
}

std::optional<qint64> listSize(const QByteArray& line)
{
    const QByteArrayList w = words(line);
    if (w.size() < 2)
        return 100;
    return number(w.at(1));
}

QByteArray uidlOfAnswer(const QByteArray& line)
{
    const QByteArrayList w = words(line);
    return w.size() < 2 ? QByteArray() : w.at(1);
}

std::optional<UidlEntry> uidlEntry(const QByteArray& line)
{
    // words() would drop the message number here, since it skips the first word.
    const QByteArrayList parts = line.simplified().split(' ');
    if (parts.size() < 2 || parts.at(1).isEmpty())
        return std::nullopt;
    const auto n = number(parts.at(0));
    // The range check makes the cast to int lossless and also refuses a saturated figure.
    if (!n || *n < 1 || *n > std::numeric_limits<int>::max())
        return std::nullopt;
    return UidlEntry{int(*n), parts.at(1)};
}

std::optional<qint64> lastNumber(const QByteArray& line)
{
    return statCount(line);
}

QByteArray responseCode(const QByteArray& line)
{
    const QByteArray text = statusText(line);
    const qsizetype close = text.indexOf(']');
    // A close below 2 covers both a missing bracket (-1) and an empty "[]" (1). For "[IN-USE]
    // busy" close is 7, and the six characters from index 1 are the code.
    if (!text.startsWith('[') || close < 2)
        return {};
    // The code is an atom, its levels separated by "/"; anything after a blank is its argument.
    QByteArray code = text.mid(1, close - 1);
    if (const qsizetype blank = code.indexOf(' '); blank >= 0)
        code.truncate(blank);
    return code.toUpper();
}

Capabilities parseCapabilities(const QByteArrayList& lines)
{
    Capabilities caps;
    for (const QByteArray& line : lines) {
        const QByteArray name = line.simplified().split(' ').value(0).toUpper();
        if (name == "PIPELINING")
            caps.pipelining = true;
        else if (name == "UIDL")
            caps.uidl = true;
    }
    return caps;
}

MultiLine unstuff(QByteArray& line)
{
    // The line must come without its line ending, or a lone "." would not have size 1. ".."
    // becomes "." and is data; "." itself is End and stays unchanged.
    if (line.startsWith('.')) {
        if (line.size() == 1)
            return MultiLine::End;
        line.remove(0, 1);
    }
    return MultiLine::Data;
}

} // namespace Pop3
