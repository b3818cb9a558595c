#include "viewer/formmain.h"

#include "cardrecord/error.h"
#include "cardrecord/vcardexchange.h"

#include <QFile>
#include <QFileInfo>

#include "cardbox/cardlist.h"
#include "cardbox/cardstore.h"
#include "cardbox/vcardfilereader.h"
#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardfile/regftyp.h"
#include "cardrecord/gbk.h"
#include "uikit/dialogs.h"
#include "uikit/flattitlebar.h"
#include "uikit/qrwindow.h"
#include "uikit/webaddress.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>

namespace {

// Stands in both web fields until a card fills them. It has no host, so the open buttons do
// nothing with it.
const QString WebPrefill = QStringLiteral("http://");

// The fields of the panel: label, edit, the line they stand on and the edit's width (the label
// ends where the edit begins).
struct FieldPlace {
    // UTF-8 text, while the edit name below is plain ASCII and becomes the widget's object name.
    const char* label;
    const char* edit;
    // The top is measured inside FlatPanel1, not from the window's top edge.
    int editY, editWidth;
};

constexpr int EditX = 68;
constexpr int EditHeight = 18;

const FieldPlace Fields[] = {
    {"姓名：", "cardedFamilyName", 11, 132},
    {"尊称：", "cardedHonorname", 33, 132},
    {"电子邮件：", "cardedPersonEmail", 55, 132},
    {"移动电话：", "cardedMp", 77, 132},
    {"固定电话：", "cardedTelphone", 99, 132},
    {"家庭传真：", "cardedHomeFax", 121, 132},
    {"个人网站：", "cardedParnelWeb", 143, 99},
    {"公司名称：", "cardedCompany", 170, 132},
    {"公司地址：", "cardedCompanyAddress", 192, 132},
    {"所在部门：", "cardedDept", 213, 132},
    {"职务：", "cardedDuty", 235, 132},
    {"业务电话：", "cardedOperationPhone", 257, 132},
    {"业务传真：", "cardedOperationFax", 279, 132},
    {"电子邮件：", "cardedCompanyEmail", 300, 132},
    {"公司网站：", "cardedCompanyweb", 322, 101},
    {"家庭地址：", "cardedHomeAddress", 344, 132},
};
// The card's notes (personal, company, experience) under the fields, read-only.
constexpr int NotesY = 368;
constexpr int NotesHeight = 64;
// The strip of a .vcf's contacts and 加入名片夹 under the title.
constexpr int StripHeight = 26;
constexpr int BaseWidth = 212;
constexpr int BaseHeight = 375 + 22 + NotesHeight + 8 + StripHeight;

QFont SongFont(bool bold = false)
{
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    font.setBold(bold);
    return font;
}

// The object name lets style sheet rules such as QPushButton#btn1 reach the button. Without a
// focus policy a click leaves the keyboard focus where it was. The parent owns the button.
QPushButton* FlatButton(QWidget* parent, const char* name, const QString& caption, const QRect& place)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setGeometry(place);
    return button;
}

} // namespace

// Without a system frame, the title strip made in buildWindow carries the caption and the close
// button. No file is touched yet; that waits for FormShow.
TFormmain::TFormmain(const QStringList& arguments, const QString& programPath, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_arguments(arguments), m_programPath(programPath)
{
    buildWindow();
}

TFormmain::~TFormmain() = default;

void TFormmain::buildWindow()
{
    setObjectName(QStringLiteral("Formmain"));
    // No title of our own: the desktop names the window after the program.
    // Tall enough for the contact strip, the home address and the notes under the fields; it may
    // grow, not shrink.
    setMinimumSize(BaseWidth, BaseHeight);
    resize(BaseWidth, BaseHeight);
    move(434, 246);
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);
    // The viewer is plain where the main program is skinned: a black strip over button-face
    // fields. Set here, this wins over the application's skin.
    setStyleSheet(QStringLiteral("QWidget#Formmain, QFrame#FlatPanel1 { background: palette(button); }"
                                 "QPushButton#btn1 { color: white; background: transparent; border: none; }"
                                 "QLineEdit { background: palette(button); border: 1px solid palette(mid); }"));

    buildTitleBar();

    FlatPanel1 = new QFrame(this);
    FlatPanel1->setObjectName(QStringLiteral("FlatPanel1"));
    FlatPanel1->setGeometry(0, 25 + StripHeight, BaseWidth, 350 + 22 + NotesHeight + 8);
    FlatPanel1->setFont(SongFont());

    buildFields(face);
    edit("cardedParnelWeb")->setText(WebPrefill);
    edit("cardedCompanyweb")->setText(WebPrefill);
    buildNotes(face);

    btn2 = FlatButton(FlatPanel1, "btn2", QStringLiteral("打开"), QRect(169, 143, 31, 19));
    btn3 = FlatButton(FlatPanel1, "btn3", QStringLiteral("打开"), QRect(171, 321, 29, 19));
    connect(btn2, &QPushButton::clicked, this, &TFormmain::btn2Click);
    connect(btn3, &QPushButton::clicked, this, &TFormmain::btn3Click);
    buildContactStrip();
}

// Under the title strip: the contacts of a .vcf and 加入名片夹.
void TFormmain::buildContactStrip()
{
    cbContacts = new QComboBox(this);
    cbContacts->setObjectName(QStringLiteral("cbContacts"));
    cbContacts->setGeometry(4, 27, BaseWidth - 78, StripHeight - 4);
    cbContacts->setFont(SongFont());
    cbContacts->setEnabled(false);
    connect(cbContacts, qOverload<int>(&QComboBox::activated), this,
            [this](int index) { runGuarded(this, [this, index] { showContact(index); }); });
    btnAddToCardBox = new QPushButton(QStringLiteral("加入名片夹"), this);
    btnAddToCardBox->setObjectName(QStringLiteral("btnAddToCardBox"));
    btnAddToCardBox->setGeometry(BaseWidth - 72, 27, 68, StripHeight - 4);
    btnAddToCardBox->setFont(SongFont());
    btnAddToCardBox->setEnabled(false);
    connect(btnAddToCardBox, &QPushButton::clicked, this,
            [this] { runGuarded(this, [this] { btnAddToCardBoxClick(); }); });
}

void TFormmain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!FlatPanel1)
        return;
    // What the window grew by goes to the fields' width and the notes' height.
    const int dx = width() - BaseWidth;
    const int dy = height() - BaseHeight;
    FlatTitlebar1->setGeometry(0, 0, BaseWidth + dx, 25);
    btn1->move(188 + dx, 2);
    btnQr->move(136 + dx, 2);
    cbContacts->resize(BaseWidth - 78 + dx, cbContacts->height());
    btnAddToCardBox->move(BaseWidth - 72 + dx, 27);
    FlatPanel1->resize(BaseWidth + dx, 350 + 22 + NotesHeight + 8 + dy);
    for (const FieldPlace& field : Fields)
        edit(field.edit)->resize(field.editWidth + dx, EditHeight);
    notes->resize(132 + dx, NotesHeight + dy);
    btn2->move(169 + dx, 143);
    btn3->move(171 + dx, 321);
}

void TFormmain::buildTitleBar()
{
    FlatTitlebar1 = new FlatTitleBar(this);
    FlatTitlebar1->setObjectName(QStringLiteral("FlatTitlebar1"));
    FlatTitlebar1->setGeometry(0, 0, 212, 25);
    FlatTitlebar1->setCaption(QStringLiteral("Velmora"));
    FlatTitlebar1->setFont(SongFont());
    FlatTitlebar1->setStyleSheet(QStringLiteral("FlatTitleBar { background: black; }"));

    btn1 = FlatButton(FlatTitlebar1, "btn1", QStringLiteral("×"), QRect(188, 2, 21, 21));
    btn1->setFont(SongFont(true));
    connect(btn1, &QPushButton::clicked, this, &QWidget::close);
    btnQr = FlatButton(FlatTitlebar1, "btnQr", QStringLiteral("二维码"), QRect(136, 2, 48, 21));
    btnQr->setFont(SongFont());
    btnQr->setStyleSheet(QStringLiteral("QPushButton { color: white; background: transparent; border: none; }"));
    connect(btnQr, &QPushButton::clicked, this, [this] { ShowQrWindow(msVCard1, this); });
}

// The label stands on its field's line: same top, same height, text centred on it, ending where
// the field begins.
void TFormmain::buildFields(const QPalette& face)
{
    for (const FieldPlace& field : Fields) {
        auto* label = new QLabel(QString::fromUtf8(field.label), FlatPanel1);
        label->setGeometry(0, field.editY, EditX - 2, EditHeight);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* line = new QLineEdit(FlatPanel1);
        line->setObjectName(QLatin1String(field.edit));
        line->setGeometry(EditX, field.editY, field.editWidth, EditHeight);
        line->setFrame(false);
        QPalette flat = line->palette();
        flat.setColor(QPalette::Base, face.color(QPalette::Button));
        line->setPalette(flat);
        line->setText(QLatin1String(field.edit));
    }
}

// Needs FlatPanel1 to exist. The box starts at y = 368 and ends at 432, which leaves 12 of the
// panel's 444 pixels below it.
void TFormmain::buildNotes(const QPalette& face)
{
    auto* notesLabel = new QLabel(QStringLiteral("备注："), FlatPanel1);
    notesLabel->setGeometry(0, NotesY, EditX - 2, EditHeight);
    notesLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    notes = new QPlainTextEdit(FlatPanel1);
    notes->setObjectName(QStringLiteral("moNotes"));
    notes->setGeometry(EditX, NotesY, 132, NotesHeight);
    notes->setReadOnly(true);
    notes->setFrameShape(QFrame::NoFrame);
    notes->setPalette(face);
}

// Gives null for a name that no field has, and the callers use the result unchecked. Names passed
// in, including the viewer names in the card field registry, must therefore stand in the Fields
// table.
QLineEdit* TFormmain::edit(const char* name) const
{
    return FlatPanel1->findChild<QLineEdit*>(QLatin1String(name));
}

QString TFormmain::workingFilePath() const
{
    return m_workingFile.currentPath();
}

void TFormmain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events come again when a hidden window is shown again; the flag keeps the start from
    // running twice and reloading the card.
    if (!m_shown) {
        m_shown = true;
        // After the window is on screen, so that an error box has a window to stand over.
        QTimer::singleShot(0, this, &TFormmain::FormShow);
    }
}

// Each risky step has its own guard, so an error in one does not stop the next, and started() is
// emitted after both. With no argument the fields stay empty apart from the web prefill. Arguments
// after the first are ignored.
void TFormmain::FormShow()
{
    // A failed registration is shown, and the card is shown all the same: nothing else depends
    // on it.
    runGuarded(this, [this] {
        RegisterFileType(QStringLiteral(".obn"), QStringLiteral("Velmora-Doc"), QStringLiteral("Velmora"),
                         m_programPath + QLatin1String(",0"), m_programPath);
    });
    for (QLineEdit* line : FlatPanel1->findChildren<QLineEdit*>()) {
        line->clear();
    }
    edit("cardedParnelWeb")->setText(WebPrefill);
    edit("cardedCompanyweb")->setText(WebPrefill);
    if (!m_arguments.isEmpty()) {
        runGuarded(this, [this] { showCardFile(m_arguments.first()); });
    }
    emit started();
}

void TFormmain::showCardFile(const QString& path)
{
    QByteArrayList text;
    if (path.endsWith(QStringLiteral(".vcf"), Qt::CaseInsensitive)) {
        // A standard vCard: every contact listed, the first shown.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw VelmoraError::cannotOpen(QFileInfo(path).absoluteFilePath(), file.errorString());
        m_contacts = VCard::ReadContacts(file.readAll());
        m_vcardPath = path;
        cbContacts->clear();
        for (qsizetype i = 0; i < m_contacts.size(); ++i) {
            QString name = Gbk::toUnicode(m_contacts[i].card.Identification.FormattedName).trimmed();
            if (name.isEmpty())
                name = Gbk::toUnicode(m_contacts[i].card.BusinessInfo.Company.Name).trimmed();
            cbContacts->addItem(QStringLiteral("%1/%2 %3").arg(i + 1).arg(m_contacts.size()).arg(name));
        }
        cbContacts->setEnabled(m_contacts.size() > 1);
        btnAddToCardBox->setEnabled(true);
        m_contacts.first().card.SaveToStrings(text);
    } else {
        const QByteArrayList lines = ReadLinesFromFile(path);
        RequireCardFileLines(lines, path);
        // A damaged file is said and nothing of it shown: half a card reads as a whole one.
        text = DecodeCardFileLines(lines, path);
        if (!text.isEmpty())
            text.removeFirst(); // the working file holds the card text after the marker
    }
    const QString working = m_workingFile.path();
    WriteLinesToFile(working, text);
    msVCard1.LoadFromFile(working);
    CardToView();
}

void TFormmain::showContact(int index)
{
    if (index < 0 || index >= m_contacts.size())
        return;
    QByteArrayList text;
    m_contacts[index].card.SaveToStrings(text);
    WriteLinesToFile(m_workingFile.path(), text);
    msVCard1.LoadFromFile(m_workingFile.path());
    CardToView();
}

// Every contact of the shown .vcf into 名片夹, with what the cards have no field for kept beside
// them, through the collection's one writer.
void TFormmain::btnAddToCardBoxClick()
{
    if (m_vcardPath.isEmpty())
        return;
    CardStore store(CardList::CardDirectory());
    int added = 0;
    int there = 0;
    QStringList failures;
    ImportVCardFile(store, m_vcardPath, [&](std::vector<CardStore::Outcome>&& outcomes, std::vector<CollectionRow>&&) {
        for (const CardStore::Outcome& outcome : outcomes) {
            if (!outcome.stored)
                failures << outcome.failure;
            else if (outcome.stored->result == CardList::StoreResult::New ||
                     outcome.stored->result == CardList::StoreResult::Updated)
                ++added;
            else
                ++there;
        }
    });
    if (!failures.isEmpty())
        throw VelmoraError(failures.join(u'\n'));
    Dialogs::instance().showNote(this, QStringLiteral("已加入名片夹：%1 张，%2 张已在名片夹中").arg(added).arg(there));
}

// Overwrites the fields from msVCard1, turning its GBK bytes into Unicode. Registry entries that
// name a viewer field are shown straight from the card; the two addresses are composed from their
// parts and so are set separately.
void TFormmain::CardToView()
{
    const auto show = [this](const char* name, const QByteArray& value) {
        QLineEdit* line = edit(name);
        line->setText(Gbk::toUnicode(value));
        line->setCursorPosition(0); // a long value shows its beginning
    };
    for (const CardFieldSpec& field : CardFieldRegistry())
        if (field.viewer)
            show(field.viewer, *field.text(msVCard1));
    show("cardedCompanyAddress", ComposedAddress(msVCard1.DeliveryInfo.Address2));
    show("cardedHomeAddress", ComposedAddress(msVCard1.DeliveryInfo.Address1));
    // Each note with its line breaks, one after another.
    QStringList text;
    for (const CardFieldSpec& field : CardFieldRegistry()) {
        // Entries without a line list are not notes, and an empty note is left out so that no bare
        // heading appears. Two notes with lines a, b and c give "label：", a, b, a blank line,
        // "label：", c.
        if (!field.lines || field.lines(msVCard1)->isEmpty())
            continue;
        QStringList lines;
        for (const QByteArray& line : *field.lines(msVCard1))
            lines << Gbk::toUnicode(line);
        text << QString::fromUtf8(field.label) + QStringLiteral("：\n") + lines.join(QLatin1Char('\n'));
    }
    notes->setPlainText(text.join(QStringLiteral("\n\n")));
}

// Drops the working file when the window closes rather than when the object is destroyed. The card
// in msVCard1 stays loaded.
void TFormmain::closeEvent(QCloseEvent* event)
{
    m_workingFile.remove();
    QWidget::closeEvent(event);
}

// Takes the text as it stands in the field, including anything typed over the card's value.
void TFormmain::btn2Click()
{
    openWebAddress(edit("cardedParnelWeb")->text());
}

void TFormmain::btn3Click()
{
    openWebAddress(edit("cardedCompanyweb")->text());
}
