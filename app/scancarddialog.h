#pragma once

#include "cardrecord/vcard.h"
#include "cardscan/fieldrules.h"

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class ScanCardDialog;
}
class QLineEdit;
class PictureReader;

// What reading one picture gave: the picture to show and the fields, or why there are none.
struct ScanOutcome {
    QImage picture;
    FoundFields fields;
    QString failure; // in Chinese; empty when the fields are there
};

// 扫描名片: the picture of a paper card beside the fields read from it, the doubtful ones marked
// (yellow, with the confidence in the tool tip) until they are corrected; 存入名片夹 stores the card
// in the collection, 在编辑器中打开 hands it to the editor. Several pictures are shown one after
// another ("第 2 张，共 3 张"), each stored or skipped, with a summary at the end; while one is
// corrected the next ones are read. The pictures are read on one thread of the dialog's own, by
// the run's one scanner, which loads the models once, on this machine alone.
class ScanCardDialog : public QDialog {
    Q_OBJECT
public:
    explicit ScanCardDialog(QWidget* parent = nullptr);
    ~ScanCardDialog() override;
    ScanCardDialog(const ScanCardDialog&) = delete;
    ScanCardDialog& operator=(const ScanCardDialog&) = delete;

    // Reads the pictures in the background, the first shown as soon as it is read: scanned() each
    // time a picture's fields are shown, failed(text) for a picture with no card (the text says
    // why, in Chinese).
    void scanFiles(const QStringList& paths);
    void scanFile(const QString& path) { scanFiles({path}); }
    // Shows a picture and what was read from it.
    void showScan(const QImage& picture, const FoundFields& fields);
    // The pictures of the stack, and the one shown (count() once all are done).
    int count() const { return int(m_paths.size()); }
    int current() const { return m_current; }
    QString currentPath() const { return m_paths.value(m_current); }
    // Whether picture index (from 0) is read and waits to be shown.
    bool pictureReady(int index) const
    {
        return index >= 0 && index < count() && m_outcomes[std::size_t(index)].has_value();
    }
    // The shown card was stored (note says where): counted, and the next picture shown.
    void storedCurrent(const QString& note);
    // The line that sums up the stack: how many stored, skipped, not read.
    QString summary() const;
    // The thread that reads the pictures; it ends (and goes) on its own once the dialog is closed.
    QThread* readerThread() const { return m_thread; }
    // The card of the fields as they stand now, corrections included.
    TmsVCard card() const;
    // The fields still marked doubtful.
    QStringList doubtfulFields() const;

signals:
    void scanned();
    void failed(const QString& text);
    void storeRequested();
    void editRequested();

protected:
    void done(int result) override;

private:
    QLineEdit* edit(ScanField field, bool given = false) const;
    void mark(QLineEdit* edit, float confidence);
    void startReader();
    void requestMore();
    void pictureRead(int index, const ScanOutcome& outcome);
    void showCurrent();
    void showFailure(const QString& text);
    void clearFields();
    void skipCurrent();
    void advance();
    void showSummary();

    std::unique_ptr<Ui::ScanCardDialog> ui;
    QStringList m_paths;
    std::vector<std::optional<ScanOutcome>> m_outcomes;
    QStringList m_notes; // where each stored card went
    int m_current = 0;
    int m_requested = 0;
    int m_stored = 0;
    int m_skipped = 0;
    int m_failed = 0;
    QPointer<QThread> m_thread;
    PictureReader* m_reader = nullptr; // lives on m_thread, deleted there when it finishes
    std::shared_ptr<std::atomic<bool>> m_stopped = std::make_shared<std::atomic<bool>>(false);
};

// The file dialog of pictures to scan (PNG, JPEG), several at once.
QStringList ChooseCardPictures(QWidget* parent);
