#pragma once

#include "carddav/carddavsettings.h"

#include <QDialog>
#include <memory>

class CardDavClient;
class CardDavDiscovery;

namespace Ui {
class SyncSettingsDialog;
}

// 同步设置…: the address book account of 名片夹 in the window: the server or the book's address,
// the user, the password (stored sealed as the mail passwords), which book. 测试连接 finds the
// address book as a sync would (RFC 6764 discovery) and lists the books the server has, so that a
// wrong password or address is mended here; Save writes [CardDav] of Mail.ini.
class SyncSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // iniPath: the Mail.ini to read and write.
    explicit SyncSettingsDialog(const QString& iniPath, QWidget* parent = nullptr);
    ~SyncSettingsDialog() override;
    SyncSettingsDialog(const SyncSettingsDialog&) = delete;
    SyncSettingsDialog& operator=(const SyncSettingsDialog&) = delete;

    // The settings as the fields hold them.
    CardDavSettings settings() const;
    // Whether a connection test is under way.
    bool testing() const { return m_testing; }

signals:
    // A connection test ended: ok, or its text is in the status line.
    void tested(bool ok);

private:
    void bnDavTestClick();
    void saveClick();
    void testDone(bool ok, const QString& text);

    std::unique_ptr<Ui::SyncSettingsDialog> ui;
    QString m_iniPath;
    CardDavClient* m_client;
    CardDavDiscovery* m_discovery;
    bool m_testing = false;
};
