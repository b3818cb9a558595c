#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// Debian's Python (with python3-vobject, zxing-cpp and PIL) run on a script, the input on its
// standard input: the independent reader of what our writers make. Gives its standard output, or
// "<python failed: ...>" with its standard error when it fails.
inline QByteArray RunPython(const QString& script, const QByteArray& input, const QStringList& arguments = {})
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + arguments);
    python.write(input);
    python.closeWriteChannel();
    if (!python.waitForFinished(30000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return "<python failed: " + python.readAllStandardError() + '>';
    return python.readAllStandardOutput();
}
