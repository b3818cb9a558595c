#pragma once

#include "cardrecord/gbk.h"

#include <QByteArray>
#include <QString>

// GBK bytes of a literal written in UTF-8 (or UTF-16): gbk("张三").
inline QByteArray gbk(const char* utf8)
{
    return Gbk::fromUnicode(QString::fromUtf8(utf8));
}

inline QByteArray gbk(const char16_t* text)
{
    return Gbk::fromUnicode(QString::fromUtf16(text));
}
