#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Certificates the user chose to trust although they failed verification, one per server: the
// SHA-256 fingerprint of the certificate seen when the user confirmed it. Kept in
// $XDG_CONFIG_HOME/velmora/trusted-servers, one "host port fingerprint" line each.
namespace TrustedServers {

QString path();

// The stored fingerprint for host and port (host compared without regard to case).
std::optional<QByteArray> fingerprint(const QString& host, quint16 port);

// Stores or replaces the entry, writing the file whole or not at all; throws VelmoraError.
void trust(const QString& host, quint16 port, const QByteArray& fingerprint);

// "AB:CD:..." from any spelling of the same 32 bytes (colons, blanks, case); empty when the text
// is not a SHA-256 fingerprint.
QByteArray normalizedFingerprint(const QByteArray& text);

} // namespace TrustedServers
