#include "cardrecord/savefile.h"

#include "cardrecord/error.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A failure on the way: the system's reason, taken from errno where it happened.
struct WriteFailure {
    int error;
};

[[noreturn]] void fail(int error = errno)
{
    throw WriteFailure{error != 0 ? error : EIO};
}

// Where the bytes go: the target of a symbolic link, as an editor saving through the link would.
QString targetPath(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink()) {
        const QString target = info.symLinkTarget();
        if (!target.isEmpty())
            return target;
    }
    return info.absoluteFilePath();
}

// A new, empty file with a short random name beside target, so that its name fits wherever the
// target's does. Its descriptor is returned and its path stored in tempPath.
int createTemporary(const QString& target, QByteArray& tempPath, mode_t mode)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray name = folder + "/.~";
        for (int i = 0; i < 8; ++i)
            name += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            tempPath = name;
            return fd;
        }
        if (errno != EEXIST)
            fail();
    }
    fail(EEXIST);
}

void writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail();
        }
        if (written == 0)
            fail(ENOSPC);
        data += written;
        left -= written;
    }
}

void syncFolder(const QString& target)
{
    const int fd =
        ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return; // the file itself is on the disk; a folder we cannot open is no reason to fail
    ::fsync(fd);
    ::close(fd);
}

// Writes and checks the temporary file, then puts it in the target's place.
bool writeThrough(int& fd, const QByteArray& temp, const QString& target, const QByteArray& bytes,
                  const WriteOptions& options)
{
    const QByteArray targetName = QFile::encodeName(target);
    struct stat old {};
    if (::stat(targetName.constData(), &old) == 0 && !options.keepExisting && ::fchmod(fd, old.st_mode & 07777) != 0)
        fail();
    writeAll(fd, bytes);
    if (options.sync && ::fsync(fd) != 0)
        fail();
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0 && errno != EINTR)
        fail();
    if (options.keepExisting) {
        // link() never replaces: a file that appeared meanwhile stays, and ours is dropped.
        if (::link(temp.constData(), targetName.constData()) != 0) {
            if (errno == EEXIST)
                return false;
            fail();
        }
        ::unlink(temp.constData());
    } else if (::rename(temp.constData(), targetName.constData()) != 0) {
        fail();
    }
    if (options.sync)
        syncFolder(target);
    return true;
}

} // namespace

bool WriteFileWhole(const QString& path, const QByteArray& bytes, const WriteOptions& options)
{
    const QString target = targetPath(path);
    if (options.keepExisting && QFileInfo::exists(target))
        return false;
    const mode_t mode = options.permissions != 0 ? mode_t(options.permissions) : mode_t(0666);
    QByteArray temp;
    int fd = -1;
    try {
        fd = createTemporary(target, temp, mode);
        const bool written = writeThrough(fd, temp, target, bytes, options);
        if (!written)
            ::unlink(temp.constData());
        return written;
    } catch (const WriteFailure& failure) {
        if (fd >= 0)
            ::close(fd);
        if (!temp.isEmpty())
            ::unlink(temp.constData());
        throw VelmoraError::cannotCreate(target, SystemErrorText(failure.error));
    }
}
