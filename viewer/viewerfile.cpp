/*
 * Decodes card lines for the viewer and manages the temporary file they pass through.
 */
#include "viewer/viewerfile.h"

#include "cardfile/base64.h"
#include "cardfile/paths.h"
#include "cardrecord/error.h"

QByteArrayList DecodeReadableCardLines(const QByteArrayList& cardFileLines)
{
    QByteArrayList decoded;
    for (qsizetype i = 1; i < cardFileLines.size(); ++i) {
        try {
            decoded.append(Base64::Decode(cardFileLines[i]));
        } catch (const VelmoraError&) {
            break;
        }
    }
    return decoded;
}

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
