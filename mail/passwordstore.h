#pragma once

#include <QByteArray>
#include <QString>

// Mail passwords are never stored as they stand. The stored form is "sbx1:" followed by the
// Base64 of nonce and secretbox (XSalsa20-Poly1305) under a per-user key of 32 random bytes in
// $XDG_CONFIG_HOME/velmora/key (default ~/.config/velmora/key, mode 0600). Older Mail.ini files
// hold plain Base64 of the password; ':' is outside the Base64 alphabet, so the prefix tells the
// two forms apart.
namespace PasswordStore {

inline const QByteArray Prefix = QByteArrayLiteral("sbx1:");

QString keyPath();

bool isProtected(const QByteArray& stored);

// Creates the key on first use; an existing key file is never replaced. Throws VelmoraError when
// the key cannot be created or read.
QByteArray protect(const QByteArray& plain);

// Opens a protected value. Returns false (and leaves `plain` empty) when the key is missing or
// another one, or the value is damaged.
bool unprotect(const QByteArray& stored, QByteArray& plain);

} // namespace PasswordStore
