#pragma once

#include <QByteArray>
#include <QString>

// The card, its files and its messages are GBK bytes (code page 936). Text becomes QString only at
// the edges that show it or take it from the user; these two calls are that edge.
namespace Gbk {
QString toUnicode(const QByteArray& gbk);
// Characters that GBK cannot hold become '?'.
QByteArray fromUnicode(const QString& text);
} // namespace Gbk
