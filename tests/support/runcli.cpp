/*
 * Runs the command-line program once in a child process, feeding it all its input up front and
 * collecting exit code and both output streams. Every early return hands back the untouched
 * result, so a failed run has exit code -1 and no output, even if some was written.
 */
#include "tests/support/runcli.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>

CliRun runCli(const QStringList& args, const CliOptions& options)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!options.home.isEmpty())
        env.insert(QStringLiteral("VELMORA_HOME"), options.home + QLatin1Char('/'));
    if (!options.configHome.isEmpty())
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), options.configHome);
    env.remove(QStringLiteral("VELMORA_MAIL_TRACE"));
    if (options.trace)
        env.insert(QStringLiteral("VELMORA_MAIL_TRACE"), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    if (const rlim_t limit = options.fileSizeLimit; limit != 0) {
        // This runs in the child before the program starts. Ignoring SIGXFSZ survives exec, so a
        // write past the limit fails with an error instead of killing the program.
        process.setChildProcessModifier([limit] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit fileSize{limit, limit};
            setrlimit(RLIMIT_FSIZE, &fileSize);
        });
    }
    process.start(QStringLiteral(VELMORA_CLI), args);
    CliRun run;
    if (!process.waitForStarted(10000))
        return run;
    process.write(options.input);
    process.closeWriteChannel();
    if (!process.waitForFinished(options.timeoutMs) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}
