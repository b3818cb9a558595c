#include "cardrecord/gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace Gbk {
namespace {

bool isAscii(const QByteArray& bytes)
{
    for (const char c : bytes)
        if (quint8(c) >= 0x80)
            return false;
    return true;
}

bool isAscii(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// A fresh encoder for every text whose errors count: an ICU-backed encoder keeps its error flag
// through resetState(), so one kept for the thread would report the first error for ever.
QStringEncoder gbkEncoder()
{
    return QStringEncoder("GBK", QStringConverter::Flag::Stateless);
}

QStringEncoder gb18030Encoder()
{
    return QStringEncoder("GB18030", QStringConverter::Flag::Stateless);
}

} // namespace

QString toUnicode(const QByteArray& bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    // GB18030 reads every GBK character as GBK does, and the characters GBK lacks; only code page
    // 936's single byte 0x80 (the euro sign) is none of its own.
    thread_local QStringDecoder gb18030("GB18030", QStringConverter::Flag::Stateless);
    gb18030.resetState();
    if (!bytes.contains('\x80'))
        return gb18030.decode(bytes);
    QString text;
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < bytes.size(); i += CharacterLength(bytes, i)) {
        if (quint8(bytes[i]) != 0x80)
            continue;
        gb18030.resetState();
        text += QString(gb18030.decode(QByteArrayView(bytes).sliced(runStart, i - runStart)));
        text += QChar(0x20AC);
        runStart = i + 1;
    }
    gb18030.resetState();
    return text + QString(gb18030.decode(QByteArrayView(bytes).sliced(runStart)));
}

qsizetype CharacterLength(const QByteArray& bytes, qsizetype at)
{
    const quint8 lead = quint8(bytes[at]);
    if (lead <= 0x80 || lead == 0xFF || at + 1 >= bytes.size())
        return 1;
    const quint8 second = quint8(bytes[at + 1]);
    if (second >= 0x30 && second <= 0x39)
        return at + 3 < bytes.size() ? 4 : bytes.size() - at;
    return 2;
}

QByteArray fromUnicode(const QString& text)
{
    if (isAscii(text))
        return text.toLatin1();
    QStringEncoder gbk = gbkEncoder();
    QByteArray bytes = gbk.encode(text);
    if (!gbk.hasError())
        return bytes;
    // Character by character: GBK's bytes where GBK has the character, GB18030's where not.
    bytes.clear();
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QStringView ch = QStringView(text).sliced(i, length);
        QStringEncoder one = gbkEncoder();
        QByteArray encoded = one.encode(ch);
        if (one.hasError()) {
            QStringEncoder wide = gb18030Encoder();
            encoded = wide.encode(ch);
            if (wide.hasError())
                encoded = "?";
        }
        bytes += encoded;
        i += length;
    }
    return bytes;
}

bool encodable(const QString& text)
{
    if (isAscii(text))
        return true;
    QStringEncoder wide = gb18030Encoder();
    (void)wide.encode(text);
    return !wide.hasError();
}

bool IsGbLabel(QByteArrayView label)
{
    for (const char* name : {"GB2312", "GBK", "GB18030", "CP936", "EUC-CN", "X-GBK", "CN-GB"})
        if (label.compare(QByteArrayView(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace Gbk
