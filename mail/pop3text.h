#pragma once

#include <QByteArray>
#include <QString>

// GBK conversions for the receiving path, which converts a few items of every message: one
// converter each, kept for the thread, instead of opening a new one per call. Same results as
// Gbk::toUnicode and Gbk::fromUnicode ('?' for what GBK cannot hold); ASCII passes unconverted.
namespace Pop3Text {
QString fromGbk(const QByteArray& gbk);
QByteArray toGbk(const QString& text);
} // namespace Pop3Text
