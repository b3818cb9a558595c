/*
 * Converts between GBK bytes and QString: pure ASCII goes through Latin-1, other text through the
 * calling thread's own Qt converter, and the Gbk functions step in when Qt offers no GBK codec.
 */
#include "mail/pop3text.h"

#include "cardrecord/gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace Pop3Text {
namespace {

bool isAscii(const QByteArray& bytes)
{
    for (const char c : bytes)
        if (quint8(c) >= 0x80)
            return false;
    return true;
}

} // namespace

QString fromGbk(const QByteArray& gbk)
{
    if (isAscii(gbk))
        return QString::fromLatin1(gbk);
    thread_local QStringDecoder decoder("GBK");
    if (!decoder.isValid())
        return Gbk::toUnicode(gbk);
    // The decoder outlives the call; without the reset, a lead byte left over from truncated input
    // could join the next text.
    decoder.resetState();
    return decoder.decode(gbk);
}

QByteArray toGbk(const QString& text)
{
    bool ascii = true;
    for (const QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        return text.toLatin1();
    thread_local QStringEncoder encoder("GBK", QStringConverter::Flag::Default);
    if (!encoder.isValid())
        return Gbk::fromUnicode(text);
    encoder.resetState();
    return encoder.encode(text);
}

} // namespace Pop3Text
