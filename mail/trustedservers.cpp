/*
 * Keeps one certificate fingerprint per host and port in a small text file. Lookup and storing
 * both read the file anew through readEntries, so nothing is cached and a change on disk counts at
 * the next call. Hosts and fingerprints are brought to one spelling on the way in and on the way
 * out, which lets plain equality find an entry.
 */
#include "mail/trustedservers.h"
#include "mail/mailtexts.h"

#include "cardrecord/error.h"

#include "cardrecord/savefile.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

struct Entry {
    QByteArray host;
    quint16 port = 0;
    QByteArray fingerprint;
};

QByteArray hostKey(const QString& host)
{
    return host.trimmed().toLower().toUtf8();
}

QList<Entry> readEntries()
{
    QList<Entry> entries;
    QFile file(TrustedServers::path());
    if (!file.open(QIODevice::ReadOnly))
        return entries; // nothing trusted yet
    for (const QByteArray& raw : file.readAll().split('\n')) {
        // simplified() also drops a trailing CR and folds runs of blanks, so hand-edited lines
        // still split into three parts. Lines skipped here are gone from the file after the next
        // trust(), which writes back just the parsed entries.
        const QByteArrayList parts = raw.simplified().split(' ');
        if (parts.size() != 3)
            continue;
        bool ok = false;
        const uint port = parts[1].toUInt(&ok);
        const QByteArray fp = TrustedServers::normalizedFingerprint(parts[2]);
        // The range is checked before the cast to quint16, where 65536 would wrap to 0.
        if (ok && port <= 65535 && !fp.isEmpty())
            entries.append({parts[0].toLower(), quint16(port), fp});
    }
    return entries;
}

} // namespace

namespace TrustedServers {

QString path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/velmora/trusted-servers");
}

QByteArray normalizedFingerprint(const QByteArray& text)
{
    QByteArray hex;
    for (char c : text) {
        if (c == ':' || c == ' ')
            continue;
        hex += c;
    }
    // For example, 64 hex digits plus a stray "g" still decode to 32 bytes, but the round trip
    // gives 64 characters against 65 and the text is refused.
    const QByteArray bytes = QByteArray::fromHex(hex);
    // fromHex skips what is not hex, so the round trip is the check.
    if (bytes.size() != 32 || bytes.toHex().compare(hex, Qt::CaseInsensitive) != 0)
        return {};
    return bytes.toHex(':').toUpper();
}

std::optional<QByteArray> fingerprint(const QString& host, quint16 port)
{
    const QByteArray key = hostKey(host);
    for (const Entry& e : readEntries()) {
        if (e.host == key && e.port == port)
            return e.fingerprint;
    }
    return std::nullopt;
}

void trust(const QString& host, quint16 port, const QByteArray& fingerprint)
{
    const QByteArray key = hostKey(host);
    const QByteArray fp = normalizedFingerprint(fingerprint);
    // A blank or space in the host would break the line format.
    if (fp.isEmpty() || key.isEmpty() || key.contains(' ') || key.contains('\n') || key.contains('\r'))
        throw VelmoraError(MailText::cannotKeepFingerprint(host, port));
    QByteArray out;
    // Every entry for this host and port is dropped before the new one is appended, so duplicates
    // collapse into one line.
    for (const Entry& e : readEntries()) {
        if (!(e.host == key && e.port == port))
            out += e.host + ' ' + QByteArray::number(e.port) + ' ' + e.fingerprint + '\n';
    }
    out += key + ' ' + QByteArray::number(port) + ' ' + fp + '\n';

    const QString file = path();
    QDir().mkpath(QFileInfo(file).absolutePath());
    try {
        WriteFileWhole(file, out);
    } catch (const VelmoraError& e) {
        throw VelmoraError(QStringLiteral("Unable to write to %1. %2").arg(file, e.reason()));
    }
}

} // namespace TrustedServers
