#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <sys/resource.h>

// Runs the velmora program as a user would, for the tests of the command line.
struct CliRun {
    int exitCode = -1; // -1: it did not start, crashed or ran past the time limit
    QByteArray out;
    QByteArray err;
};

struct CliOptions {
    QString home;             // VELMORA_HOME, when set
    QString configHome;       // XDG_CONFIG_HOME (the password key), when set
    QByteArray input;         // standard input
    bool trace = false;       // VELMORA_MAIL_TRACE=1
    rlim_t fileSizeLimit = 0; // `ulimit -f` in bytes, SIGXFSZ ignored; 0: none
    int timeoutMs = 60000;
};

CliRun runCli(const QStringList& args, const CliOptions& options = {});
