/*
 * Turns a failed mail operation into either a question about the server's certificate or a plain
 * error box. ReportFailureOrAskTrust acts on the answer from AskToTrustRefusedCertificate, and
 * runs the caller's retry after a Yes.
 */
#include "app/trustquestion.h"

#include "mail/mailconnection.h"
#include "mail/trustedservers.h"
#include "uikit/dialogs.h"

TrustAnswer AskToTrustRefusedCertificate(QWidget* parent, const MailFailure& failure)
{
    // The failure carries the certificate of its own connection, never one of another operation.
    const std::optional<RefusedCertificate>& refused = failure.certificate;
    // Both conditions are needed: a TLS failure that carries no certificate leaves nothing to show
    // or store, so it is reported as an ordinary error.
    if (failure.kind != MailFailure::Kind::Tls || !refused)
        return TrustAnswer::NotAsked;
    const QString text = QStringLiteral("服务器 %1:%2 的证书未能通过验证：\r%3\r\r"
                                        "证书的 SHA-256 指纹：\r%4\r\r"
                                        "请向邮件服务商核对这个指纹。只有指纹相符时才应信任此证书。\r"
                                        "是否信任此证书并继续？")
                             .arg(refused->host)
                             .arg(refused->port)
                             .arg(refused->reasons, QString::fromLatin1(refused->fingerprint));
    if (Dialogs::instance().ask(parent, QStringLiteral("提示信息"), text, Dialogs::Icon::Question) !=
        Dialogs::Answer::Yes)
        return TrustAnswer::Declined;
    // Stored before returning, because the caller's retry runs straight after and its new
    // connection has to find the entry.
    TrustedServers::trust(refused->host, refused->port, refused->fingerprint);
    return TrustAnswer::Trusted;
}

void ReportFailureOrAskTrust(QWidget* parent, const MailFailure& failure, const QString& errorText,
                             const std::function<void()>& retry)
{
    switch (AskToTrustRefusedCertificate(parent, failure)) {
    case TrustAnswer::Trusted:
        retry();
        return;
    case TrustAnswer::Declined:
        return;
    case TrustAnswer::NotAsked:
        Dialogs::instance().showError(parent, errorText);
        return;
    }
}
