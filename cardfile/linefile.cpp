#include "linefile.h"

#include "error.h"
#include "savefile.h"
#include "textlines.h"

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
