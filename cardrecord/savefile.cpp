#include "savefile.h"

#include "error.h"

#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>

void WriteFileWhole(const QString& path, const QByteArray& bytes)
{
    const QString fullPath = QFileInfo(path).absoluteFilePath();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw VelmoraError::cannotCreate(fullPath, file.errorString());
    errno = 0;
    // A full disk or a file size limit gives a short write that Qt does not flag as an error,
    // and commit() would then replace the old file with a cut one; count the bytes ourselves.
    if (file.write(bytes) != bytes.size()) {
        const int writeErrno = errno;
        const QString reason = file.error() != QFileDevice::NoError ? file.errorString()
                               : writeErrno != 0                    ? qt_error_string(writeErrno)
                                                                    : QStringLiteral("Not all bytes were written");
        file.cancelWriting();
        throw VelmoraError::cannotCreate(fullPath, reason);
    }
    // Nothing reaches the target before commit.
    if (!file.commit())
        throw VelmoraError::cannotCreate(fullPath, file.errorString());
}
