/*
 * Moves the CardDav section between the settings file and a CardDavSettings, as UTF-8 text, with
 * the password passing through PasswordStore both ways.
 */
#include "carddav/carddavsettings.h"

#include "mail/inifile.h"
#include "mail/passwordstore.h"

#include <QStringList>

namespace {
const QByteArray Section = QByteArrayLiteral("CardDav");

QString text(const IniFile& ini, const char* key)
{
    return QString::fromUtf8(ini.value(Section, key).value_or(QByteArray()));
}
} // namespace

CardDavSettings LoadCardDavSettings(const QString& path, QStringList* passwordProblems)
{
    const IniFile ini = IniFile::load(path);
    CardDavSettings s;
    s.url = text(ini, "Url").trimmed();
    s.user = text(ini, "User");
    s.addressBook = text(ini, "AddressBook");
    const QByteArray stored = ini.value(Section, "Password").value_or(QByteArray());
    QByteArray plain;
    // An empty value means that no password is stored, so nothing is decrypted and no problem is
    // reported.
    if (!stored.isEmpty()) {
        if (PasswordStore::unprotect(stored, plain))
            s.password = QString::fromUtf8(plain);
        else if (passwordProblems)
            passwordProblems->append(
                QStringLiteral("无法解密 CardDav/Password 的密码：密钥不匹配或数据已损坏（密钥文件 %1）")
                    .arg(PasswordStore::keyPath()));
    }
    return s;
}

void SaveCardDavSettings(const QString& path, const CardDavSettings& settings)
{
    // Loaded first, so that save() writes back the other sections along with the four keys set
    // here.
    IniFile ini = IniFile::load(path);
    ini.setValue(Section, "Url", settings.url.trimmed().toUtf8());
    ini.setValue(Section, "User", settings.user.toUtf8());
    // Stored as an empty value, not as a protected empty text, so that loading takes it for no
    // password.
    ini.setValue(Section, "Password",
                 settings.password.isEmpty() ? QByteArray() : PasswordStore::protect(settings.password.toUtf8()));
    ini.setValue(Section, "AddressBook", settings.addressBook.toUtf8());
    ini.save(path);
}
