#include "cardrecord/gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace Gbk {

QString toUnicode(const QByteArray& gbk)
{
    QStringDecoder decoder("GBK");
    return decoder.decode(gbk);
}

QByteArray fromUnicode(const QString& text)
{
    QStringEncoder encoder("GBK", QStringConverter::Flag::Default);
    return encoder.encode(text);
}

} // namespace Gbk
