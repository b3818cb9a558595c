#include "cardbox/searchtext.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

constexpr qsizetype ParallelBytes = 4 * 1024 * 1024;
// Rows a narrowed search looks among before two threads share them.
constexpr size_t ParallelRows = 20000;

const char* findBytes(const char* from, const char* to, QByteArrayView needle)
{
    if (to - from < needle.size())
        return nullptr;
    return static_cast<const char*>(::memmem(from, size_t(to - from), needle.data(), size_t(needle.size())));
}

} // namespace

void SearchText::clear()
{
    m_text.clear();
    m_begin.clear();
    m_end.clear();
    m_dead = 0;
}

void SearchText::append(QByteArrayView text)
{
    m_begin.push_back(m_text.size());
    m_text.append(text);
    if (!text.endsWith('\n'))
        m_text.append('\n');
    m_end.push_back(m_text.size());
}

void SearchText::removeRows(const std::vector<bool>& removed)
{
    size_t kept = 0;
    for (size_t row = 0; row < m_begin.size(); ++row) {
        if (row < removed.size() && removed[row]) {
            m_dead += m_end[row] - m_begin[row];
            continue;
        }
        m_begin[kept] = m_begin[row];
        m_end[kept] = m_end[row];
        ++kept;
    }
    m_begin.resize(kept);
    m_end.resize(kept);
    if (m_dead > m_text.size() / 2)
        compact();
}

void SearchText::compact()
{
    QByteArray text;
    text.reserve(m_text.size() - m_dead);
    for (size_t row = 0; row < m_begin.size(); ++row) {
        const qsizetype begin = text.size();
        text.append(m_text.constData() + m_begin[row], m_end[row] - m_begin[row]);
        m_begin[row] = begin;
        m_end[row] = text.size();
    }
    m_text = std::move(text);
    m_dead = 0;
}

std::vector<int> SearchText::find(QByteArrayView needle) const
{
    // A text of a few characters matches in most rows of a large collection: the two halves are
    // looked through at once, so that the first keystroke stays within a frame.
    const size_t rows = m_begin.size();
    if (m_text.size() < ParallelBytes || std::thread::hardware_concurrency() < 2)
        return findIn(needle, 0, rows);
    std::vector<int> second;
    std::thread helper([&] { second = findIn(needle, rows / 2, rows); });
    std::vector<int> first = findIn(needle, 0, rows / 2);
    helper.join();
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::vector<int> SearchText::findIn(QByteArrayView needle, size_t firstRow, size_t endRow) const
{
    std::vector<int> rows;
    if (firstRow >= endRow)
        return rows;
    const char* const base = m_text.constData();
    const char* const end = base + m_end[endRow - 1];
    // Rows are in buffer order (appended at the end, removed in place), so a hit's row is found by
    // its position; a hit in the bytes of a removed row belongs to none.
    size_t row = firstRow;
    for (const char* at = base + m_begin[firstRow]; at < end && row < endRow;) {
        const char* hit = findBytes(at, end, needle);
        if (!hit)
            break;
        const qsizetype pos = hit - base;
        // Hits come in order and mostly in the next rows: step, do not search.
        while (row < endRow && m_end[row] <= pos)
            ++row;
        if (row == endRow)
            break;
        if (pos < m_begin[row]) { // in the bytes of a removed row
            at = base + m_begin[row];
            continue;
        }
        if (pos + needle.size() <= m_end[row])
            rows.push_back(int(row));
        ++row;
        if (row >= endRow)
            break;
        at = base + m_begin[row];
    }
    return rows;
}

std::vector<int> SearchText::findAmong(QByteArrayView needle, const std::vector<int>& rows) const
{
    const char* const base = m_text.constData();
    const auto among = [&](size_t first, size_t end) {
        std::vector<int> found;
        for (size_t i = first; i < end; ++i)
            if (findBytes(base + m_begin[size_t(rows[i])], base + m_end[size_t(rows[i])], needle))
                found.push_back(rows[i]);
        return found;
    };
    // The second character typed looks among most rows of a large collection: as a whole search
    // does, the two halves at once, so that the keystroke stays within a frame.
    if (rows.size() < ParallelRows || std::thread::hardware_concurrency() < 2)
        return among(0, rows.size());
    std::vector<int> second;
    std::thread helper([&] { second = among(rows.size() / 2, rows.size()); });
    std::vector<int> first = among(0, rows.size() / 2);
    helper.join();
    first.insert(first.end(), second.begin(), second.end());
    return first;
}
