#pragma once

#include <QByteArrayList>
#include <QString>

// Reads a file as lines (see SplitLines); fails with "Cannot open file ...".
QByteArrayList ReadLinesFromFile(const QString& path);
// Creates or replaces the file with every line followed by CR LF; the file is written whole or
// not at all. Fails with "Cannot create file ...".
void WriteLinesToFile(const QString& path, const QByteArrayList& lines);
