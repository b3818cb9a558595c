#pragma once

#include <QString>
#include <functional>

class QWidget;
struct MailFailure;

// After a mail operation failed: when the reason was the server's certificate failing
// verification, shows the reasons and the certificate's SHA-256 fingerprint and asks whether to
// trust exactly this certificate from now on. Yes stores it for that host and port (later
// connections accept it and refuse any other certificate in its place).
enum class TrustAnswer {
    NotAsked, // the failure was not an untrusted certificate: report it as usual
    Trusted,  // stored: the operation may be run again
    Declined,
};
TrustAnswer AskToTrustRefusedCertificate(QWidget* parent, const MailFailure& failure);

// A failed operation said: a refused certificate is asked about (retry runs once it is trusted;
// a declined question has shown the reason), any other failure shows errorText in the standard
// error box.
void ReportFailureOrAskTrust(QWidget* parent, const MailFailure& failure, const QString& errorText,
                             const std::function<void()>& retry);
