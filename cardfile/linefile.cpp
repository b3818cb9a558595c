#include "linefile.h"

#include "error.h"
#include "textlines.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QByteArrayList ReadLinesFromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VelmoraError::cannotOpen(QFileInfo(path).absoluteFilePath(), file.errorString());
    return SplitLines(file.readAll());
}

void WriteLinesToFile(const QString& path, const QByteArrayList& lines)
{
    const QString fullPath = QFileInfo(path).absoluteFilePath();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw VelmoraError::cannotCreate(fullPath, file.errorString());
    file.write(JoinLines(lines));
    // Nothing reaches the target before commit: a failed write keeps the old file whole.
    if (!file.commit())
        throw VelmoraError::cannotCreate(fullPath, file.errorString());
}
