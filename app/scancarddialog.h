#pragma once

#include "cardrecord/vcard.h"
#include "cardscan/fieldrules.h"

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <memory>

namespace Ui {
class ScanCardDialog;
}
class QLineEdit;
class QThread;
struct CardScan;

// 扫描名片: the picture of a paper card beside the fields read from it, the doubtful ones marked
// (yellow, with the confidence in the tool tip) until they are corrected; 存入名片夹 stores the card
// in the collection, 在编辑器中打开 hands it to the editor. The picture is read in a thread of its
// own (the models take a moment to load), on this machine alone.
class ScanCardDialog : public QDialog {
    Q_OBJECT
public:
    explicit ScanCardDialog(QWidget* parent = nullptr);
    ~ScanCardDialog() override;
    ScanCardDialog(const ScanCardDialog&) = delete;
    ScanCardDialog& operator=(const ScanCardDialog&) = delete;

    // Reads the picture file in the background: scanned() when the fields are shown, failed(text)
    // when there is no card to show (the text says why, in Chinese).
    void scanFile(const QString& path);
    // Shows a picture and what was read from it.
    void showScan(const QImage& picture, const FoundFields& fields);
    bool busy() const { return !m_worker.isNull(); }
    // The card of the fields as they stand now, corrections included.
    TmsVCard card() const;
    // The fields still marked doubtful.
    QStringList doubtfulFields() const;

signals:
    void scanned();
    void failed(const QString& text);
    void storeRequested();
    void editRequested();

private:
    QLineEdit* edit(ScanField field, bool given = false) const;
    void mark(QLineEdit* edit, float confidence);

    std::unique_ptr<Ui::ScanCardDialog> ui;
    QPointer<QThread> m_worker;
};

// The file dialog of a picture to scan (PNG, JPEG).
QString ChooseCardPicture(QWidget* parent);
