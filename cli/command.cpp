/*
 * Provides the frame in which a command declares its arguments and options once and gets parsing,
 * synopsis, help and usage errors from those declarations. Command::run answers a help request,
 * parses, checks the words against the declarations and only then calls execute, which can so rely
 * on required parts being there. CommandGroup picks one of its commands by the first word and
 * builds its usage, help and option words from theirs. Text goes to the streams of setStreams, or
 * to the helpers of cliio when none are set.
 */
#include "cli/command.h"

#include "cli/cliio.h"
#include "mail/secureconnection.h"

#include <QTextStream>
#include <cstdio>

namespace {

constexpr int HelpWidth = 100;
constexpr int OptionColumn = 20;

// An option's name as it is typed.
QString Spelled(const QString& name)
{
    // "o" becomes "-o", "json" becomes "--json".
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// Takes the first name only, so the first one declared is the one shown in synopses and messages.
QString OptionToken(const QCommandLineOption& option)
{
    QString token = Spelled(option.names().first());
    if (!option.valueName().isEmpty())
        token += u' ' + option.valueName();
    return token;
}

// The tokens of a synopsis on lines of the help's width; later lines start at `indent`.
QString JoinWrapped(const QStringList& tokens, int indent)
{
    // A token is not split: "[--ca-file FILE ...]" stays on one line whatever its length.
    QString text;
    int lineLength = indent;
    for (const QString& token : tokens) {
        // lineLength > indent means that something already stands on this line. Without that test
        // a token wider than the line would leave an empty line before it. The limit is inclusive:
        // at 90 columns a token of 9 still fits (90 + 1 + 9 = 100), one of 10 goes to the next
        // line.
        if (lineLength > indent && lineLength + 1 + token.size() > HelpWidth) {
            text += u'\n' + QString(indent, u' ');
            lineLength = indent;
        } else if (lineLength > indent) {
            text += u' ';
            ++lineLength;
        }
        text += token;
        lineLength += int(token.size());
    }
    return text;
}

// "  -o FILE           description", wrapped under the description's column.
QString HelpRow(const QString& left, const QString& description)
{
    // At least two spaces part the columns. "  --json" has 8 characters and is padded to 20; "
    // --trust-fingerprint SHA256" has 28, so its description starts at column 30 and only the
    // wrapped lines return to column 20.
    const QString head = QStringLiteral("  ") + left;
    const QString lead =
        head.size() + 2 <= OptionColumn ? head.leftJustified(OptionColumn) : head + QStringLiteral("  ");
    return WrapHelp(lead + description, HelpWidth, OptionColumn) + u'\n';
}

} // namespace

// Splitting at single spaces turns a run of spaces into empty words, and each of them puts its
// space back, so the padding made by HelpRow survives. Expects text without line breaks: one
// inside would be counted as an ordinary character and not start the count anew.
QString WrapHelp(const QString& text, int width, int indent)
{
    const QStringList words = text.split(u' ');
    QString wrapped;
    qsizetype lineLength = 0;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words[i];
        if (lineLength > indent && lineLength + 1 + word.size() > width) {
            wrapped += u'\n' + QString(indent, u' ');
            lineLength = indent;
        } else if (i > 0) {
            wrapped += u' ';
            ++lineLength;
        }
        wrapped += word;
        lineLength += word.size();
    }
    return wrapped;
}

void TlsOptions::apply(const QCommandLineParser& parser) const
{
    // --ca-file may be repeated and each file is added; the fingerprint is a single value.
    for (const QString& file : parser.values(caFile))
        TlsPolicy::addCaFile(file);
    if (parser.isSet(fingerprint))
        TlsPolicy::setConfirmedFingerprint(parser.value(fingerprint).toLatin1());
}

Command::Command(QString name, QString summary, QString description)
    : m_name(std::move(name)), m_summary(std::move(summary)), m_description(std::move(description))
{
}

Command::~Command() = default;

// Keeps one copy for parsing and help and returns another, with which the subclass asks the parser
// later. The parser finds an option by its name, so the copy serves as well.
QCommandLineOption Command::option(const QStringList& names, const QString& description, const QString& valueName,
                                   Need need, bool repeated)
{
    QCommandLineOption option(names, description, valueName);
    m_options.push_back({option, need, repeated});
    return option;
}

// The order of the calls is the order on the command line. A repeated argument has to come last,
// because run() looks only at the last one to see whether more words are allowed. Optional ones
// belong after the required ones, because words are matched by position.
void Command::argument(const QString& name, const QString& description, Need need, bool repeated)
{
    m_arguments.push_back({name, description, need, repeated});
}

// The elements of a braced list are evaluated from left to right, so --ca-file is declared first.
// Each call declares both options again, so a command calls this once.
TlsOptions Command::tlsOptions()
{
    return {option({QStringLiteral("ca-file")},
                   QStringLiteral("also trust the CA certificates of this PEM file, for this run"),
                   QStringLiteral("FILE"), Need::Optional, true),
            option({QStringLiteral("trust-fingerprint")},
                   QStringLiteral("trust the server's certificate although it fails verification, if it has "
                                  "this SHA-256 fingerprint; it is remembered for the server"),
                   QStringLiteral("SHA256"))};
}

// The short form is for the listing: required options are spelled out, the optional ones shrink to
// a single "[options]". For sync it gives "velmora sync [options]".
QString Command::synopsis(bool shortForm) const
{
    QStringList tokens{QStringLiteral("velmora"), m_name};
    for (const Argument& a : m_arguments) {
        const QString token = a.repeated ? a.name + QStringLiteral(" ...") : a.name;
        tokens << (a.need == Need::Required ? token : u'[' + token + u']');
    }
    bool optional = false;
    for (const Declared& d : m_options) {
        const QString token = OptionToken(d.option) + (d.repeated ? QStringLiteral(" ...") : QString());
        if (d.need == Need::Required)
            tokens << token;
        else if (!shortForm)
            tokens << u'[' + token + u']';
        optional = optional || d.need == Need::Optional;
    }
    if (shortForm && optional)
        tokens << QStringLiteral("[options]");
    // Later lines start under the first word after the command's name: for "sync" that is 15 + 4 +
    // 1 = 20 columns.
    return JoinWrapped(tokens, int(QStringLiteral("usage: velmora ").size() + m_name.size()) + 1);
}

QStringList Command::usageLines() const
{
    return {synopsis(false)};
}

// The synopsis may have been wrapped, so its line breaks and indents are folded back into single
// spaces. "sync [options]" has 14 characters and is padded to 32; from 32 on, two spaces part it
// from the summary.
QString Command::listingLine() const
{
    const QString left = synopsis(true).mid(QStringLiteral("velmora ").size()).replace(u'\n', u' ').simplified();
    return (left.size() < 32 ? left.leftJustified(32) : left + QStringLiteral("  ")) + m_summary;
}

QString Command::helpBody() const
{
    QString text = m_description;
    if (!text.isEmpty() && !text.endsWith(u'\n'))
        text += u'\n';
    // An argument without a description gets no row, as the usage line already names it.
    for (const Argument& a : m_arguments)
        if (!a.description.isEmpty())
            text += HelpRow(a.name, a.description);
    for (const Declared& d : m_options) {
        QStringList names;
        for (const QString& name : d.option.names())
            names << Spelled(name);
        const QString value = d.option.valueName().isEmpty() ? QString() : u' ' + d.option.valueName();
        text += HelpRow(names.join(QStringLiteral(", ")) + value, d.option.description());
    }
    return text;
}

// Further usage lines are indented by 7, the width of "usage: ". usageLines is overridden by the
// group, which gives one or more lines per subcommand here.
QString Command::helpText() const
{
    return QStringLiteral("usage: ") + usageLines().join(QStringLiteral("\n       ")) + u'\n' + helpBody();
}

QStringList Command::optionWords() const
{
    QStringList words;
    for (const Declared& d : m_options)
        for (const QString& name : d.option.names())
            words << Spelled(name);
    return words;
}

// The pointers are only kept, so the streams have to outlive the command's use of them. Null means
// the process's own output.
void Command::setStreams(QTextStream* out, QTextStream* err)
{
    m_out = out;
    m_err = err;
}

int Command::showHelp() const
{
    if (m_out == nullptr)
        return ShowHelp(helpText());
    *m_out << helpText();
    return ExitOk;
}

// Returns the exit status, so that a check can end with `return usageError(...)`.
int Command::usageError(const QString& problem) const
{
    if (m_err == nullptr)
        return UsageError(helpText(), problem);
    *m_err << "velmora: " << problem << Qt::endl << helpText();
    return ExitUsage;
}

// What the parser refused, naming the word: an unknown option, a value missing at the end.
QString Command::problemOf(const QCommandLineParser& parser, const QStringList& args) const
{
    if (!parser.unknownOptionNames().isEmpty())
        return QStringLiteral("unknown option \"%1\"").arg(Spelled(parser.unknownOptionNames().first()));
    // An option that takes a value and stands last has none: "-o" at the end gives "-o needs a
    // value (FILE.vcf)". What fits neither case is left to the parser's own text.
    for (const Declared& d : m_options) {
        for (const QString& name : d.option.names()) {
            if (!d.option.valueName().isEmpty() && !args.isEmpty() && args.last() == Spelled(name))
                return QStringLiteral("%1 needs a value (%2)").arg(args.last(), d.option.valueName());
        }
    }
    return parser.errorText();
}

// "give CARD.obn and -o FILE": the required arguments and options that are not there.
QString Command::missingParts(const QCommandLineParser& parser) const
{
    QStringList missing;
    const qsizetype given = parser.positionalArguments().size();
    // Words fill the arguments from left to right, so argument i is missing when i >= given. With
    // one word for two required arguments, the second is named.
    for (std::size_t i = 0; i < m_arguments.size(); ++i)
        if (m_arguments[i].need == Need::Required && qsizetype(i) >= given)
            missing << m_arguments[i].name;
    for (const Declared& d : m_options)
        if (d.need == Need::Required && !parser.isSet(d.option))
            missing << OptionToken(d.option);
    return missing.isEmpty() ? QString() : QStringLiteral("give ") + missing.join(QStringLiteral(" and "));
}

int Command::run(const QStringList& args)
{
    // Asked before parsing, so that help is also given on a line that is incomplete or wrong.
    if (WantsHelp(args))
        return showHelp();
    QCommandLineParser parser;
    for (const Declared& d : m_options)
        parser.addOption(d.option);
    // parse() takes the first word for the program's name and skips it; without the word put in
    // front, the first real argument would be lost. Unlike process(), it returns on an error and
    // does not end the program.
    if (!parser.parse(QStringList{QStringLiteral("velmora")} + args))
        return usageError(problemOf(parser, args));
    const QStringList positional = parser.positionalArguments();
    const bool takesMany = !m_arguments.empty() && m_arguments.back().repeated;
    // The first word too many is at the index of the argument count: with one argument declared
    // and two words given, positional[1] is named.
    if (!takesMany && positional.size() > qsizetype(m_arguments.size()))
        return usageError(
            QStringLiteral("unexpected argument \"%1\"").arg(positional.at(qsizetype(m_arguments.size()))));
    // values() holds something only for options that take a value. "-o A -o B" is refused, while a
    // repeated flag such as "--json --json" passes.
    for (const Declared& d : m_options)
        if (!d.repeated && parser.values(d.option).size() > 1)
            return usageError(QStringLiteral("%1 given twice").arg(Spelled(d.option.names().first())));
    if (const QString missing = missingParts(parser); !missing.isEmpty())
        return usageError(missing);
    return execute(parser);
}

CommandGroup::CommandGroup(QString name, QString summary, QString description)
    : Command(std::move(name), std::move(summary), std::move(description))
{
}

// The group owns the command. setStreams reaches only commands added before it, so add them first.
void CommandGroup::add(std::unique_ptr<Command> command)
{
    m_commands.push_back(std::move(command));
}

QStringList CommandGroup::usageLines() const
{
    QStringList lines;
    for (const auto& command : m_commands)
        lines << command->usageLines();
    return lines;
}

QString CommandGroup::listingLine() const
{
    const QString left = name() + u' ' + subcommandNames().join(u'|') + QStringLiteral(" ...");
    return (left.size() < 32 ? left.leftJustified(32) : left + QStringLiteral("  ")) + summary();
}

// The base text brings the usage lines of all subcommands and the group's description; then comes
// each subcommand's body under its full name.
QString CommandGroup::helpText() const
{
    QString text = Command::helpText();
    for (const auto& command : m_commands)
        text += u'\n' + command->name() + QStringLiteral(":\n") + command->helpBody();
    return text;
}

// A subcommand's name holds the whole path, so its synopsis reads right by itself; here only the
// last word counts, "settings set" giving "set". run() uses the position in this list as the index
// into m_commands, so both keep the same order.
QStringList CommandGroup::subcommandNames() const
{
    QStringList names;
    for (const auto& command : m_commands)
        names << command->name().section(u' ', -1);
    return names;
}

// Subcommands may share an option; its word is listed once, where it is first met.
QStringList CommandGroup::optionWords() const
{
    QStringList words;
    for (const auto& command : m_commands)
        for (const QString& word : command->optionWords())
            if (!words.contains(word))
                words << word;
    return words;
}

void CommandGroup::setStreams(QTextStream* out, QTextStream* err)
{
    Command::setStreams(out, err);
    for (const auto& command : m_commands)
        command->setStreams(out, err);
}

int CommandGroup::run(const QStringList& args)
{
    if (args.isEmpty())
        return usageError(QStringLiteral("no command given"));
    const QStringList names = subcommandNames();
    const qsizetype at = names.indexOf(args.first());
    // A known subcommand is looked for before help is, so "settings set --help" shows the help of
    // that subcommand and not of the group.
    if (at >= 0)
        return m_commands[std::size_t(at)]->run(args.mid(1));
    if (WantsHelp(args))
        return showHelp();
    return usageError(QStringLiteral("unknown command \"%1\"").arg(args.first()));
}

// run() of the group hands over to a subcommand's run() and does not come through here.
int CommandGroup::execute(const QCommandLineParser&)
{
    return ExitUsage;
}
