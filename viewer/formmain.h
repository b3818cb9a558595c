#pragma once

#include "cardrecord/vcard.h"
#include "cardrecord/vcardexchange.h"
#include "viewer/viewerfile.h"

#include <QStringList>
#include <QWidget>

class FlatTitleBar;
class QComboBox;
class QFrame;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The viewer's one window: a black title strip and fifteen fields showing the card file named
// on the command line. Nothing typed into the fields is kept. A .vcf of several contacts lists
// them all above the fields; 加入名片夹 stores the file's contacts in the collection. The window
// may be made larger: the fields and the notes grow with it.
class TFormmain : public QWidget {
    Q_OBJECT
public:
    // arguments: the command line after the program name; programPath: the viewer's executable,
    // registered as the opener of card files.
    TFormmain(const QStringList& arguments, const QString& programPath, QWidget* parent = nullptr);
    ~TFormmain() override;

    // The start: registration, empty fields, then the card of the first argument.
    void FormShow();
    // Shows msVCard1 in the fields.
    void CardToView();
    // The working file that the card text passed through; empty before a card was read.
    QString workingFilePath() const;

    TmsVCard msVCard1;

signals:
    // The start has run, whether or not it showed a card.
    void started();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildWindow();
    // The notes of the card, read-only, under the fields.
    void buildTitleBar();
    void buildFields(const QPalette& face);
    void buildNotes(const QPalette& face);
    void showCardFile(const QString& path);
    QLineEdit* edit(const char* name) const;
    void btn2Click();
    void btn3Click();
    void buildContactStrip();
    void showContact(int index);
    void btnAddToCardBoxClick();

    QStringList m_arguments;
    QString m_programPath;
    ViewerWorkingFile m_workingFile;
    bool m_shown = false;

    FlatTitleBar* FlatTitlebar1 = nullptr;
    QPushButton* btn1 = nullptr;
    QPushButton* btnQr = nullptr; // "二维码": the shown card as a QR code
    QFrame* FlatPanel1 = nullptr;
    QPlainTextEdit* notes = nullptr; // "moNotes": the card's notes
    QPushButton* btn2 = nullptr;
    QPushButton* btn3 = nullptr;
    QComboBox* cbContacts = nullptr;        // the contacts of a .vcf, shown when it has several
    QPushButton* btnAddToCardBox = nullptr; // "加入名片夹"
    QString m_vcardPath;                    // the .vcf shown, when one is
    QList<VCard::Contact> m_contacts;
};
