#pragma once

#include <QStringList>

class QTextStream;

// velmora settings show
// velmora settings set SECTION.KEY=VALUE ...   (VALUE "-" for a password reads it from standard input)
// `args` are the words after "settings". Returns the exit status.
int RunSettingsCommand(const QStringList& args, QTextStream& out, QTextStream& err);
