/*
 * Seals and opens mail passwords with libsodium's secretbox under a key file of the user.
 * protect() gets the key through createOrReadKey(), which makes one if there is none; unprotect()
 * only reads it and answers false when key or value do not fit. unprotect() cuts the prefix off by
 * length without testing for it, so isProtected() has to decide beforehand which values belong
 * there.
 */
#include "mail/passwordstore.h"
#include "mail/mailtexts.h"

#include "cardrecord/error.h"
#include "cardrecord/savefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <optional>
#include <sodium.h>

namespace {

constexpr qsizetype KeySize = crypto_secretbox_KEYBYTES;
constexpr qsizetype NonceSize = crypto_secretbox_NONCEBYTES;

void initSodium()
{
    // sodium_init() may be called again and then returns 1; only a negative result is a failure.
    if (sodium_init() < 0)
        throw VelmoraError(MailText::noPasswordProtection());
}

// Wipes the key bytes when they go out of scope.
struct KeyBytes {
    QByteArray bytes;
    ~KeyBytes()
    {
        if (!bytes.isEmpty())
            sodium_memzero(bytes.data(), size_t(bytes.size()));
    }
};

// The key, or nothing when there is no usable key file.
std::optional<QByteArray> readKey(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Asks for one byte more than a key has, so that a file that is too long shows up by its size
    // and is not accepted for its first bytes.
    QByteArray key = file.read(KeySize + 1);
    if (key.size() != KeySize) {
        sodium_memzero(key.data(), size_t(key.size()));
        return std::nullopt;
    }
    return key;
}

QByteArray createOrReadKey()
{
    const QString path = PasswordStore::keyPath();
    if (auto key = readKey(path))
        return *key;
    // A file that is there but gave no key stops the work: a new key in its place would make the
    // passwords sealed under the old one unreadable.
    if (QFile::exists(path))
        throw VelmoraError(MailText::damagedKeyFile(path));

    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        throw VelmoraError::cannotCreate(dir, MailText::cannotMakeFolder());
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Written whole, readable by this user alone, and never over a key that another process made
    // meanwhile (that one is read below); nobody sees half a key.
    KeyBytes fresh{QByteArray(KeySize, Qt::Uninitialized)};
    randombytes_buf(fresh.bytes.data(), size_t(KeySize));
    WriteFileWhole(path, fresh.bytes, WriteOptions::newPrivateFile());
    if (auto key = readKey(path))
        return *key;
    throw VelmoraError(MailText::damagedKeyFile(path));
}

} // namespace

namespace PasswordStore {

QString keyPath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative path counts as unset; otherwise the key's place would depend on the current
    // folder.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/velmora/key");
}

bool isProtected(const QByteArray& stored)
{
    return stored.startsWith(Prefix);
}

QByteArray protect(const QByteArray& plain)
{
    initSodium();
    const KeyBytes key{createOrReadKey()};
    // Layout: 24 bytes of nonce, 16 of tag, then the ciphertext, as long as the password. Ten
    // bytes of password make 50 bytes, or 68 characters of Base64 after the prefix.
    QByteArray sealed(NonceSize + crypto_secretbox_MACBYTES + plain.size(), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    // A new nonce for each call, as one must not repeat under the same key; it is stored in front
    // because opening needs it.
    randombytes_buf(out, size_t(NonceSize));
    crypto_secretbox_easy(out + NonceSize, reinterpret_cast<const unsigned char*>(plain.constData()),
                          static_cast<unsigned long long>(plain.size()), out,
                          reinterpret_cast<const unsigned char*>(key.bytes.constData()));
    return Prefix + sealed.toBase64();
}

bool unprotect(const QByteArray& stored, QByteArray& plain)
{
    plain.clear();
    initSodium();
    const auto decoded =
        QByteArray::fromBase64Encoding(stored.mid(Prefix.size()), QByteArray::AbortOnBase64DecodingErrors);
    // The shortest valid value is nonce and tag alone, an empty password. The check also keeps the
    // size computed for `opened` from going negative.
    if (!decoded || decoded.decoded.size() < NonceSize + qsizetype(crypto_secretbox_MACBYTES))
        return false;
    auto key = readKey(keyPath());
    if (!key)
        return false;
    // Moved, so that the array is not shared: on a shared one, data() in the destructor would
    // detach and wipe a copy.
    const KeyBytes keyBytes{std::move(*key)};
    const QByteArray& sealed = decoded.decoded;
    QByteArray opened(sealed.size() - NonceSize - qsizetype(crypto_secretbox_MACBYTES), Qt::Uninitialized);
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.constData());
    // The tag is verified here, so another key or a changed byte fails, and `plain` stays empty
    // because it is set only afterwards.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(opened.data()), in + NonceSize,
                                   static_cast<unsigned long long>(sealed.size() - NonceSize), in,
                                   reinterpret_cast<const unsigned char*>(keyBytes.bytes.constData())) != 0)
        return false;
    plain = opened;
    return true;
}

} // namespace PasswordStore
