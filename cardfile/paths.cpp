#include "cardfile/paths.h"

#include "cardrecord/error.h"
#include "cardrecord/savefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <unistd.h>

namespace {

QString WithSeparator(QString directory)
{
    if (!directory.endsWith(QLatin1Char('/')))
        directory.append(QLatin1Char('/'));
    return directory;
}

} // namespace

void CreateEmptyFile(const QString& path)
{
    WriteFileWhole(path, {});
}

QString GetTempDirectory()
{
    // A folder that is missing or cannot be written is named in the error; nothing falls back to
    // another folder.
    // Not QDir::tempPath(): it gives an empty path for a missing folder, which would become "/".
    QString directory = qEnvironmentVariable("TMPDIR");
    if (directory.isEmpty())
        directory = QStringLiteral("/tmp");
    directory = WithSeparator(QDir::cleanPath(QDir(directory).absolutePath()));
    if (::access(QFile::encodeName(directory).constData(), W_OK | X_OK) != 0)
        throw VelmoraError::cannotCreate(directory, qt_error_string(errno));
    return directory;
}

QString ExecutableDirectory()
{
    if (QCoreApplication::instance() != nullptr)
        return WithSeparator(QCoreApplication::applicationDirPath());
    // Without an application object (benchmarks, early start) ask the kernel for the executable.
    return WithSeparator(
        QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2));
}

QString ProgramDirectory()
{
    const QByteArray home = qgetenv("VELMORA_HOME");
    if (!home.isEmpty())
        return WithSeparator(QDir(QFile::decodeName(home)).absolutePath());
    return ExecutableDirectory();
}

QString InstallationDataDirectory(const QString& binDirectory)
{
    return WithSeparator(QDir::cleanPath(WithSeparator(binDirectory) + QStringLiteral(VELMORA_SHARE_FROM_BIN)));
}

namespace {

// An installed program lives in the installation's bin folder, shared by all users, in the bin
// folder of an installation under another prefix (its share/velmora beside it), or in a folder
// that this user cannot write; either way what it writes belongs in the user's own data folder.
bool IsInstalled(const QString& programDirectory)
{
    const QFileInfo program(programDirectory);
    const QString installedBin = QFileInfo(QStringLiteral(VELMORA_BIN_DIR)).canonicalFilePath();
    return (!installedBin.isEmpty() && program.canonicalFilePath() == installedBin) || !program.isWritable() ||
           QFileInfo(InstallationDataDirectory(programDirectory) + QStringLiteral("velmora")).isDir();
}

} // namespace

QString WritableDirectory()
{
    const QString program = ProgramDirectory();
    if (!qEnvironmentVariableIsEmpty("VELMORA_HOME") || !IsInstalled(program))
        return program;
    const QString data = WithSeparator(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                       QStringLiteral("/velmora"));
    // A folder that cannot be made shows up as the error of the first file written into it.
    QDir().mkpath(data);
    return data;
}

QString ShippedFile(const QString& name)
{
    // The program folder (or VELMORA_HOME, where a user may keep a table of their own), then the
    // folder of the executables, then the installation's data folder wherever it was unpacked,
    // then where it was meant to go.
    const QString local = ProgramDirectory() + name;
    const QString candidates[] = {local, ExecutableDirectory() + name,
                                  InstallationDataDirectory(ExecutableDirectory()) + QStringLiteral("velmora/") + name,
                                  WithSeparator(QStringLiteral(VELMORA_DATA_DIR)) + name};
    for (const QString& path : candidates)
        if (QFileInfo::exists(path))
            return path;
    return local;
}
