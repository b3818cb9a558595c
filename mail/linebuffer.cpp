#include "mail/linebuffer.h"

#include <cstring>

void LineBuffer::compact()
{
    // Drop what was taken before growing, so the buffer stays as large as one read plus a line.
    if (m_pos > 0 && m_pos >= m_data.size() / 2) {
        m_data.remove(0, m_pos);
        m_searchFrom = qMax<qsizetype>(m_searchFrom - m_pos, 0);
        m_pos = 0;
    }
}

void LineBuffer::append(const QByteArray& bytes)
{
    compact();
    m_data.append(bytes);
}

void LineBuffer::readFrom(QIODevice& device)
{
    compact();
    const qint64 available = device.bytesAvailable();
    if (available <= 0)
        return;
    const qsizetype old = m_data.size();
    m_data.resize(old + qsizetype(available));
    const qint64 got = device.read(m_data.data() + old, available);
    m_data.resize(old + qsizetype(qMax<qint64>(got, 0)));
}

bool LineBuffer::takeLine(QByteArray& line)
{
    const qsizetype from = qMax(m_pos, m_searchFrom);
    const qsizetype lf = m_data.indexOf('\n', from);
    m_scanned += (lf < 0 ? m_data.size() : lf + 1) - from;
    if (lf < 0) {
        m_searchFrom = m_data.size();
        return false;
    }
    qsizetype end = lf;
    if (end > m_pos && m_data.at(end - 1) == '\r')
        --end;
    line = m_data.mid(m_pos, end - m_pos);
    m_pos = m_searchFrom = lf + 1;
    if (m_pos == m_data.size()) {
        m_data.resize(0); // keeps the memory for the next read
        m_pos = m_searchFrom = 0;
    }
    return true;
}

bool LineBuffer::takeMultiLineData(QByteArray& out, qsizetype limit)
{
    const char* data = m_data.constData();
    const qsizetype size = m_data.size();
    const qsizetype stop = limit < size - m_pos ? m_pos + limit : size;
    qsizetype pos = m_pos;
    qsizetype run = pos; // start of the bytes that go out as they stand
    const auto flush = [&](qsizetype end) {
        if (end > run)
            out.append(data + run, end - run);
    };
    bool ended = false;
    while (pos < stop) {
        const auto* lf = static_cast<const char*>(std::memchr(data + pos, '\n', size_t(size - pos)));
        if (!lf)
            break;
        const qsizetype lfPos = lf - data;
        const bool cr = lfPos > pos && data[lfPos - 1] == '\r';
        if (data[pos] == '.') {
            flush(pos);
            if (lfPos - (cr ? 1 : 0) == pos + 1) { // "." alone ends the answer
                pos = run = lfPos + 1;
                ended = true;
                break;
            }
            run = pos + 1; // the stuffed dot is dropped
        }
        if (!cr) { // a bare LF ends the line as CR LF does
            flush(lfPos);
            out.append("\r\n", 2);
            run = lfPos + 1;
        }
        pos = lfPos + 1;
    }
    flush(pos);
    m_pos = m_searchFrom = pos;
    if (m_pos == size) {
        m_data.resize(0); // keeps the memory for the next read
        m_pos = m_searchFrom = 0;
    }
    return ended;
}

qsizetype LineBuffer::takeBytes(QByteArray& out, qsizetype max)
{
    const qsizetype n = qMin(max, m_data.size() - m_pos);
    if (n <= 0)
        return 0;
    out.append(m_data.constData() + m_pos, n);
    m_pos += n;
    m_searchFrom = qMax(m_searchFrom, m_pos);
    if (m_pos == m_data.size()) {
        m_data.resize(0);
        m_pos = m_searchFrom = 0;
    }
    return n;
}

void LineBuffer::clear()
{
    m_data.clear();
    m_pos = m_searchFrom = 0;
}
