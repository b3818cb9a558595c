#pragma once

#include "qrcode/cardqr.h"

#include <QDialog>

class QCheckBox;
class QLabel;

// A small window with the card's QR code at a size a phone scans from the screen (at least four
// pixels a module), the card's name under it, what was left out if anything, "包含私人信息"
// (off: the code holds the business side of the card) and "保存图片…" (PNG or SVG). Both programs
// open it from their "二维码" button.
class QrWindow : public QDialog {
    Q_OBJECT
public:
    // Fails with CardQr::Make's error for a card too large for any symbol.
    QrWindow(const TmsVCard& card, QWidget* parent = nullptr);

    const CardQr::Code& code() const { return m_code; }
    int scale() const { return m_scale; }
    QLabel* picture() const { return m_picture; }

    void saveClick();
    // The code made again with or without the private fields, as the check box says.
    void privateToggled(bool withPrivate);

private:
    void showCode();

    TmsVCard m_card;
    CardQr::Code m_code;
    int m_scale = 4;
    QString m_proposedName; // what 保存图片… proposes: the card's name
    QLabel* m_picture = nullptr;
    QLabel* m_leftOut = nullptr;
    QCheckBox* m_private = nullptr;
};

// Opens the window for the card, over parent; an error goes to the standard error box.
void ShowQrWindow(const TmsVCard& card, QWidget* parent);
