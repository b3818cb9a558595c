#include "cardrecord/savefile.h"

#include "cardrecord/error.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <thread>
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

void syncFolderOf(const QString& target)
{
    const int fd =
        ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return; // the file itself is on the disk; a folder we cannot open is no reason to fail
    ::fsync(fd);
    ::close(fd);
}

} // namespace

struct WholeFileBatch::File {
    QString target;
    QByteArray temp; // empty once the file took its place, or when keepExisting found one there
    int fd = -1;
    WriteOptions options;
    bool flushed = false; // by the batch, with flushError its failure
    int flushError = 0;
};

namespace {

// The bytes in a new temporary file beside the target, every write checked; nothing is replaced
// yet. Throws the file's failure, leaving nothing behind.
WholeFileBatch::File begin(const QString& path, const QByteArray& bytes, const WriteOptions& options)
{
    WholeFileBatch::File file;
    file.target = targetPath(path);
    file.options = options;
    const mode_t mode = options.permissions != 0 ? mode_t(options.permissions) : mode_t(0666);
    try {
        file.fd = createTemporary(file.target, file.temp, mode);
        struct stat old {};
        if (::stat(QFile::encodeName(file.target).constData(), &old) == 0 && !options.keepExisting &&
            ::fchmod(file.fd, old.st_mode & 07777) != 0)
            fail();
        writeAll(file.fd, bytes);
    } catch (const WriteFailure& failure) {
        if (file.fd >= 0)
            ::close(file.fd);
        if (!file.temp.isEmpty())
            ::unlink(file.temp.constData());
        throw VelmoraError::cannotCreate(file.target, SystemErrorText(failure.error));
    }
    return file;
}

// The temporary file flushed (unless that was done for a batch) and closed, then put in the
// target's place. False when keepExisting found a file there (the temporary is dropped).
bool place(WholeFileBatch::File& file)
{
    if (file.flushed && file.flushError != 0)
        fail(file.flushError);
    if (file.options.sync && !file.flushed && ::fsync(file.fd) != 0)
        fail();
    const int closed = ::close(file.fd);
    file.fd = -1;
    if (closed != 0 && errno != EINTR)
        fail();
    const QByteArray targetName = QFile::encodeName(file.target);
    if (file.options.keepExisting) {
        // link() never replaces: a file that appeared meanwhile stays, and ours is dropped.
        const bool linked = ::link(file.temp.constData(), targetName.constData()) == 0;
        const int error = errno;
        ::unlink(file.temp.constData());
        file.temp.clear();
        if (!linked && error != EEXIST)
            fail(error);
        return linked;
    }
    if (::rename(file.temp.constData(), targetName.constData()) != 0)
        fail();
    file.temp.clear();
    return true;
}

// What is left of a file that did not take its place.
void discard(WholeFileBatch::File& file)
{
    if (file.fd >= 0)
        ::close(file.fd);
    file.fd = -1;
    if (!file.temp.isEmpty())
        ::unlink(file.temp.constData());
    file.temp.clear();
}

// The batch's files that want it flushed, a few threads at a time: each flush's failure is kept
// with its file.
void flushTogether(std::vector<WholeFileBatch::File>& files)
{
    std::vector<WholeFileBatch::File*> wanted;
    for (WholeFileBatch::File& f : files)
        if (f.fd >= 0 && f.options.sync)
            wanted.push_back(&f);
    const size_t threads = std::min<size_t>(4, wanted.size());
    if (threads < 2)
        return; // place() flushes a lone file itself
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t)
        workers.emplace_back([&wanted, t, threads] {
            for (size_t i = t; i < wanted.size(); i += threads) {
                wanted[i]->flushError = ::fsync(wanted[i]->fd) != 0 ? errno : 0;
                wanted[i]->flushed = true;
            }
        });
    for (std::thread& w : workers)
        w.join();
}

} // namespace

bool WriteFileWhole(const QString& path, const QByteArray& bytes, const WriteOptions& options)
{
    if (options.keepExisting && QFileInfo::exists(targetPath(path)))
        return false;
    WholeFileBatch::File file = begin(path, bytes, options);
    try {
        const bool written = place(file);
        if (written && options.sync)
            syncFolderOf(file.target);
        return written;
    } catch (const WriteFailure& failure) {
        discard(file);
        throw VelmoraError::cannotCreate(file.target, SystemErrorText(failure.error));
    }
}

WholeFileBatch::WholeFileBatch() = default;

WholeFileBatch::~WholeFileBatch()
{
    for (File& file : m_files)
        discard(file);
}

void WholeFileBatch::add(const QString& path, const QByteArray& bytes, const WriteOptions& options)
{
    if (options.keepExisting && QFileInfo::exists(targetPath(path))) {
        File there;
        there.target = targetPath(path);
        there.options = options;
        m_files.push_back(std::move(there)); // found there: not written
        return;
    }
    m_files.push_back(begin(path, bytes, options));
}

std::vector<WholeFileBatch::Result> WholeFileBatch::commit()
{
    flushTogether(m_files);
    std::vector<Result> results(m_files.size());
    std::map<QString, QString> folders; // folder -> a file written there
    for (size_t i = 0; i < m_files.size(); ++i) {
        File& file = m_files[i];
        if (file.fd < 0)
            continue; // keepExisting found one there
        try {
            results[i].written = place(file);
            if (results[i].written && file.options.sync)
                folders.emplace(QFileInfo(file.target).absolutePath(), file.target);
        } catch (const WriteFailure& failure) {
            discard(file);
            results[i].failure = VelmoraError::cannotCreate(file.target, SystemErrorText(failure.error)).text();
        }
    }
    for (const auto& [folder, target] : folders)
        syncFolderOf(target);
    m_files.clear();
    return results;
}

qsizetype WholeFileBatch::size() const
{
    return qsizetype(m_files.size());
}
