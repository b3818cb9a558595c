#pragma once

#include <QString>
#include <QTemporaryFile>

#include <memory>

// The viewer's working file: one per viewer, created with an unpredictable name in the temporary
// directory, so that viewers started together never read each other's card; removed when the
// viewer ends.
class ViewerWorkingFile {
public:
    ViewerWorkingFile() = default;
    ViewerWorkingFile(const ViewerWorkingFile&) = delete;
    ViewerWorkingFile& operator=(const ViewerWorkingFile&) = delete;

    // Creates the file on first use; fails with "Cannot create file ...".
    QString path();
    // The path, or empty while the file was not created.
    QString currentPath() const { return m_file ? m_file->fileName() : QString(); }
    void remove() { m_file.reset(); }

private:
    std::unique_ptr<QTemporaryFile> m_file;
};
