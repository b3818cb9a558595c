/*
 * Runs card recognition off the window thread and puts the result into editable fields. scanFile
 * starts a worker that fills a shared ScanOutcome; once the thread ends, a handler in the dialog's
 * thread either passes that outcome to showScan or emits failed. The dynamic property "doubtful"
 * on the line edits links the rest: mark sets it, typing clears it and doubtfulFields collects it.
 * card reads the edits themselves, so corrections made after the scan reach the card.
 */
#include "app/scancarddialog.h"

#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cardscan/cardscanner.h"
#include "cardscan/scanpicture.h"
#include "uikit/dialogs.h"

#include <QImageReader>
#include <QLineEdit>
#include <QMutex>
#include <QPixmap>
#include <QThread>

#include "ui_scancarddialog.h"

namespace {

// The recognition models load once a run (about a second) and serve every later scan of it; one
// scan at a time.
CardScan ScanWithTheRunsScanner(const QString& path)
{
    // The scanner is built under the lock, and a constructor that throws leaves the pointer null,
    // so the next scan tries again.
    static QMutex mutex;
    static std::unique_ptr<CardScanner> scanner;
    const QMutexLocker lock(&mutex);
    if (!scanner)
        scanner = std::make_unique<CardScanner>();
    // The lock is held until the scan returns; a second caller waits here for the whole of it.
    return scanner->scan(path);
}

// What the thread hands back: the picture to show and the fields, or why there are none.
struct ScanOutcome {
    // A QImage, since it is filled in the worker thread; the QPixmap is made later in the window's
    // thread.
    QImage picture;
    FoundFields fields;
    // Empty means success: the finished handler tests nothing else.
    QString failure;
};

// The picture as it is shown beside the fields: in colour, no larger than the label needs.
QImage ShownPicture(const QString& path)
{
    QImageReader reader(path);
    // Applies the orientation stored in the file, so a photo taken sideways stands upright.
    reader.setAutoTransform(true);
    reader.setAllocationLimit(ScanPicture::DecodeLimitMb);
    // The size normally comes from the file header without decoding the picture. When it is not
    // known, the picture is read at full size.
    const QSize size = reader.size();
    // A 4000 x 3000 picture is read as 1600 x 1200. The bound is square, so a later quarter turn
    // still fits it.
    if (size.isValid() && (size.width() > 1600 || size.height() > 1600))
        reader.setScaledSize(size.scaled(1600, 1600, Qt::KeepAspectRatio));
    return reader.read();
}

const char DoubtfulStyle[] = "QLineEdit { background: #fff1a8; }";

} // namespace

QString ChooseCardPicture(QWidget* parent)
{
    return Dialogs::instance().openFileName(parent, {QStringLiteral("扫描名片：选择名片的照片或扫描件"),
                                                     QStringLiteral("名片图片 (*.png *.jpg *.jpeg)|*.png;*.jpg;*.jpeg"),
                                                     QString(), QString(), QString()});
}

ScanCardDialog::ScanCardDialog(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::ScanCardDialog>())
{
    ui->setupUi(this);
    connect(ui->bnStoreCard, &QPushButton::clicked, this, &ScanCardDialog::storeRequested);
    connect(ui->bnEditCard, &QPushButton::clicked, this, &ScanCardDialog::editRequested);
    connect(ui->bnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // A corrected field is no longer doubtful.
    for (QLineEdit* e : findChildren<QLineEdit*>()) {
        // textEdited follows the user's typing but not setText, so filling the fields from a scan
        // does not clear their marks.
        connect(e, &QLineEdit::textEdited, e, [e] {
            e->setStyleSheet(QString());
            e->setToolTip(QString());
            e->setProperty("doubtful", false);
        });
    }
}

// The QPointer turns null when the finished thread object is deleted, so wait() is not called on a
// dangling pointer.
ScanCardDialog::~ScanCardDialog()
{
    // The thread owns nothing of the dialog; it is let finish so that no thread outlives the program.
    if (m_worker)
        m_worker->wait();
}

// `given` matters for Name alone, which has two edits. Web leaves the switch and shares the final
// return.
QLineEdit* ScanCardDialog::edit(ScanField field, bool given) const
{
    switch (field) {
    case ScanField::Name:
        return given ? ui->edScanGivenName : ui->edScanFamilyName;
    case ScanField::Title:
        return ui->edScanTitle;
    case ScanField::Company:
        return ui->edScanCompany;
    case ScanField::Mobile:
        return ui->edScanMobile;
    case ScanField::Telephone:
        return ui->edScanTelephone;
    case ScanField::Fax:
        return ui->edScanFax;
    case ScanField::Email:
        return ui->edScanEmail;
    case ScanField::Address:
        return ui->edScanAddress;
    case ScanField::Web:
        break;
    }
    return ui->edScanWeb;
}

// The text must be set before this call: an empty field is not doubtful, whatever its confidence.
void ScanCardDialog::mark(QLineEdit* e, float confidence)
{
    const bool doubtful = !e->text().isEmpty() && confidence < FieldRules::DoubtfulBelow;
    e->setProperty("doubtful", doubtful);
    e->setStyleSheet(doubtful ? QString::fromLatin1(DoubtfulStyle) : QString());
    e->setToolTip(doubtful ? QStringLiteral("识别把握不大（%1 分），请对照图片核对。").arg(qRound(confidence))
                           : QString());
}

void ScanCardDialog::scanFile(const QString& path)
{
    ui->lbScanStatus->setText(QStringLiteral("正在识别名片…"));
    // Both lambdas share ownership of the outcome. The worker writes it and the handler reads it
    // after the thread has ended, so it needs no lock.
    auto outcome = std::make_shared<ScanOutcome>();
    QThread* worker = QThread::create([path, outcome] {
        // An exception leaving the thread function would end the program, so these become a text
        // for the dialog to show.
        try {
            outcome->fields = ScanWithTheRunsScanner(path).fields;
            outcome->picture = ShownPicture(path);
        } catch (const VelmoraError& e) {
            outcome->failure = e.text();
        } catch (const std::bad_alloc&) {
            outcome->failure = QStringLiteral("内存不足，无法识别图片“%1”。").arg(path);
        }
    });
    // busy() follows this pointer, so it stays true until the thread object is deleted, not just
    // until the scan ends.
    m_worker = worker;
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // With the dialog as context the handler is queued to the dialog's thread, where widgets may
    // be touched.
    connect(worker, &QThread::finished, this, [this, outcome] {
        if (!outcome->failure.isEmpty()) {
            ui->lbScanStatus->setText(outcome->failure);
            emit failed(outcome->failure);
            return;
        }
        showScan(outcome->picture, outcome->fields);
        emit scanned();
    });
    worker->start();
}

void ScanCardDialog::showScan(const QImage& picture, const FoundFields& fields)
{
    // Takes the larger of the current and minimum size in each direction. In a 400 x 400 room a
    // 1600 x 1200 picture becomes 400 x 300.
    const QSize room = ui->lbPicture->size().expandedTo(ui->lbPicture->minimumSize());
    ui->lbPicture->setPixmap(QPixmap::fromImage(picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    // The loop number serves both as the ScanField value and as the index into fields, so the two
    // must keep the same order.
    for (int i = 0; i < ScanFieldCount; ++i) {
        const ScanField field = ScanField(i);
        const FoundField& found = fields[std::size_t(i)];
        if (field == ScanField::Name) {
            // One recognised name fills two edits with the same confidence, so a doubtful name can
            // count as two fields in the status line.
            const auto [family, given] = FieldRules::SplitName(found.value);
            edit(field)->setText(family);
            edit(field, true)->setText(given);
            mark(edit(field), found.confidence);
            mark(edit(field, true), found.confidence);
            continue;
        }
        edit(field)->setText(found.value);
        mark(edit(field), found.confidence);
    }
    const int doubtful = int(doubtfulFields().size());
    ui->lbScanStatus->setText(
        doubtful == 0 ? QStringLiteral("已识别。请对照图片核对后保存。")
                      : QStringLiteral("已识别。黄色的 %1 栏把握不大，请对照图片核对、改正后保存。").arg(doubtful));
    // A failed scan does not get here and leaves both buttons as they were.
    ui->bnStoreCard->setEnabled(true);
    ui->bnEditCard->setEnabled(true);
}

QStringList ScanCardDialog::doubtfulFields() const
{
    QStringList names;
    for (const QLineEdit* e : findChildren<QLineEdit*>())
        if (e->property("doubtful").toBool())
            names.append(e->objectName());
    return names;
}

TmsVCard ScanCardDialog::card() const
{
    FoundFields fields;
    // For Name this reads the family name alone; the joined name replaces it below.
    for (int i = 0; i < ScanFieldCount; ++i)
        fields[std::size_t(i)].value = edit(ScanField(i))->text().trimmed();
    const QString family = ui->edScanFamilyName->text().trimmed();
    const QString given = ui->edScanGivenName->text().trimmed();
    fields[std::size_t(ScanField::Name)].value = family + given;
    TmsVCard card;
    FieldRules::FillCard(fields, card);
    // Set after FillCard so that the card keeps the split the user sees: 欧阳 and 明 stay apart
    // although FillCard was given 欧阳明.
    card.Identification.Name.FamilyName = Gbk::fromUnicode(family);
    card.Identification.Name.GivenName = Gbk::fromUnicode(given);
    return card;
}
