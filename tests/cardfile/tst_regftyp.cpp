// The card file association, checked with the desktop's own tools (xdg-mime, gio) in a private
// data and config home.
#include "cardfile/regftyp.h"
#include "cardrecord/error.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString TypeName = QStringLiteral("Velmora-Doc");
const QString MimeType = QStringLiteral("application/x-velmora-doc");

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Runs a desktop tool the way the desktop would, in the private homes; returns its output.
QString Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("<timed out>");
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

struct FileState {
    QByteArray content;
    QDateTime modified;
    bool operator==(const FileState& other) const { return content == other.content && modified == other.modified; }
};

// The files the registration writes (the caches that the desktop tools build are left out).
QMap<QString, FileState> Snapshot(const QStringList& roots)
{
    QMap<QString, FileState> files;
    for (const QString& root : roots) {
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const bool cache = path.contains(QLatin1String("/mime/")) && !path.contains(QLatin1String("/packages/"));
            if (!cache && !path.endsWith(QLatin1String("mimeinfo.cache"))) {
                files.insert(path, {ReadAll(path), QFileInfo(path).lastModified()});
            }
        }
    }
    return files;
}

} // namespace

class TestRegisterFileType : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_dataHome;
    QString m_configHome;

    QString desktopPath() const { return m_dataHome + QLatin1String("/applications/velmora-doc.desktop"); }

    // A stand-in viewer that records the arguments it was started with.
    QString makeViewer(const QString& folderName)
    {
        const QString folder = m_root->filePath(folderName);
        QDir().mkpath(folder);
        const QString viewer = folder + QLatin1String("/ViewOrvex");
        WriteAll(viewer, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" +
                             m_root->filePath(QStringLiteral("args")).toUtf8() + "\"\n");
        QFile::setPermissions(viewer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return viewer;
    }

    void waitForMimeCache()
    {
        QTRY_VERIFY_WITH_TIMEOUT(ReadAll(m_dataHome + QLatin1String("/mime/globs2")).contains("*.obn"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(
            ReadAll(m_dataHome + QLatin1String("/applications/mimeinfo.cache")).contains(MimeType.toUtf8()), 20000);
    }

private slots:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        m_dataHome = m_root->filePath(QStringLiteral("data"));
        m_configHome = m_root->filePath(QStringLiteral("config"));
        qputenv("XDG_DATA_HOME", m_dataHome.toUtf8());
        qputenv("XDG_CONFIG_HOME", m_configHome.toUtf8());
        qputenv("XDG_DATA_DIRS", (m_dataHome + QLatin1String(":/usr/share")).toUtf8());
        // xdg-mime then takes its generic path, which reads exactly the files we write.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DE", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
            qunsetenv(name);
        }
    }

    // The cache tools run in the background; they finish before their folders go away.
    void cleanup() { QTRY_VERIFY_WITH_TIMEOUT(qApp->findChildren<QProcess*>().isEmpty(), 20000); }

    void normalize_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("typeName");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("wantExtension");
        QTest::addColumn<QString>("wantType");
        QTest::addColumn<QString>("wantMime");

        const QString p = QStringLiteral("/opt/velmora/ViewOrvex");
        QTest::newRow("no dot") << "obn" << TypeName << p << ".obn" << TypeName << MimeType;
        QTest::newRow("one dot") << ".obn" << TypeName << p << ".obn" << TypeName << MimeType;
        QTest::newRow("two dots") << "..obn" << TypeName << p << ".obn" << TypeName << MimeType;
        QTest::newRow("dot inside") << "o.bn" << TypeName << p << ".obn" << TypeName << MimeType;
        QTest::newRow("dots only") << "..." << TypeName << p << ""
                                   << ""
                                   << "";
        QTest::newRow("empty extension") << "" << TypeName << p << ""
                                         << ""
                                         << "";
        QTest::newRow("empty program") << ".obn" << TypeName << ""
                                       << ""
                                       << ""
                                       << "";
        QTest::newRow("empty type name") << ".obn"
                                         << "" << p << ".obn"
                                         << "obn_auto_file"
                                         << "application/x-obn_auto_file";
        QTest::newRow("type name with separators") << ".obn"
                                                   << "../Evil Type/x" << p << ".obn"
                                                   << "../Evil Type/x"
                                                   << "application/x----evil-type-x";
    }

    void normalize()
    {
        QFETCH(QString, extension);
        QFETCH(QString, typeName);
        QFETCH(QString, program);
        const auto names = FileTypeRegistration::Normalize(extension, typeName, program);
        QTEST(names.extension, "wantExtension");
        QTEST(names.typeName, "wantType");
        QTEST(names.mimeType, "wantMime");
        QVERIFY(!names.fileName.contains(u'/'));
    }

    void nothingWrittenWithoutExtensionOrProgram()
    {
        RegisterFileType(QStringLiteral(".."), TypeName, QStringLiteral("Velmora"), QString(), makeViewer("bin"));
        RegisterFileType(QStringLiteral(".obn"), TypeName, QStringLiteral("Velmora"), QString(), QString());
        QVERIFY(!QFileInfo::exists(m_dataHome));
        QVERIFY(!QFileInfo::exists(m_configHome));
    }

    // A viewer whose own installation carries the type (bin/../share/mime/packages, as /usr/bin
    // and /usr/share) leaves the user's folders alone; without that file, or for another type, the
    // user's registration is written as from a build tree.
    void installedTypeIsNotRegisteredAgain()
    {
        const QString viewer = makeViewer(QStringLiteral("prefix/bin"));
        const QString package = m_root->filePath(QStringLiteral("prefix/share/mime/packages/velmora-doc.xml"));
        QVERIFY(QDir().mkpath(QFileInfo(package).absolutePath()));
        WriteAll(package, "<mime-info/>\n");
        const auto names = FileTypeRegistration::Normalize(QStringLiteral(".obn"), TypeName, viewer);
        QCOMPARE(FileTypeRegistration::InstalledTypePackage(names, viewer), package);

        RegisterFileType(QStringLiteral(".obn"), TypeName, QStringLiteral("Velmora"), viewer + QLatin1String(",0"),
                         viewer);
        QVERIFY(!QFileInfo::exists(m_dataHome));
        QVERIFY(!QFileInfo::exists(m_configHome));

        // The same installation does not carry another type.
        RegisterFileType(QStringLiteral(".obx"), QStringLiteral("Other-Doc"), QStringLiteral("Other"), QString(),
                         viewer);
        QVERIFY(QFileInfo::exists(m_dataHome + QLatin1String("/mime/packages/other-doc.xml")));
        QVERIFY(!QFileInfo::exists(desktopPath()));

        // A copy of the viewer elsewhere, next to the same system, registers for itself.
        const QString copied = makeViewer(QStringLiteral("copied"));
        RegisterFileType(QStringLiteral(".obn"), TypeName, QStringLiteral("Velmora"), QString(), copied);
        QVERIFY(ReadAll(desktopPath()).contains(QByteArray("\nExec=" + copied.toUtf8() + " %f\n")));
    }

    // The whole road: the desktop finds the type of a card file, its default application, and
    // opening the file starts the program (whose path holds spaces) with that file.
    void cardFilesOpenInTheViewer()
    {
        const QString viewer = makeViewer(QStringLiteral("My Programs/Velmora $HOME \"x\""));
        RegisterFileType(QStringLiteral(".obn"), TypeName, QStringLiteral("Velmora"), viewer + QLatin1String(",0"),
                         viewer);
        waitForMimeCache();

        const QString card = m_root->filePath(QStringLiteral("张三 card.obn"));
        WriteAll(card, "QuorinVelmora\r\n");
        QCOMPARE(Run(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("filetype"), card}),
                 MimeType);
        QCOMPARE(Run(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), MimeType}),
                 QStringLiteral("velmora-doc.desktop"));

        const QByteArray entry = ReadAll(desktopPath());
        QVERIFY(entry.contains("\nIcon=velmora\n"));
        QVERIFY(entry.contains("\nMimeType=application/x-velmora-doc;text/vcard;\n"));
        // Offered for vCards, never written down as their default.
        QVERIFY(!ReadAll(m_configHome + QLatin1String("/mimeapps.list")).contains("text/vcard"));
        QVERIFY(entry.contains("\nComment=Velmora\n"));
        for (const char* size : {"16x16", "32x32", "48x48", "64x64", "128x128", "256x256"}) {
            const QString icon = m_dataHome + QLatin1String("/icons/hicolor/") + QLatin1String(size) +
                                 QLatin1String("/apps/velmora.png");
            QVERIFY2(ReadAll(icon).startsWith("\x89PNG"), qPrintable(icon));
        }
        QVERIFY(ReadAll(m_dataHome + QLatin1String("/icons/hicolor/scalable/apps/velmora.svg")).contains("<svg"));
        QVERIFY(
            ReadAll(m_dataHome + QLatin1String("/mime/packages/velmora-doc.xml")).contains("<icon name=\"velmora\""));

        // gio parses the Exec line as the desktop does and starts the program itself.
        Run(QStringLiteral("gio"), {QStringLiteral("launch"), desktopPath(), card});
        const QString args = m_root->filePath(QStringLiteral("args"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(args), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(ReadAll(args)), viewer + u'\n' + card + u'\n', 10000);
    }

    // xdg-open without a desktop (its generic mode) splits the Exec line at blanks and runs the
    // first word: a program path that needs no quotes carries none. Run under Xvfb, with a card in
    // a folder whose name has a space.
    void xdgOpenWithoutADesktop()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
            QSKIP("xvfb-run is not installed");
        const QString viewer = makeViewer(QStringLiteral("programs"));
        RegisterFileType(QStringLiteral(".obn"), TypeName, QStringLiteral("Velmora"), QString(), viewer);
        waitForMimeCache();
        QVERIFY(ReadAll(desktopPath()).contains(QByteArray("\nExec=" + viewer.toUtf8() + " %f\n")));

        const QString folder = m_root->filePath(QStringLiteral("My Cards"));
        QDir().mkpath(folder);
        const QString card = folder + QLatin1String("/王伟 (2).obn");
        WriteAll(card, "QuorinVelmora\r\n");
        QProcess open;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DE", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "XDG_SESSION_DESKTOP", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        open.setProcessEnvironment(env);
        open.start(QStringLiteral("xvfb-run"), {QStringLiteral("-a"), QStringLiteral("xdg-open"), card});
        QVERIFY(open.waitForFinished(60000));
        QVERIFY2(open.exitCode() == 0, open.readAllStandardError().constData());
        const QString args = m_root->filePath(QStringLiteral("args"));
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(ReadAll(args)), viewer + u'\n' + card + u'\n', 10000);
    }

    void secondRegistrationLeavesTheSameFiles()
    {
        const QString viewer = makeViewer(QStringLiteral("bin"));
        const auto registerViewer = [&] {
            RegisterFileType(QStringLiteral(".obn"), TypeName, QStringLiteral("Velmora"), viewer + QLatin1String(",0"),
                             viewer);
        };
        registerViewer();
        waitForMimeCache();
        QTRY_VERIFY_WITH_TIMEOUT(qApp->findChildren<QProcess*>().isEmpty(), 20000);
        const auto first = Snapshot({m_dataHome, m_configHome});
        QVERIFY(first.size() >= 10);
        QTest::qWait(20); // a rewrite would now show in the modification times
        registerViewer();
        QCOMPARE(Snapshot({m_dataHome, m_configHome}), first);
        // Nothing changed, the caches are there: no cache tool is started again.
        QCOMPARE(qApp->findChildren<QProcess*>().size(), 0);
    }

    void otherDefaultsAreKept()
    {
        QDir().mkpath(m_configHome);
        WriteAll(m_configHome + QLatin1String("/mimeapps.list"), "[Added Associations]\n"
                                                                 "text/plain=editor.desktop;\n"
                                                                 "\n"
                                                                 "[Default Applications]\n"
                                                                 "image/png=viewer.desktop;\n"
                                                                 "application/x-velmora-doc=other.desktop;\n"
                                                                 "text/html=browser.desktop;\n");
        RegisterFileType(QStringLiteral("obn"), TypeName, QStringLiteral("Velmora"), QString(), makeViewer("bin"));
        QCOMPARE(ReadAll(m_configHome + QLatin1String("/mimeapps.list")),
                 QByteArray("[Added Associations]\n"
                            "text/plain=editor.desktop;\n"
                            "\n"
                            "[Default Applications]\n"
                            "image/png=viewer.desktop;\n"
                            "application/x-velmora-doc=velmora-doc.desktop;\n"
                            "text/html=browser.desktop;\n"));

        // A list without the section gets it appended.
        WriteAll(m_configHome + QLatin1String("/mimeapps.list"), "[Added Associations]\ntext/plain=editor.desktop;\n");
        RegisterFileType(QStringLiteral("obn"), TypeName, QStringLiteral("Velmora"), QString(), makeViewer("bin"));
        QCOMPARE(ReadAll(m_configHome + QLatin1String("/mimeapps.list")),
                 QByteArray("[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
                            "application/x-velmora-doc=velmora-doc.desktop;\n"));
    }

    // Without an icon the entry keeps the icon of the last registration; no icon at all gives none.
    void emptyIconKeepsThePreviousOne()
    {
        const QString viewer = makeViewer(QStringLiteral("bin"));
        RegisterFileType(QStringLiteral(".obn"), TypeName, QStringLiteral("Velmora"), QString(), viewer);
        QVERIFY(!ReadAll(desktopPath()).contains("Icon="));
        RegisterFileType(QStringLiteral(".obn"), TypeName, QStringLiteral("Velmora"), viewer + QLatin1String(",0"),
                         viewer);
        RegisterFileType(QStringLiteral(".obn"), TypeName, QStringLiteral("Velmora"), QString(), viewer);
        QVERIFY(ReadAll(desktopPath()).contains("\nIcon=velmora\n"));
        RegisterFileType(QStringLiteral(".obn"), TypeName, QStringLiteral("Velmora"),
                         QStringLiteral("/usr/share/pixmaps/other.png,0"), viewer);
        QVERIFY(ReadAll(desktopPath()).contains("\nIcon=/usr/share/pixmaps/other.png\n"));
    }

    void errorsNameThePath()
    {
        const QString viewer = makeViewer(QStringLiteral("bin"));
        // A data home below a plain file cannot be made.
        WriteAll(m_root->filePath(QStringLiteral("plain")), "x");
        const QString blocked = m_root->filePath(QStringLiteral("plain/data"));
        qputenv("XDG_DATA_HOME", blocked.toUtf8());
        try {
            RegisterFileType(QStringLiteral(".obn"), TypeName, QStringLiteral("Velmora"), QString(), viewer);
            QFAIL("no error");
        } catch (const VelmoraError& e) {
            QCOMPARE(e.text(), QStringLiteral("Failed to create key %1/mime/packages").arg(blocked));
        }

        // A folder where the list should be: the file cannot be written.
        qputenv("XDG_DATA_HOME", m_dataHome.toUtf8());
        QDir().mkpath(m_configHome + QLatin1String("/mimeapps.list"));
        try {
            RegisterFileType(QStringLiteral(".obn"), TypeName, QStringLiteral("Velmora"), QString(), viewer);
            QFAIL("no error");
        } catch (const VelmoraError& e) {
            QCOMPARE(e.text(),
                     QStringLiteral("Failed to set data for '%1/mimeapps.list'. 这是一个文件夹（Is a directory）")
                         .arg(m_configHome));
        }
        // The writes before the failing one stay done.
        QVERIFY(QFileInfo::exists(desktopPath()));
    }
};

QTEST_GUILESS_MAIN(TestRegisterFileType)
#include "tst_regftyp.moc"
