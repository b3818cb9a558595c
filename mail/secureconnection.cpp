/*
 * Opens mail connections with or without TLS and decides what happens when a server certificate
 * fails verification. Process-wide settings, filled through TlsPolicy, supply extra CA
 * certificates and one confirmed fingerprint. connectToHost() applies them to the socket, whose
 * signals then drive the rest: verification errors go to JudgeCertificate(), which consults the
 * stored fingerprints first and the confirmed one second. A trusted verdict lets the handshake go
 * on; any other is kept as text, and sometimes as a refused certificate, for the caller to read
 * afterwards. startTls() upgrades a connection already opened by connectToHost().
 */
#include "mail/secureconnection.h"
#include "mail/mailtexts.h"

#include "cardrecord/error.h"
#include "mail/trustedservers.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

struct Policy {
    QList<QSslCertificate> extraCas;
    QByteArray confirmedFingerprint;
};

// Built on first use and shared by the process. Extra CAs are copied into a configuration when a
// connection is opened, so later additions do not reach open connections; the confirmed
// fingerprint is read at the moment of judgement.
Policy& policy()
{
    static Policy p;
    return p;
}

// The system's CA certificates, read once a run: Debian's bundle (what OpenSSL, curl and Python
// trust by default; update-ca-certificates writes every certificate of the system into it), its
// certificates parsed on a few threads at once, since OpenSSL 3 takes some 0.2 ms a certificate.
// Qt's own list, which reads the bundle and every single file beside it again (70 ms), where the
// bundle is missing or unreadable.
QList<QSslCertificate> systemCas()
{
    static const QList<QSslCertificate> cas = [] {
        QFile file(QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
        const QByteArray bundle = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        static const QByteArray End = QByteArrayLiteral("-----END CERTIFICATE-----");
        QByteArrayList parts(4);
        qsizetype from = 0;
        for (qsizetype end = bundle.indexOf(End); end >= 0; end = bundle.indexOf(End, from)) {
            const qsizetype next = end + End.size();
            // The start offset picks one of the four parts: in a bundle of 200000 bytes, a
            // certificate starting at 120000 goes to part 120000 * 4 / 200000 = 2. Since from is
            // below the bundle's size, the index stays within 0 to 3, and cutting only after an
            // end marker keeps each certificate whole.
            QByteArray& part = parts[int(from * parts.size() / std::max<qsizetype>(1, bundle.size()))];
            part += bundle.mid(from, next - from);
            from = next;
        }
        std::vector<QList<QSslCertificate>> found(size_t(parts.size()));
        std::vector<std::thread> readers;
        // Each thread writes only its own element of found, which has its full size before the
        // first thread starts. The index is captured by value because the loop goes on changing
        // it.
        for (size_t i = 0; i < found.size(); ++i)
            readers.emplace_back([&, i] { found[i] = QSslCertificate::fromData(parts[qsizetype(i)], QSsl::Pem); });
        // Joining must come before found is read, and before the thread objects are destroyed,
        // since destroying a joinable std::thread ends the program.
        for (std::thread& r : readers)
            r.join();
        QList<QSslCertificate> all;
        for (const QList<QSslCertificate>& some : found)
            all += some;
        return all.isEmpty() ? QSslConfiguration::systemCaCertificates() : all;
    }();
    return cas;
}

QByteArray fingerprintOf(const QSslCertificate& certificate)
{
    // Fingerprints are compared byte for byte, so this spelling, upper-case hex pairs with colons,
    // has to match the one the trust store and the normalized confirmed fingerprint use.
    return certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper();
}

// A certificate problem in Chinese, OpenSSL's (Qt's) own words after it.
QString chineseReason(const QSslError& e)
{
    return MailText::certificateProblem(e.error()) + QStringLiteral("（") + e.errorString() + QStringLiteral("）");
}

QString reasonsOf(const QList<QSslError>& errors)
{
    QStringList texts;
    for (const QSslError& e : errors) {
        const QString text = chineseReason(e);
        // Several certificates of a chain can fail for the same reason; an identical text is shown
        // once, in the order of first appearance.
        if (!texts.contains(text))
            texts.append(text);
    }
    return texts.join(QStringLiteral("；"));
}

} // namespace

namespace TlsPolicy {

void addCaFile(const QString& path)
{
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(path, QSsl::Pem);
    if (certs.isEmpty())
        throw VelmoraError(MailText::unreadableCaFile(path));
    // Files add up over several calls; a file that yields no certificate throws before the list is
    // touched.
    policy().extraCas += certs;
}

void setConfirmedFingerprint(const QByteArray& fingerprint)
{
    const QByteArray normalized = TrustedServers::normalizedFingerprint(fingerprint);
    if (normalized.isEmpty())
        throw VelmoraError(MailText::notAFingerprint(QString::fromLatin1(fingerprint)));
    // There is one confirmed fingerprint: a later call replaces it, and a rejected text leaves the
    // earlier one in place.
    policy().confirmedFingerprint = normalized;
}

QSslConfiguration configuration()
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    conf.setProtocol(QSsl::SecureProtocols);
    // Setting CA certificates ends the system store's loading on demand: name it in full.
    if (!policy().extraCas.isEmpty())
        conf.setCaCertificates(systemCas() + policy().extraCas);
    return conf;
}

} // namespace TlsPolicy

CertificateVerdict JudgeCertificate(const QString& host, quint16 port, const QSslCertificate& certificate,
                                    const QList<QSslError>& errors)
{
    CertificateVerdict verdict;
    const QString reasons = reasonsOf(errors);
    // Without a certificate there is no fingerprint to compare or to offer for trust, so only the
    // failure text is set.
    if (certificate.isNull()) {
        verdict.failure = MailText::secureConnectionFailed(host, port, reasons);
        return verdict;
    }
    const QByteArray seen = fingerprintOf(certificate);
    const std::optional<QByteArray> stored = TrustedServers::fingerprint(host, port);
    // A stored fingerprint settles the matter alone. When the server shows another certificate,
    // neither the confirmed fingerprint nor the trust question is reached, and refused stays
    // empty.
    if (stored) {
        verdict.trusted = *stored == seen;
        if (!verdict.trusted)
            verdict.failure = MailText::secureConnectionFailed(
                host, port,
                MailText::certificateChanged(QString::fromLatin1(*stored), QString::fromLatin1(seen),
                                             TrustedServers::path()));
        return verdict;
    }
    if (!policy().confirmedFingerprint.isEmpty() && policy().confirmedFingerprint == seen) {
        try {
            // Storing comes first: if it throws, trusted stays false and the connection fails with
            // the store's own message.
            TrustedServers::trust(host, port, seen);
            verdict.trusted = true;
        } catch (const VelmoraError& e) {
            verdict.failure = MailText::secureConnectionFailed(host, port, e.text());
        }
        return verdict;
    }
    verdict.failure =
        MailText::secureConnectionFailed(host, port, MailText::withFingerprint(reasons, QString::fromLatin1(seen)));
    // The one outcome that offers the certificate for a trust decision: it failed verification,
    // nothing is stored for this host and port, and no confirmed fingerprint matches.
    verdict.refused = RefusedCertificate{host, port, seen, reasons};
    return verdict;
}

// The socket is the QObject parent, so it deletes this object along with itself.
SecureConnection::SecureConnection(QSslSocket* socket) : QObject(socket), m_socket(socket)
{
    connect(m_socket, &QSslSocket::connected, this, &SecureConnection::onConnected);
    connect(m_socket, &QSslSocket::sslErrors, this, &SecureConnection::onSslErrors);
    connect(m_socket, &QSslSocket::encrypted, this, &SecureConnection::onEncrypted);
}

void SecureConnection::connectToHost(const QString& host, quint16 port, MailSecurity security)
{
    m_host = host;
    m_port = port;
    m_security = security;
    // State of an earlier connection is cleared first, or failureText() and refusedCertificate()
    // could report the previous server's result.
    m_handshaking = false;
    m_failure.clear();
    m_refused.reset();

    m_socket->setSslConfiguration(TlsPolicy::configuration());
    // A socket used again keeps the errors it was told to ignore; each connection is judged anew.
    m_socket->ignoreSslErrors(QList<QSslError>());

    if (security == MailSecurity::Ssl)
        m_socket->connectToHostEncrypted(host, port);
    else
        m_socket->connectToHost(host, port);
}

void SecureConnection::startTls()
{
    // Set before the handshake starts, so that a connection lost from here on is reported by
    // failureText() as a TLS failure.
    m_handshaking = true;
    // Verified against the name given to connectToHost.
    m_socket->startClientEncryption();
}

bool SecureConnection::isEncrypted() const
{
    return m_socket->isEncrypted();
}

QString SecureConnection::failedText(const QString& reason) const
{
    return MailText::secureConnectionFailed(m_host, m_port, reason);
}

QString SecureConnection::failureText() const
{
    // The judgement on the certificate goes first, because the socket's own error afterwards says
    // less about the cause.
    if (!m_failure.isEmpty())
        return m_failure;
    // The flag stays set when a handshake fails, as only onEncrypted() or a new connectToHost()
    // clears it; that is how a later call still recognises the failure.
    if (!m_handshaking)
        return {};
    switch (m_socket->error()) {
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return failedText(MailText::handshakeFailed(m_socket->errorString()));
    default:
        // Other errors, such as the server closing the connection, carry no TLS detail, so the
        // text says only that it ended during the handshake.
        return failedText(MailText::closedDuringHandshake());
    }
}

void SecureConnection::onConnected()
{
    // With implicit TLS the handshake follows the TCP connection at once.
    if (m_security == MailSecurity::Ssl)
        m_handshaking = true;
}

void SecureConnection::onSslErrors(const QList<QSslError>& errors)
{
    QSslCertificate certificate = m_socket->peerCertificate();
    // Where the socket names no peer certificate, the first of the chain, the server's own, is
    // judged instead.
    if (certificate.isNull() && !m_socket->peerCertificateChain().isEmpty())
        certificate = m_socket->peerCertificateChain().constFirst();
    CertificateVerdict verdict = JudgeCertificate(m_host, m_port, certificate, errors);
    if (verdict.trusted) {
        // This has to happen inside the slot: Qt ends the handshake if the errors are not ignored
        // by the time sslErrors returns. Only the errors just judged are passed.
        m_socket->ignoreSslErrors(errors);
        return;
    }
    m_failure = verdict.failure;
    m_refused = std::move(verdict.refused);
}

void SecureConnection::onEncrypted()
{
    // From here on a lost connection is no longer put down to TLS.
    m_handshaking = false;
}
