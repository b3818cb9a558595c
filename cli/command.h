#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QTextStream;

// The TLS options of the verbs that reach a server (Command::tlsOptions declares them).
struct TlsOptions {
    QCommandLineOption caFile;
    QCommandLineOption fingerprint;
    // Takes effect for this run: the CA files trusted, the confirmed fingerprint.
    void apply(const QCommandLineParser& parser) const;
};

// One verb of the `velmora` command line, or one sub-verb of a group ("cards list"). A command
// declares its options and positional arguments beside itself; from that declaration come its
// parser, its usage line, its --help, the usage errors and the bash completion. An option is one
// member initialised with option(...); execute() reads it from the parsed result.
class Command {
public:
    enum class Need { Optional, Required };

    // name: the words after "velmora" ("qr", "cards list"); summary: one line for `velmora
    // --help`; description: the notes of --help (what it does, where settings live, what is
    // printed, exit codes), kept as written.
    Command(QString name, QString summary, QString description);
    virtual ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    const QString& name() const { return m_name; }
    const QString& summary() const { return m_summary; }
    // Lays out text: the program then starts with the fonts.
    bool drawsText() const { return m_drawsText; }

    // "velmora qr CARD.obn -o FILE [--size PIXELS]", one line per sub-verb of a group.
    virtual QStringList usageLines() const;
    // The line of `velmora --help`, without its indentation.
    virtual QString listingLine() const;
    virtual QString helpText() const;
    QString helpBody() const; // the description, the arguments and the options
    // For the completion: the sub-verbs and every option spelled as typed ("-o", "--json").
    virtual QStringList subcommandNames() const { return {}; }
    virtual QStringList optionWords() const;

    // Runs the command on the words after its name; the exit status.
    virtual int run(const QStringList& args);
    // Help and usage errors into these streams in place of the standard ones.
    virtual void setStreams(QTextStream* out, QTextStream* err);

protected:
    // Declares an option; the first name is the one the usage shows. A value option that is not
    // `repeated` may be given once.
    QCommandLineOption option(const QStringList& names, const QString& description, const QString& valueName = {},
                              Need need = Need::Optional, bool repeated = false);
    void argument(const QString& name, const QString& description, Need need = Need::Required, bool repeated = false);
    TlsOptions tlsOptions();
    void setDrawsText() { m_drawsText = true; }

    virtual int execute(const QCommandLineParser& parser) = 0;
    // Says the problem and the usage on the error stream; ExitUsage.
    int usageError(const QString& problem) const;
    int showHelp() const;

private:
    struct Argument {
        QString name;
        QString description;
        Need need;
        bool repeated;
    };
    struct Declared {
        QCommandLineOption option;
        Need need;
        bool repeated;
    };
    QString synopsis(bool shortForm) const;
    QString problemOf(const QCommandLineParser& parser, const QStringList& args) const;
    QString missingParts(const QCommandLineParser& parser) const;

    QString m_name;
    QString m_summary;
    QString m_description;
    bool m_drawsText = false;
    std::vector<Declared> m_options;
    std::vector<Argument> m_arguments;
    QTextStream* m_out = nullptr;
    QTextStream* m_err = nullptr;
};

// A verb of sub-verbs ("settings show|set"): the first word picks the sub-verb, which parses the
// rest with its own parser.
class CommandGroup : public Command {
public:
    CommandGroup(QString name, QString summary, QString description);

    QStringList usageLines() const override;
    QString listingLine() const override;
    QString helpText() const override;
    QStringList subcommandNames() const override;
    QStringList optionWords() const override;
    int run(const QStringList& args) override;
    void setStreams(QTextStream* out, QTextStream* err) override;

protected:
    void add(std::unique_ptr<Command> command);
    int execute(const QCommandLineParser& parser) override;

private:
    std::vector<std::unique_ptr<Command>> m_commands;
};

// Text wrapped at the help's width, each line after the first indented by `indent` blanks.
QString WrapHelp(const QString& text, int width, int indent);
