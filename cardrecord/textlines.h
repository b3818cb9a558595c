#pragma once

#include <QByteArray>
#include <QByteArrayList>

// Divides bytes into lines: a line ends at CR LF, a lone CR or a lone LF; a last line without an
// ending is a line too; an ending at the very end gives no empty line after it; a zero byte ends
// the text. An empty text gives no lines.
QByteArrayList SplitLines(const QByteArray& text);

// Every line followed by CR LF; no lines give no bytes.
QByteArray JoinLines(const QByteArrayList& lines);
