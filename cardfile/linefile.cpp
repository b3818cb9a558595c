/*
 * Converts between whole files and lists of lines: reading splits the full contents in memory, and
 * writing joins first, so the file writer receives one finished block.
 */
#include "cardfile/linefile.h"

#include "cardrecord/error.h"
#include "cardrecord/savefile.h"
#include "cardrecord/textlines.h"

#include <QFile>
#include <QFileInfo>

QByteArrayList ReadLinesFromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VelmoraError::cannotOpen(QFileInfo(path).absoluteFilePath(), file.errorString());
    return SplitLines(file.readAll());
}

void WriteLinesToFile(const QString& path, const QByteArrayList& lines)
{
    WriteFileWhole(path, JoinLines(lines));
}
