/*
 * Standard stream helpers for the command line: failures on input and output throw, while messages
 * go to the error stream as single lines. ShowHelp and UsageError also return the exit code for
 * their caller.
 */
#include "cli/cliio.h"

#include "cardrecord/error.h"

#include <QFile>
#include <cstdio>

void WriteStdout(const QByteArray& bytes)
{
    // fwrite may only fill the buffer; the flush brings a full disk to light here.
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()) ||
        std::fflush(stdout) != 0)
        throw VelmoraError(QStringLiteral("Cannot write to the standard output."));
}

QString OneLine(const QString& text)
{
    QString line = text;
    while (line.endsWith(u'\r') || line.endsWith(u'\n'))
        line.chop(1);
    // Pairs go first, so that "a\r\nb" gets one space, not two.
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    line.replace(u'\r', u' ');
    line.replace(u'\n', u' ');
    return line;
}

void WriteStderr(const QString& line)
{
    const QByteArray bytes = OneLine(line).toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QByteArray ReadStdin()
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        throw VelmoraError(QStringLiteral("Cannot read the standard input."));
    return in.readAll();
}

bool WantsHelp(const QStringList& args)
{
    return args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"));
}

int ShowHelp(const QString& usage)
{
    WriteStdout(usage.toUtf8());
    return ExitOk;
}

int UsageError(const QString& usage, const QString& problem)
{
    WriteStderr(QStringLiteral("velmora: ") + problem);
    // Written directly, since WriteStderr would join the usage's lines into one.
    const QByteArray bytes = usage.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    return ExitUsage;
}
