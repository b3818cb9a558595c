#pragma once

#include <QStringList>
#include <memory>

class Command;
class QTextStream;

// velmora settings show
// velmora settings set SECTION.KEY=VALUE ...   (VALUE "-" for a password reads it from standard input)
std::unique_ptr<Command> MakeSettingsCommand();
// The settings verb writing to these streams; `args` are the words after "settings". Returns the
// exit status.
int RunSettingsCommand(const QStringList& args, QTextStream& out, QTextStream& err);
