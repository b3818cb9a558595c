/*
 * Checks an INI store that is read from bytes or a file, changed key by key and written back. The
 * read tests run lookups against one shared sample with awkward content; the write tests apply
 * setValue() and compare the full output of toBytes(), so an unintended change anywhere in the
 * file shows up. The last test takes the same content through save() and load() on disk, where a
 * missing file reads as empty but a failed write throws.
 */
#include "cardrecord/error.h"
#include "mail/inifile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Mail.ini is a GBK file that the user (or an older version) may have edited by hand: whatever we
// do not write must come back out byte for byte.
class TestIniFile : public QObject {
    Q_OBJECT

private slots:
    void readsValuesLikeAProfile_data();
    void readsValuesLikeAProfile();
    void rewriteKeepsEverythingElse();
    void addsKeysAndSections();
    void valueCannotBreakItsLine();
    void saveReplacesTheFileAndReportsFailure();
};

namespace {
// The three line endings are mixed on purpose: CR LF, a bare LF after serverport and a bare CR
// after Empty. The sample also holds a line without an equals sign, a GBK section name and two
// sections that differ only in case, "[smtp]" and "[Smtp]".
const QByteArray Sample = QByteArrayLiteral("; \xc5\xe4\xd6\xc3 comment\r\n"
                                            "[Pop3]\r\n"
                                            "ServerName = pop.\xd6\xd0\xce\xc4.com \r\n"
                                            "serverport=0110\n"
                                            "Empty=\r"
                                            "NoEquals line\r\n"
                                            "\r\n"
                                            "[\xd7\xd4\xb6\xa8\xd2\xe5]\r\n"
                                            "Key\xa3\xbd=\xd6\xb5=with=equals\r\n"
                                            "[smtp]\r\n"
                                            "ServerName=second\r\n"
                                            "[Smtp]\r\n"
                                            "ServerName=ignored duplicate section\r\n");
} // namespace

void TestIniFile::readsValuesLikeAProfile_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("value");

    QTest::newRow("blanks around key and value dropped, GBK kept")
        << QByteArray("Pop3") << QByteArray("ServerName") << true << QByteArray("pop.\xd6\xd0\xce\xc4.com");
    QTest::newRow("key case ignored, LF line")
        << QByteArray("Pop3") << QByteArray("ServerPort") << true << QByteArray("0110");
    QTest::newRow("empty value is present") << QByteArray("Pop3") << QByteArray("Empty") << true << QByteArray();
    QTest::newRow("section case ignored, first section wins")
        << QByteArray("SMTP") << QByteArray("ServerName") << true << QByteArray("second");
    QTest::newRow("GBK section and key, value keeps later =")
        << QByteArray("\xd7\xd4\xb6\xa8\xd2\xe5") << QByteArray("Key\xa3\xbd") << true
        << QByteArray("\xd6\xb5=with=equals");
    QTest::newRow("missing key") << QByteArray("Pop3") << QByteArray("ServerUser") << false << QByteArray();
    QTest::newRow("missing section") << QByteArray("Email") << QByteArray("PersonalEmail") << false << QByteArray();
    // ServerName exists in Pop3, so a lookup that ran on past its section would find it.
    QTest::newRow("key of another section is not found")
        << QByteArray("Email") << QByteArray("ServerName") << false << QByteArray();
}

void TestIniFile::readsValuesLikeAProfile()
{
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(bool, present);
    QFETCH(QByteArray, value);

    const auto got = IniFile::fromBytes(Sample).value(section, key);
    // Presence is compared first: an empty value and a missing key both have empty bytes in the
    // table, and only this flag separates them.
    QCOMPARE(got.has_value(), present);
    if (present)
        QCOMPARE(*got, value);
}

void TestIniFile::rewriteKeepsEverythingElse()
{
    IniFile ini = IniFile::fromBytes(Sample);
    ini.setValue("Pop3", "ServerPort", "995");
    ini.setValue("Smtp", "ServerName", "smtp.\xd0\xc2");

    QByteArray expected = Sample;
    // The changed line is written anew, with the caller's spelling of the key and a CR LF ending.
    expected.replace("serverport=0110\n", "ServerPort=995\r\n");
    // This line was not set, yet its bare CR comes out as CR LF: line ends are made uniform, while
    // the content of the lines is kept.
    expected.replace("Empty=\r", "Empty=\r\n");
    // The first of the two matching sections takes the value, and its header keeps the spelling
    // "[smtp]".
    expected.replace("ServerName=second", "ServerName=smtp.\xd0\xc2");
    QCOMPARE(ini.toBytes(), expected);
}

void TestIniFile::addsKeysAndSections()
{
    IniFile ini = IniFile::fromBytes("[Pop3]\r\nServerName=a\r\n\r\n[Other]\r\nX=1\r\n");
    // A new key goes behind the last key of its section, before the blank line that separates it
    // from the next one.
    ini.setValue("Pop3", "ServerPort", "110");
    // A section that does not exist yet is appended at the end of the file.
    ini.setValue("Email", "PersonalEmail", "me@example.com");
    QCOMPARE(ini.toBytes(), QByteArray("[Pop3]\r\nServerName=a\r\nServerPort=110\r\n\r\n[Other]\r\nX=1\r\n"
                                       "[Email]\r\nPersonalEmail=me@example.com\r\n"));
    QCOMPARE(IniFile().toBytes(), QByteArray());
}

void TestIniFile::valueCannotBreakItsLine()
{
    // A typed value must not be able to add a key or a section of its own.
    IniFile ini;
    // CR and LF are taken out of the value and the rest is kept, so the whole input ends up on the
    // one ServerName line.
    ini.setValue("Pop3", "ServerName", "host\r\n[Smtp]\r\nServerName=evil");
    const IniFile back = IniFile::fromBytes(ini.toBytes());
    QCOMPARE(back.value("Pop3", "ServerName").value_or("?"), QByteArray("host[Smtp]ServerName=evil"));
    QVERIFY(!back.value("Smtp", "ServerName"));
}

void TestIniFile::saveReplacesTheFileAndReportsFailure()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Mail.ini");
    // Loading a path that does not exist yet gives an empty file object and no exception.
    QVERIFY(!IniFile::load(path).value("Pop3", "ServerName"));

    IniFile ini = IniFile::fromBytes(Sample);
    ini.setValue("Email", "PersonalEmail", "x@y");
    ini.save(path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), ini.toBytes());
    QCOMPARE(IniFile::load(path).toBytes(), ini.toBytes());

    const QString blocked = dir.filePath("missing/Mail.ini");
    try {
        // The parent directory is missing, so save() must throw; QFAIL is reached only if it
        // returns normally.
        ini.save(blocked);
        QFAIL("a file in a missing directory was written");
    } catch (const VelmoraError& e) {
        QCOMPARE(e.text(),
                 QStringLiteral("Unable to write to %1. 文件或文件夹不存在（No such file or directory）").arg(blocked));
    }
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
