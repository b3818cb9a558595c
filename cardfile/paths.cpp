#include "paths.h"

#include "error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw VelmoraError::cannotCreate(QFileInfo(path).absoluteFilePath(), file.errorString());
}

QString GetTempDirectory()
{
    return WithSeparator(QDir::tempPath());
}

QString ProgramDirectory()
{
    const QByteArray home = qgetenv("VELMORA_HOME");
    if (!home.isEmpty())
        return WithSeparator(QDir(QFile::decodeName(home)).absolutePath());
    if (QCoreApplication::instance() != nullptr)
        return WithSeparator(QCoreApplication::applicationDirPath());
    // Without an application object (benchmarks, early start) ask the kernel for the executable.
    return WithSeparator(
        QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2));
}
