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

} // namespace

// One converter of each kind per thread, reset for every call: the receiving path converts a few
// items of every message, and opening a converter costs more than converting them. ASCII, which
// GBK holds unchanged, passes without one.
QString toUnicode(const QByteArray& gbk)
{
    if (isAscii(gbk))
        return QString::fromLatin1(gbk);
    thread_local QStringDecoder decoder("GBK");
    decoder.resetState();
    return decoder.decode(gbk);
}

QByteArray fromUnicode(const QString& text)
{
    if (isAscii(text))
        return text.toLatin1();
    thread_local QStringEncoder encoder("GBK", QStringConverter::Flag::Default);
    encoder.resetState();
    return encoder.encode(text);
}

} // namespace Gbk
