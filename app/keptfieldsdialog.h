#pragma once

#include <QByteArray>
#include <QDialog>
#include <memory>

namespace Ui {
class KeptFieldsDialog;
}

// 编辑其他资料…: what 名片夹 keeps beside a card and the card has no field for (birthday,
// nickname, WeChat, a third phone...), edited in a table: a value changed, a row emptied to take
// the property out, a new one added from the list. The result is the contact's vCard as kept.
class KeptFieldsDialog : public QDialog {
    Q_OBJECT
public:
    KeptFieldsDialog(const QByteArray& keptVCard, QWidget* parent = nullptr);
    ~KeptFieldsDialog() override;
    KeptFieldsDialog(const KeptFieldsDialog&) = delete;
    KeptFieldsDialog& operator=(const KeptFieldsDialog&) = delete;

    // The kept vCard with the table's changes (fails as the vCard writer does).
    QByteArray result() const;

private:
    void bnAddKeptClick();

    std::unique_ptr<Ui::KeptFieldsDialog> ui;
    QByteArray m_source;
};
