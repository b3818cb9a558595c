#include "cardfile/regftyp.h"

#include "cardfile/paths.h"
#include "cardrecord/error.h"
#include "cardrecord/savefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <array>

// The icon files are compiled in, so that a program that was only copied somewhere can still
// install its icon; outside any namespace, as Q_INIT_RESOURCE requires.
static void InitIconResources()
{
    Q_INIT_RESOURCE(regftyp);
}

namespace FileTypeRegistration {

namespace {

constexpr int CacheToolTimeoutMs = 15000;
constexpr std::array<int, 6> IconSizes{16, 32, 48, 64, 128, 256};

[[noreturn]] void failCreate(const QString& path)
{
    throw VelmoraError(QStringLiteral("Failed to create key %1").arg(path));
}

// A lower-case token of letters, digits, "+", "-" and "_": safe as a MIME subtype and as a file
// name, whatever the type name holds (no separators, no dots).
QString Token(const QString& text)
{
    QString token;
    for (const QChar c : text.toLower()) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'_';
        token += plain ? c : QChar(u'-');
    }
    return token;
}

void MakeFolder(const QString& path)
{
    if (!QDir().mkpath(path)) {
        failCreate(path);
    }
}

QByteArray ReadIfExists(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the file whole (a reader never sees half of it) and only when its content changes, so
// that registering the same association again leaves every file as it was. Returns whether it
// wrote.
bool WriteFile(const QString& path, const QByteArray& content)
{
    MakeFolder(QFileInfo(path).absolutePath());
    if (QFileInfo(path).isFile() && ReadIfExists(path) == content) {
        return false;
    }
    try {
        WriteFileWhole(path, content);
    } catch (const VelmoraError& e) {
        throw VelmoraError(QStringLiteral("Failed to set data for '%1'. %2").arg(path, e.reason()));
    }
    return true;
}

QString DataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString ConfigHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

// freedesktop.org desktop entries, "Possible value types": a string escapes \, newline, tab and CR.
QString EscapeValue(const QString& value)
{
    QString escaped;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'\\':
            escaped += QLatin1String("\\\\");
            break;
        case u'\n':
            escaped += QLatin1String("\\n");
            break;
        case u'\t':
            escaped += QLatin1String("\\t");
            break;
        case u'\r':
            escaped += QLatin1String("\\r");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// The icon the entry names: our own one installed into the hicolor theme, another named icon or
// path as given (its ",index" dropped), or, for an empty reference, what the last entry had.
QString ResolveIcon(const QString& icon, const QString& program, const QString& previousEntry)
{
    if (icon.isEmpty()) {
        for (const QString& line : previousEntry.split(u'\n')) {
            if (line.startsWith(QLatin1String("Icon="))) {
                return line.mid(5);
            }
        }
        return {};
    }
    QString reference = icon;
    const qsizetype comma = reference.lastIndexOf(u',');
    if (comma > 0) {
        bool isIndex = false;
        reference.mid(comma + 1).toInt(&isIndex);
        if (isIndex) {
            reference.truncate(comma);
        }
    }
    return reference == program ? QString::fromLatin1(OwnIconName) : EscapeValue(reference);
}

bool InstallOwnIcon(const QString& dataHome)
{
    bool changed = false;
    InitIconResources();
    const QString themeDir = dataHome + QLatin1String("/icons/hicolor/");
    for (const int size : IconSizes) {
        const QString sizeName = QStringLiteral("%1x%1").arg(size);
        changed |= WriteFile(themeDir + sizeName + QLatin1String("/apps/") + QLatin1String(OwnIconName) +
                                 QLatin1String(".png"),
                             ReadIfExists(QStringLiteral(":/velmora/icons/velmora-%1.png").arg(size)));
    }
    changed |=
        WriteFile(themeDir + QLatin1String("scalable/apps/") + QLatin1String(OwnIconName) + QLatin1String(".svg"),
                  ReadIfExists(QStringLiteral(":/velmora/velmora.svg")));
    return changed;
}

// shared-mime-info: the type, its description as comment, its icon and its glob.
QByteArray MimePackage(const Names& names, const QString& description, const QString& iconName)
{
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeDefaultNamespace(QStringLiteral("http://www.freedesktop.org/standards/shared-mime-info"));
    writer.writeStartElement(QStringLiteral("mime-info"));
    writer.writeStartElement(QStringLiteral("mime-type"));
    writer.writeAttribute(QStringLiteral("type"), names.mimeType);
    writer.writeTextElement(QStringLiteral("comment"), description);
    // A file path is no icon name: such an icon shows for the program only.
    if (!iconName.isEmpty() && !iconName.contains(u'/')) {
        writer.writeEmptyElement(QStringLiteral("icon"));
        writer.writeAttribute(QStringLiteral("name"), iconName);
    }
    writer.writeEmptyElement(QStringLiteral("glob"));
    writer.writeAttribute(QStringLiteral("pattern"), u'*' + names.extension);
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}

QByteArray DesktopEntry(const Names& names, const QString& description, const QString& iconName, const QString& program)
{
    QString entry = QStringLiteral("[Desktop Entry]\nType=Application\n");
    entry += QLatin1String("Name=") + EscapeValue(QFileInfo(program).completeBaseName()) + u'\n';
    entry += QLatin1String("Comment=") + EscapeValue(description) + u'\n';
    entry += QLatin1String("Exec=") + ExecLine(program) + u'\n';
    if (!iconName.isEmpty()) {
        entry += QLatin1String("Icon=") + iconName + u'\n';
    }
    // The viewer shows standard vCards too; it is offered for them, never made their default.
    entry += QLatin1String("MimeType=") + names.mimeType + QLatin1String(";text/vcard;\n");
    // The viewer is reached through its files, not through the application menu.
    entry += QLatin1String("NoDisplay=true\nTerminal=false\n");
    return entry.toUtf8();
}

// mimeapps.list: sets "mimetype=entry;" in [Default Applications] and keeps every other line.
QByteArray MimeAppsList(const QByteArray& existing, const QString& mimeType, const QString& desktopId)
{
    const QByteArray section = "[Default Applications]";
    const QByteArray key = mimeType.toUtf8() + '=';
    const QByteArray entry = key + desktopId.toUtf8() + ';';
    QByteArrayList lines = existing.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    qsizetype sectionStart = -1;
    qsizetype insertAt = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.startsWith('[')) {
            if (sectionStart >= 0) {
                break;
            }
            if (line == section) {
                sectionStart = i;
                insertAt = i + 1;
            }
        } else if (sectionStart >= 0) {
            if (line.startsWith(key)) {
                lines[i] = entry;
                return lines.join('\n') + '\n';
            }
            if (!line.isEmpty()) {
                insertAt = i + 1;
            }
        }
    }
    if (sectionStart >= 0) {
        lines.insert(insertAt, entry);
    } else {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) {
            lines.append(QByteArray());
        }
        lines.append(section);
        lines.append(entry);
    }
    return lines.join('\n') + '\n';
}

// Rebuilds a cache the desktop reads, when its tool is installed. The tool runs without a shell
// and in the background, so the window does not wait for it; it is killed when it runs too long.
void RefreshCache(const QString& tool, const QString& folder)
{
    const QString path = QStandardPaths::findExecutable(tool);
    if (path.isEmpty()) {
        return;
    }
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(path);
    process->setArguments({folder});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    if (!QCoreApplication::instance()) {
        // No event loop to report the end: wait for it here, bounded.
        process->start();
        if (!process->waitForFinished(CacheToolTimeoutMs)) {
            process->kill();
            process->waitForFinished(1000);
        }
        delete process;
        return;
    }
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            process->deleteLater();
        }
    });
    QTimer::singleShot(CacheToolTimeoutMs, process, &QProcess::kill);
    process->start();
}

} // namespace

Names Normalize(const QString& extension, const QString& typeName, const QString& program)
{
    Names names;
    QString bare = extension;
    bare.remove(u'.');
    if (bare.isEmpty() || program.isEmpty()) {
        return names;
    }
    names.extension = u'.' + bare;
    names.typeName = typeName.isEmpty() ? bare + QLatin1String("_auto_file") : typeName;
    names.fileName = Token(names.typeName);
    names.mimeType = QLatin1String("application/x-") + names.fileName;
    return names;
}

QString InstalledTypePackage(const Names& names, const QString& program)
{
    if (names.fileName.isEmpty()) {
        return {};
    }
    const QString package = InstallationDataDirectory(QFileInfo(program).absolutePath()) +
                            QLatin1String("mime/packages/") + names.fileName + QLatin1String(".xml");
    return QFileInfo(package).isFile() ? package : QString();
}

// freedesktop.org desktop entries, "The Exec key": an argument is quoted only when it holds a
// reserved character (launchers that split the line at blanks, such as xdg-open without a desktop,
// take quotes as part of the name); inside double quotes ", `, $ and \ take a backslash. A
// literal % is written %%, and the whole value is then escaped as a string.
QString ExecLine(const QString& program)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    const bool quote = std::any_of(program.begin(), program.end(), [](QChar c) { return reserved.contains(c); });
    QString argument = quote ? QStringLiteral("\"") : QString();
    for (const QChar c : program) {
        if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\')) {
            argument += u'\\';
        } else if (c == u'%') {
            argument += u'%';
        }
        argument += c;
    }
    if (quote)
        argument += u'"';
    return EscapeValue(argument + QLatin1String(" %f"));
}

} // namespace FileTypeRegistration

void RegisterFileType(const QString& Extension, const QString& TypeName, const QString& Description,
                      const QString& Icon, const QString& Program)
{
    using namespace FileTypeRegistration;
    const Names names = Normalize(Extension, TypeName, Program);
    if (names.extension.isEmpty() || !InstalledTypePackage(names, Program).isEmpty()) {
        return;
    }
    const QString dataHome = DataHome();
    const QString configHome = ConfigHome();
    const QString desktopId = names.fileName + QLatin1String(".desktop");
    const QString desktopPath = dataHome + QLatin1String("/applications/") + desktopId;

    const QString iconName = ResolveIcon(Icon, Program, QString::fromUtf8(ReadIfExists(desktopPath)));
    bool changed = false;
    if (iconName == QLatin1String(OwnIconName)) {
        changed |= InstallOwnIcon(dataHome);
    }
    changed |= WriteFile(dataHome + QLatin1String("/mime/packages/") + names.fileName + QLatin1String(".xml"),
                         MimePackage(names, Description, iconName));
    changed |= WriteFile(desktopPath, DesktopEntry(names, Description, iconName, Program));
    const QString listPath = configHome + QLatin1String("/mimeapps.list");
    changed |= WriteFile(listPath, MimeAppsList(ReadIfExists(listPath), names.mimeType, desktopId));

    // The caches are rebuilt when a file changed or a cache is missing, not on every start.
    const QString mimeDir = dataHome + QLatin1String("/mime");
    const QString applicationsDir = dataHome + QLatin1String("/applications");
    if (changed || !QFileInfo::exists(mimeDir + QLatin1String("/mime.cache"))) {
        RefreshCache(QStringLiteral("update-mime-database"), mimeDir);
    }
    if (changed || !QFileInfo::exists(applicationsDir + QLatin1String("/mimeinfo.cache"))) {
        RefreshCache(QStringLiteral("update-desktop-database"), applicationsDir);
    }
}
