#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// How a whole file is written.
struct WriteOptions {
    // Flush the file and its folder to the disk before the new file takes the old one's place:
    // for the user's documents and settings. Files that are written again from their source at
    // every run (stored received cards) skip it.
    bool sync = true;
    // Permission bits of a new file; 0 means the usual ones (0666 less the umask). A file that is
    // replaced keeps its own.
    unsigned permissions = 0;
    // Only create: an existing file is left as it is (someone else made it meanwhile).
    bool keepExisting = false;

    // Files that are written again from their source at every run.
    static WriteOptions unsynced()
    {
        WriteOptions options;
        options.sync = false;
        return options;
    }
    // A secret: readable by this user alone, and never written over one that is there.
    static WriteOptions newPrivateFile()
    {
        WriteOptions options;
        options.permissions = 0600;
        options.keepExisting = true;
        return options;
    }
};

// The one writer of files: creates or replaces the file at path with bytes, whole or not at all.
// The bytes go to a short-named temporary file in the same folder, every write is checked, and
// only a complete file is renamed over the target, so on any failure (a full disk, a file size
// limit, a folder that cannot be written) the old file stays byte for byte as it was and no
// temporary file is left behind. A symbolic link is followed: its target is replaced.
// Fails with "Cannot create file \"%s\". %s": the full path and the system's reason.
// Returns false only when keepExisting found the file already there.
bool WriteFileWhole(const QString& path, const QByteArray& bytes, const WriteOptions& options = {});

// Many files written whole as WriteFileWhole writes one, but flushed to the disk together: each
// file's bytes go to its temporary file as it is added; commit() flushes them all at once (several
// in parallel: the disk takes a batch of flushes in little more than the time of one), puts each in
// its place and flushes each folder once. Until commit() every target stays as it was; the temporary
// files of a batch not committed are removed with it.
class WholeFileBatch {
public:
    WholeFileBatch();
    ~WholeFileBatch();
    WholeFileBatch(const WholeFileBatch&) = delete;
    WholeFileBatch& operator=(const WholeFileBatch&) = delete;

    // Throws as WriteFileWhole does; nothing of that file is left then.
    void add(const QString& path, const QByteArray& bytes, const WriteOptions& options = {});
    qsizetype size() const;

    // What became of each file, in the order added.
    struct Result {
        bool written = false; // false: keepExisting found a file there, or failure says why
        QString failure;      // as WriteFileWhole fails
    };
    std::vector<Result> commit();

    struct File; // one file on its way

private:
    std::vector<File> m_files;
};
