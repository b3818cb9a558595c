#include "app/scancarddialog.h"

#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cardscan/cardscanner.h"
#include "cardscan/scanpicture.h"
#include "uikit/dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QMutex>
#include <QPixmap>
#include <QThread>

#include "ui_scancarddialog.h"

namespace {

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

// Pictures read ahead of the one shown: enough that the next is ready when the user is, few
// enough that a long stack does not hold all its pictures at once.
constexpr int ReadAhead = 2;

// The recognition models load once a run (about a second) and serve every later scan of it, in
// this dialog and the next; one scan at a time.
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

} // namespace

// Reads the pictures one at a time on its own thread, with the run's one scanner (loading the
// models is the slow part, done at the first picture of the run).
class PictureReader : public QObject {
    Q_OBJECT
public:
    explicit PictureReader(std::shared_ptr<std::atomic<bool>> stopped) : m_stopped(std::move(stopped)) {}

    void read(int index, const QString& path)
    {
        // Pictures asked for before the dialog closed are not read for nothing.
        if (*m_stopped)
            return;
        ScanOutcome outcome;
        try {
            outcome.fields = ScanWithTheRunsScanner(path).fields;
            outcome.picture = ShownPicture(path);
        } catch (const VelmoraError& e) {
            outcome.failure = e.text();
        } catch (const std::bad_alloc&) {
            outcome.failure = QStringLiteral("内存不足，无法识别图片“%1”。").arg(QDir::toNativeSeparators(path));
        } catch (const std::exception& e) {
            // Nothing may leave the thread: an engine's own error ends the picture, not the program.
            outcome.failure = QStringLiteral("识别图片“%1”时出错：%2")
                                  .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(e.what()));
        }
        emit pictureRead(index, outcome);
    }

signals:
    void pictureRead(int index, const ScanOutcome& outcome);

private:
    std::shared_ptr<std::atomic<bool>> m_stopped;
};

QStringList ChooseCardPictures(QWidget* parent)
{
    return Dialogs::instance().openFileNames(
        parent, {QStringLiteral("扫描名片：选择名片的照片或扫描件（可选多张）"),
                 QStringLiteral("名片图片 (*.png *.jpg *.jpeg)|*.png;*.jpg;*.jpeg"), QString(), QString(), QString()});
}

ScanCardDialog::ScanCardDialog(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::ScanCardDialog>())
{
    ui->setupUi(this);
    ui->lbScanCounter->hide();
    ui->bnSkipCard->hide();
    connect(ui->bnStoreCard, &QPushButton::clicked, this, &ScanCardDialog::storeRequested);
    connect(ui->bnEditCard, &QPushButton::clicked, this, &ScanCardDialog::editRequested);
    connect(ui->bnSkipCard, &QPushButton::clicked, this, &ScanCardDialog::skipCurrent);
    connect(ui->bnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // A corrected field is no longer doubtful.
    for (QLineEdit* e : findChildren<QLineEdit*>()) {
        connect(e, &QLineEdit::textEdited, e, [e] {
            e->setStyleSheet(QString());
            e->setToolTip(QString());
            e->setProperty("doubtful", false);
        });
    }
}

ScanCardDialog::~ScanCardDialog()
{
    // The picture being read is let finish on the reader's thread, which then ends and deletes
    // itself and the reader: closing never waits for a scan.
    m_stopped->store(true);
    if (m_thread)
        m_thread->quit();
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

void ScanCardDialog::scanFiles(const QStringList& paths)
{
    m_paths = paths;
    m_outcomes.assign(std::size_t(paths.size()), std::nullopt);
    m_current = 0;
    m_requested = 0;
    const bool stack = paths.size() > 1;
    ui->lbScanCounter->setVisible(stack);
    ui->bnSkipCard->setVisible(stack);
    // The editor takes one card: a stack is stored card by card.
    ui->bnEditCard->setVisible(!stack);
    startReader();
    requestMore();
    showCurrent();
}

void ScanCardDialog::startReader()
{
    if (m_thread)
        return;
    static const int registered = qRegisterMetaType<ScanOutcome>();
    Q_UNUSED(registered)
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("CardScanReader"));
    m_reader = new PictureReader(m_stopped);
    m_reader->moveToThread(thread);
    connect(thread, &QThread::finished, m_reader, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(m_reader, &PictureReader::pictureRead, this, &ScanCardDialog::pictureRead);
    // A program that quits while a picture is read waits for it: the scanner is not torn down
    // under the thread.
    const std::shared_ptr<std::atomic<bool>> stopped = m_stopped;
    connect(qApp, &QCoreApplication::aboutToQuit, thread, [thread, stopped] {
        stopped->store(true);
        thread->quit();
        thread->wait();
    });
    m_thread = thread;
    thread->start();
}

void ScanCardDialog::requestMore()
{
    while (m_requested < count() && m_requested <= m_current + ReadAhead) {
        const int index = m_requested++;
        const QString path = m_paths[index];
        PictureReader* reader = m_reader;
        QMetaObject::invokeMethod(
            reader, [reader, index, path] { reader->read(index, path); }, Qt::QueuedConnection);
    }
}

void ScanCardDialog::pictureRead(int index, const ScanOutcome& outcome)
{
    // A picture skipped while it was read is not shown any more.
    if (index < m_current)
        return;
    m_outcomes[std::size_t(index)] = outcome;
    if (index == m_current)
        showCurrent();
}

void ScanCardDialog::showCurrent()
{
    const QString name = QFileInfo(currentPath()).fileName();
    ui->lbScanCounter->setText(QStringLiteral("第 %1 张，共 %2 张：%3").arg(m_current + 1).arg(count()).arg(name));
    ui->bnStoreCard->setEnabled(false);
    ui->bnEditCard->setEnabled(false);
    const std::optional<ScanOutcome>& outcome = m_outcomes[std::size_t(m_current)];
    if (!outcome) {
        clearFields();
        ui->lbScanStatus->setText(count() > 1 ? QStringLiteral("正在识别第 %1 张名片…").arg(m_current + 1)
                                              : QStringLiteral("正在识别名片…"));
        return;
    }
    if (!outcome->failure.isEmpty()) {
        showFailure(outcome->failure);
        return;
    }
    showScan(outcome->picture, outcome->fields);
    emit scanned();
}

void ScanCardDialog::showFailure(const QString& text)
{
    clearFields();
    ui->lbPicture->setText(QStringLiteral("这张图片上没有认出名片"));
    ui->lbScanStatus->setText(count() > 1 ? text + QStringLiteral("\n按“跳过”看下一张。") : text);
    emit failed(text);
}

void ScanCardDialog::clearFields()
{
    ui->lbPicture->clear();
    for (QLineEdit* e : findChildren<QLineEdit*>()) {
        e->clear();
        mark(e, 100);
    }
}

void ScanCardDialog::skipCurrent()
{
    const std::optional<ScanOutcome>& outcome = m_outcomes[std::size_t(m_current)];
    if (outcome && !outcome->failure.isEmpty())
        ++m_failed;
    else
        ++m_skipped;
    advance();
}

void ScanCardDialog::storedCurrent(const QString& note)
{
    if (m_current >= count())
        return;
    ++m_stored;
    m_notes.append(note);
    advance();
}

void ScanCardDialog::advance()
{
    // The picture decided on is not kept: a long stack holds only the pictures read ahead.
    m_outcomes[std::size_t(m_current)].reset();
    ++m_current;
    if (m_current >= count()) {
        showSummary();
        return;
    }
    requestMore();
    showCurrent();
}

QString ScanCardDialog::summary() const
{
    QString text = QStringLiteral("共 %1 张：存入名片夹 %2 张，跳过 %3 张，未能识别 %4 张")
                       .arg(count())
                       .arg(m_stored)
                       .arg(m_skipped)
                       .arg(m_failed);
    const int left = count() - m_current;
    if (left > 0)
        text += QStringLiteral("，还有 %1 张未看、未存入").arg(left);
    return text + QStringLiteral("。");
}

void ScanCardDialog::showSummary()
{
    clearFields();
    ui->lbScanCounter->setText(QStringLiteral("%1 张都已看过").arg(count()));
    QStringList lines{summary()};
    lines += m_notes;
    ui->lbScanStatus->setText(lines.join(u'\n'));
    ui->bnStoreCard->setEnabled(false);
    ui->bnEditCard->setEnabled(false);
    ui->bnSkipCard->setEnabled(false);
    ui->bnCancel->setText(QStringLiteral("关闭"));
    ui->bnCancel->setDefault(true);
}

void ScanCardDialog::done(int result)
{
    // A stack left before its end says what became of it.
    if (count() > 1 && m_current > 0 && m_current < count())
        Dialogs::instance().showNote(parentWidget(), summary());
    QDialog::done(result);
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
    for (int i = 0; i < ScanFieldCount; ++i)
        fields[std::size_t(i)].value = edit(ScanField(i))->text().trimmed();
    const QString family = ui->edScanFamilyName->text().trimmed();
    const QString given = ui->edScanGivenName->text().trimmed();
    fields[std::size_t(ScanField::Name)].value = family + given;
    TmsVCard card;
    FieldRules::FillCard(fields, card);
    card.Identification.Name.FamilyName = Gbk::fromUnicode(family);
    card.Identification.Name.GivenName = Gbk::fromUnicode(given);
    return card;
}

#include "scancarddialog.moc"
