#pragma once

#include "mail/mailsettings.h"

#include <QWidget>
#include <memory>
#include <vector>

namespace Ui {
class MailSettingPage;
}

// Page 7 of the notebook: the mail settings. The settings and their "changed, not saved" flag
// belong to the main window; the page edits them through the references it is given.
class MailSettingPage : public QWidget {
    Q_OBJECT

public:
    MailSettingPage(MailSettings& settings, bool& modified, QWidget* parent = nullptr);
    ~MailSettingPage() override;
    MailSettingPage(const MailSettingPage&) = delete;
    MailSettingPage& operator=(const MailSettingPage&) = delete;

    // Mail.ini into the settings, then the settings into the fields. Throws on a port that is not a
    // whole number or an old-form password of uneven length, leaving the fields as they were. A
    // stored password that cannot be opened is reported once and left empty; the rest loads.
    void LoadMailSettings();
    // The fields, as typed, into Mail.ini and the settings; the fields are not refilled.
    void SaveMailSettings();
    // POPServer and SMTPServer from popsmtp.cfg for the domain of Email.
    void LookupMailServers();
    // After a page change of the notebook, and before the program quits: when the settings are
    // changed, ask whether to save them. Yes saves and reloads, No reloads; either clears the flag.
    // With withCancel the question offers Cancel too; false means it was cancelled (or dismissed).
    // Throws what load and save throw.
    bool promptToSaveChanges(bool withCancel = false);

    MailPageValues values() const;
    void fill(const MailPageValues& values);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Wider than its first size (the window enlarged): the boxes and fields as much wider, the
    // labels where they were, 保存 along the right edge.
    void resizeEvent(QResizeEvent* event) override;

private:
    void sbSaveMailSettingClick();
    void POPServerChange();
    void rbAuthTypeClick();
    void cbPOPSecurityActivated();
    void cbSMTPSecurityActivated();
    void EmailKeyUp(int key);
    void EmailExit();
    void lookUpForNewAddress();

    std::unique_ptr<Ui::MailSettingPage> ui;
    MailSettings& m_settings;
    bool& m_modified;
    QString m_lookedUpEmail; // the address the servers in the fields belong to
    struct Stretch {
        QWidget* control;
        QRect place; // at the page's first size
        bool wider;  // else it moves right
    };
    void noteStretchingControls();
    std::vector<Stretch> m_stretching;
    int m_firstWidth = 0;
};
