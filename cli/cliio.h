#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What every verb of the command line shares: exit codes, the standard streams as bytes, and the
// usage conventions (--help on every verb, exit 2 with a usage line on a usage error).

enum ExitCode { ExitOk = 0, ExitFailure = 1, ExitUsage = 2 };
// `velmora receive --store` when some card could not be stored (the others were).
constexpr int ExitNotAllStored = 2;

// Writes bytes unchanged (card text is GBK, JSON is UTF-8); fails with an error when the stream
// cannot take them.
void WriteStdout(const QByteArray& bytes);
// A message on one line: the line breaks of a message box (CR, CR LF, LF) become blanks, and
// trailing ones go.
QString OneLine(const QString& text);
// Writes a message as one line of text, UTF-8, to the standard error stream.
void WriteStderr(const QString& line);
// Everything on the standard input.
QByteArray ReadStdin();

// "-h" or "--help" among the words.
bool WantsHelp(const QStringList& args);
// Prints the verb's usage to the standard output and returns ExitOk.
int ShowHelp(const QString& usage);
// Prints the problem and the usage to the standard error stream and returns ExitUsage.
int UsageError(const QString& usage, const QString& problem);
