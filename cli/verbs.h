#pragma once

#include <QStringList>

// The verbs of the `velmora` command line. A verb is a Command (cli/command.h): its options and
// arguments declared beside it, an execute that gets the parsed result and returns the exit status
// (0 done, 1 failed with the error on stderr, 2 usage error). A VelmoraError that leaves a verb is
// printed and gives 1. To add a verb, write cli/cmd_NAME.cpp and add one line to the table in
// verbs.cpp.

// Whether the verb of that name lays out text (the program then starts with the fonts).
bool VerbDrawsText(const QString& name);
// Runs the verb named by the first word; prints the list of verbs when there is none.
int RunVerb(const QStringList& args);
// The bash completion of every verb, its sub-verbs and its options, from their declarations.
QString BashCompletion();
