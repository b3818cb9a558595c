#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

// The folded search texts of all rows end to end in one buffer, so that a search is one pass of
// memmem over it (a line break ends every field and row, and a typed text never holds one, so no
// match runs from one row into the next). Rows are appended, removed and replaced; the bytes of a
// removed row stay until compact() while nothing points at them.
class SearchText {
public:
    void clear();
    void reserve(qsizetype bytes) { m_text.reserve(bytes); }
    void append(QByteArrayView text);
    // Removes the rows whose flag is set; the others keep their order.
    void removeRows(const std::vector<bool>& removed);
    int rowCount() const { return int(m_begin.size()); }
    qsizetype bytes() const { return m_text.size(); }

    // The rows, in ascending order, whose text holds needle.
    std::vector<int> find(QByteArrayView needle) const;
    // The same, looked for only among rows (ascending).
    std::vector<int> findAmong(QByteArrayView needle, const std::vector<int>& rows) const;

private:
    void compact();
    std::vector<int> findIn(QByteArrayView needle, size_t firstRow, size_t endRow) const;

    QByteArray m_text;
    std::vector<qsizetype> m_begin;
    std::vector<qsizetype> m_end;
    qsizetype m_dead = 0;
};
