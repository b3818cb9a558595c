#pragma once

#include "mail/mailsecurity.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>
#include <optional>

class QSslCertificate;
class QSslConfiguration;
class QSslSocket;

// A server certificate that failed verification and that nobody has trusted yet: what the user
// must see (host, port, fingerprint, Qt's reasons) before deciding to trust it.
struct RefusedCertificate {
    QString host;
    quint16 port = 0;
    QByteArray fingerprint; // SHA-256, "AB:CD:..."
    QString reasons;
};

// Trust settings of this run, shared by every mail connection of the process.
namespace TlsPolicy {
// Trusts the CA certificates of a PEM file as well as the system's, for this run only.
// Throws VelmoraError when the file cannot be read or holds no certificate.
void addCaFile(const QString& path);
// A fingerprint the user confirmed before connecting (the command line's --trust-fingerprint):
// a certificate that fails verification but has exactly this fingerprint is trusted and stored.
// Throws VelmoraError when the text is not a SHA-256 fingerprint.
void setConfirmedFingerprint(const QByteArray& fingerprint);
// The TLS settings every connection of the program starts from: the peer verified against the
// system's CA certificates and those of addCaFile.
QSslConfiguration configuration();
} // namespace TlsPolicy

// The one judgement on a server certificate that failed verification, for mail and address book
// connections alike: trusted when the user stored exactly this certificate for host and port, or
// confirmed its fingerprint for this run (then it is stored); otherwise the failure text, and the
// certificate for the trust question when nobody had trusted one for this server.
struct CertificateVerdict {
    bool trusted = false;
    QString failure;
    std::optional<RefusedCertificate> refused;
};
CertificateVerdict JudgeCertificate(const QString& host, quint16 port, const QSslCertificate& certificate,
                                    const QList<QSslError>& errors);

// Puts TLS on one mail connection and judges the server's certificate: the system's trust store
// (plus TlsPolicy's CA files) and the host name must vouch for it, or the user must have trusted
// exactly this certificate for this host and port (TrustedServers). Never falls back to plain.
// The mail connection owns it and the socket; this object only opens the connection and reports
// why TLS failed.
class SecureConnection : public QObject {
    Q_OBJECT
public:
    explicit SecureConnection(QSslSocket* socket);
    SecureConnection(const SecureConnection&) = delete;
    SecureConnection& operator=(const SecureConnection&) = delete;

    // Opens the connection: TLS from the first byte for Ssl, plain TCP otherwise. The socket's
    // readyRead only ever carries decrypted bytes once TLS is asked for.
    void connectToHost(const QString& host, quint16 port, MailSecurity security);
    // The upgrade after the server agreed to STLS or STARTTLS; the socket emits encrypted().
    void startTls();

    MailSecurity security() const { return m_security; }
    bool isEncrypted() const;

    // Why the secure connection could not be made, naming host and port; empty when TLS is not at
    // fault (a refused TCP connection, a plain session, a handshake that succeeded).
    QString failureText() const;
    // "无法建立安全连接 host:port：reason", for errors the sessions find themselves.
    QString failedText(const QString& reason) const;
    // The server's certificate when verification refused it and nobody had trusted it: what the
    // user must see before trusting it. Nothing for every other outcome.
    const std::optional<RefusedCertificate>& refusedCertificate() const { return m_refused; }

private:
    void onConnected();
    void onSslErrors(const QList<QSslError>& errors);
    void onEncrypted();

    QSslSocket* m_socket;
    QString m_host;
    quint16 m_port = 0;
    MailSecurity m_security = MailSecurity::None;
    bool m_handshaking = false;
    QString m_failure;
    std::optional<RefusedCertificate> m_refused;
};
