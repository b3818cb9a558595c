#include "app/keptfieldsdialog.h"

#include "cardrecord/vcardexchange.h"
#include "uikit/dialogs.h"

#include <QHeaderView>
#include <QPushButton>

#include <algorithm>
#include <array>

#include "ui_keptfieldsdialog.h"

namespace {

// What can be added, as people call it.
const std::array<std::pair<const char*, const char*>, 8> Addable{{
    {"BDAY", "生日"},
    {"NICKNAME", "昵称"},
    {"X-WECHAT", "微信"},
    {"X-QQ", "QQ"},
    {"TEL", "电话"},
    {"EMAIL", "电子邮件"},
    {"URL", "网址"},
    {"NOTE", "备注"},
}};

constexpr int KeptRole = Qt::UserRole;      // the row's place among the kept properties; -1: added
constexpr int NameRole = Qt::UserRole + 1;  // an added row's property name
constexpr int FirstRole = Qt::UserRole + 2; // the value as the row began

QString wordOf(const QString& name)
{
    for (const auto& [property, word] : Addable)
        if (name == QLatin1String(property))
            return QString::fromUtf8(word);
    return name;
}

} // namespace

KeptFieldsDialog::KeptFieldsDialog(const QByteArray& keptVCard, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::KeptFieldsDialog>()), m_source(keptVCard)
{
    ui->setupUi(this);
    const QList<VCard::KeptProperty> kept = VCard::KeptProperties(keptVCard);
    for (qsizetype n = 0; n < kept.size(); ++n) {
        if (!kept[n].data.isEmpty())
            continue; // a photo is kept as it is
        const int row = ui->twKept->rowCount();
        ui->twKept->insertRow(row);
        QString label = wordOf(kept[n].name);
        if (!kept[n].label.isEmpty())
            label += QStringLiteral("（%1）").arg(kept[n].label);
        auto* name = new QTableWidgetItem(label);
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        name->setData(KeptRole, int(n));
        ui->twKept->setItem(row, 0, name);
        auto* value = new QTableWidgetItem(kept[n].value);
        value->setData(FirstRole, kept[n].value);
        ui->twKept->setItem(row, 1, value);
    }
    ui->twKept->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    for (const auto& [property, word] : Addable)
        ui->cbAddKept->addItem(QString::fromUtf8(word), QString::fromLatin1(property));
    connect(ui->bnAddKept, &QPushButton::clicked, this, &KeptFieldsDialog::bnAddKeptClick);
    connect(ui->buttons, &QDialogButtonBox::accepted, this, [this] {
        runGuarded(this, [this] {
            (void)result(); // a vCard that cannot be written says so here, and the dialog stays
            accept();
        });
    });
    connect(ui->buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

KeptFieldsDialog::~KeptFieldsDialog() = default;

void KeptFieldsDialog::bnAddKeptClick()
{
    const int row = ui->twKept->rowCount();
    ui->twKept->insertRow(row);
    auto* name = new QTableWidgetItem(ui->cbAddKept->currentText());
    name->setFlags(name->flags() & ~Qt::ItemIsEditable);
    name->setData(KeptRole, -1);
    name->setData(NameRole, ui->cbAddKept->currentData());
    ui->twKept->setItem(row, 0, name);
    ui->twKept->setItem(row, 1, new QTableWidgetItem());
    ui->twKept->setCurrentCell(row, 1);
    ui->twKept->editItem(ui->twKept->item(row, 1));
}

QByteArray KeptFieldsDialog::result() const
{
    // Changes from the last kept property back to the first: taking one out leaves the places of
    // those before it as they were.
    std::vector<std::pair<int, QString>> changed;
    QList<std::pair<QByteArray, QString>> added;
    for (int row = 0; row < ui->twKept->rowCount(); ++row) {
        const QTableWidgetItem* name = ui->twKept->item(row, 0);
        const QString value = ui->twKept->item(row, 1) ? ui->twKept->item(row, 1)->text().trimmed() : QString();
        const int n = name->data(KeptRole).toInt();
        if (n < 0) {
            if (!value.isEmpty())
                added.append({name->data(NameRole).toString().toLatin1(), value});
        } else if (value != ui->twKept->item(row, 1)->data(FirstRole).toString()) {
            changed.emplace_back(n, value);
        }
    }
    std::sort(changed.begin(), changed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QByteArray vcard = m_source;
    for (const auto& [n, value] : changed)
        vcard = VCard::WithKeptValue(vcard, n, value);
    for (const auto& [name, value] : added)
        vcard = VCard::WithAddedProperty(vcard, name, value);
    return vcard;
}
