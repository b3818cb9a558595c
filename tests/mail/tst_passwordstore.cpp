/*
 * Exercises PasswordStore through its static functions: sealing a password, opening it again and
 * looking after the key file. init() gives each test, and each data row, an empty configuration
 * directory through XDG_CONFIG_HOME, so a test starts with no key and the first protect() makes
 * one there. The tests share nothing but that variable and the directory behind it.
 */
#include "mail/passwordstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// The stored password is only as safe as the key: it must be private to the user, made once and
// never replaced, and a value it did not seal must not open.
class TestPasswordStore : public QObject {
    Q_OBJECT

private slots:
    void init();
    void sealsAndOpens_data();
    void sealsAndOpens();
    void keyIsPrivateAndKept();
    void refusesWhatItCannotOpen_data();
    void refusesWhatItCannotOpen();
    void anotherUsersKeyCannotOpen();

private:
    // Held as a member because QTemporaryDir deletes its directory when destroyed; a local in
    // init() would be gone before the test ran.
    std::unique_ptr<QTemporaryDir> m_config;
};

void TestPasswordStore::init()
{
    m_config = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
}

void TestPasswordStore::sealsAndOpens_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("ascii") << QByteArray("s3cret!");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("GBK") << QByteArray("\xc3\xdc\xc2\xeb\xa3\xa1");
    QTest::newRow("long") << QByteArray(300, 'x');
}

void TestPasswordStore::sealsAndOpens()
{
    QFETCH(QByteArray, plain);
    const QByteArray stored = PasswordStore::protect(plain);
    QVERIFY(PasswordStore::isProtected(stored));
    // The empty row skips this check, since contains() finds an empty array in any value.
    if (!plain.isEmpty())
        QVERIFY(!stored.contains(plain));
    QVERIFY(!stored.contains('\r') && !stored.contains('\n'));
    // A fresh nonce each time: the same password never gives the same stored text.
    QVERIFY(PasswordStore::protect(plain) != stored);

    // Preset so that the comparison proves unprotect() overwrote it, which matters most in the
    // empty row.
    QByteArray opened("leftover");
    QVERIFY(PasswordStore::unprotect(stored, opened));
    QCOMPARE(opened, plain);
}

void TestPasswordStore::keyIsPrivateAndKept()
{
    const QString keyPath = PasswordStore::keyPath();
    QCOMPARE(keyPath, m_config->path() + "/velmora/key");
    QVERIFY(!QFile::exists(keyPath));
    const QByteArray stored = PasswordStore::protect("pw");

    const QFileInfo key(keyPath);
    QCOMPARE(key.size(), 32);
    // Qt reports the current user's rights as User flags beside the Owner ones, so those are
    // masked out; what is left must be exactly owner read and write.
    QCOMPARE(key.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const auto dirPermissions = QFileInfo(key.absolutePath()).permissions();
    QCOMPARE(dirPermissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeGroup |
                               QFileDevice::ExeOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    // Hidden is included so that a leftover dot file beside the key would show up too.
    QVERIFY(QDir(key.absolutePath()).entryList(QDir::Files | QDir::Hidden) == QStringList{"key"});

    // Sealing again uses the same key, so older values still open.
    QFile file(keyPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    PasswordStore::protect("other");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    QByteArray opened;
    QVERIFY(PasswordStore::unprotect(stored, opened));
    QCOMPARE(opened, QByteArray("pw"));
}

void TestPasswordStore::refusesWhatItCannotOpen_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("not Base64") << QByteArray("sbx1:@@@@");
    QTest::newRow("too short for nonce and tag") << (PasswordStore::Prefix + QByteArray(20, 'A').toBase64());
    QTest::newRow("prefix only") << PasswordStore::Prefix;
}

void TestPasswordStore::refusesWhatItCannotOpen()
{
    QFETCH(QByteArray, stored);
    // A key has to exist first, or the refusal could come from the missing key and not from the
    // bad value.
    PasswordStore::protect("make a key");
    QByteArray opened("x");
    QVERIFY(!PasswordStore::unprotect(stored, opened));
    QVERIFY(opened.isEmpty());

    // One flipped byte of a real value is caught by the tag.
    QByteArray sealed = QByteArray::fromBase64(PasswordStore::protect("secret").mid(PasswordStore::Prefix.size()));
    // The bit is flipped in the decoded bytes and encoded again, so the text stays valid Base64
    // and only the seal can reject it.
    sealed[sealed.size() - 1] = char(sealed.at(sealed.size() - 1) ^ 1);
    QVERIFY(!PasswordStore::unprotect(PasswordStore::Prefix + sealed.toBase64(), opened));
}

void TestPasswordStore::anotherUsersKeyCannotOpen()
{
    const QByteArray stored = PasswordStore::protect("mine");
    QTemporaryDir otherUser;
    // From here the store looks in a directory without a key, while m_config still holds the one
    // that sealed the value.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(otherUser.path()));
    QByteArray opened;
    QVERIFY2(!PasswordStore::unprotect(stored, opened), "opened without any key");
    PasswordStore::protect("theirs");
    QVERIFY2(!PasswordStore::unprotect(stored, opened), "opened with another key");
    QVERIFY(opened.isEmpty());
}

QTEST_GUILESS_MAIN(TestPasswordStore)
#include "tst_passwordstore.moc"
