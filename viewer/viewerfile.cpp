#include "viewer/viewerfile.h"

#include "cardfile/paths.h"
#include "cardrecord/error.h"

QString ViewerWorkingFile::path()
{
    if (!m_file) {
        auto file = std::make_unique<QTemporaryFile>(GetTempDirectory() + QLatin1String("temp1-XXXXXX.obn"));
        if (!file->open()) {
            throw VelmoraError::cannotCreate(file->fileTemplate(), file->errorString());
        }
        // Closed but kept on disk, so it can be reopened by name.
        file->close();
        m_file = std::move(file);
    }
    return m_file->fileName();
}
