#include "cardbox/duplicates.h"

#include "cardbox/collection.h"
#include "cardbox/pinyin.h"
#include "cardfile/cardform.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cardrecord/vcardexchange.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <map>
#include <numeric>

namespace Duplicates {
namespace {

// A number's digits as dialled at home: "+86 138 0000 0001", "0086 13800000001" and "13800000001"
// are one number (China's country code, where cards are exchanged most).
QString phoneDigits(const QString& number)
{
    QString digits;
    bool international = false;
    for (const QChar c : number) {
        if (c >= u'0' && c <= u'9')
            digits += c;
        else if (c == u'+' && digits.isEmpty())
            international = true;
    }
    if (digits.startsWith(QStringLiteral("00"))) {
        digits.remove(0, 2);
        international = true;
    }
    if (international && digits.startsWith(QStringLiteral("86")))
        digits.remove(0, 2);
    else if (international)
        digits.prepend(u'+');
    // A number is a way to reach someone when it is one: not an extension alone.
    return digits.size() >= 5 ? digits : QString();
}

// The key a name is grouped by: its reading without blanks, so that 张伟, "张 伟" and "Zhang Wei"
// meet; a name without any letter or Han character gives none.
QString nameKey(const QString& name)
{
    QString key = Pinyin::OfName(name);
    key.remove(u' ');
    return key;
}

// Rows joined when they share a way to reach the person (union-find over the group).
std::vector<std::vector<int>> joinByContacts(const std::vector<int>& rows, const std::vector<QStringList>& contacts)
{
    std::vector<size_t> parent(rows.size());
    std::iota(parent.begin(), parent.end(), 0);
    const auto root = [&parent](size_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    QHash<QString, size_t> seen;
    for (size_t i = 0; i < rows.size(); ++i)
        for (const QString& contact : contacts[i]) {
            if (const auto it = seen.constFind(contact); it != seen.constEnd())
                parent[root(i)] = root(*it);
            else
                seen.insert(contact, i);
        }
    std::map<size_t, std::vector<int>> groups;
    for (size_t i = 0; i < rows.size(); ++i)
        groups[root(i)].push_back(rows[i]);
    std::vector<std::vector<int>> found;
    for (auto& [ignored, group] : groups)
        if (group.size() > 1) {
            std::sort(group.begin(), group.end());
            found.push_back(std::move(group));
        }
    return found;
}

} // namespace

QStringList ContactsOf(const TmsVCard& card, const QByteArray& keptVCard)
{
    QStringList contacts;
    const TmsTelecomInfo& t = card.TelecomInfo;
    for (const TmsPhoneRec* phone : {&t.Phone1, &t.Phone2, &t.Phone3, &t.Phone4, &t.Phone5})
        if (const QString digits = phoneDigits(Gbk::toUnicode(phone->Number)); !digits.isEmpty())
            contacts << digits;
    for (const TmsEmailRec* email : {&t.Email1, &t.Email2})
        if (const QString address = Gbk::toUnicode(email->Address).trimmed().toLower(); !address.isEmpty())
            contacts << address;
    for (const VCard::KeptProperty& p : VCard::KeptProperties(keptVCard)) {
        if (p.name == u"TEL")
            if (const QString digits = phoneDigits(p.value); !digits.isEmpty())
                contacts << digits;
        if (p.name == u"EMAIL" && !p.value.trimmed().isEmpty())
            contacts << p.value.trimmed().toLower();
    }
    contacts.removeDuplicates();
    return contacts;
}

std::vector<std::vector<int>> Find(CardCollection& collection)
{
    QHash<QString, std::vector<int>> byName;
    for (int row = 0; row < collection.count(); ++row) {
        const CollectionRow& entry = collection.rows()[size_t(row)];
        if (!entry.readable())
            continue;
        if (const QString key = nameKey(entry.name()); !key.isEmpty())
            byName[key].push_back(row);
    }
    std::vector<std::vector<int>> found;
    for (const std::vector<int>& rows : std::as_const(byName)) {
        if (rows.size() < 2)
            continue;
        // Only namesakes are read: the few cards that may be one person's.
        std::vector<QStringList> contacts;
        for (const int row : rows) {
            const QString file = collection.rows()[size_t(row)].file;
            try {
                contacts.push_back(
                    ContactsOf(ReadCardFile(collection.pathOf(row)), collection.store().kept(file).vcard));
            } catch (const VelmoraError&) {
                contacts.push_back({}); // unreadable now: nobody's duplicate
            }
        }
        for (std::vector<int>& group : joinByContacts(rows, contacts))
            found.push_back(std::move(group));
    }
    std::sort(found.begin(), found.end());
    return found;
}

TmsVCard MergeCards(const TmsVCard& first, const TmsVCard& second, QByteArrayList& extra)
{
    TmsVCard merged = first;
    TmsVCard other = second; // the registry's accessors take a card to change
    for (const CardFieldSpec& field : CardFieldRegistry()) {
        if (field.text) {
            QByteArray& mine = *field.text(merged);
            if (field.web ? !IsWebAddress(mine) : mine.trimmed().isEmpty())
                mine = *field.text(other);
        } else if (field.lines && field.lines(merged)->isEmpty()) {
            *field.lines(merged) = *field.lines(other);
        }
    }
    // What the second holds beyond that, in its own vCard lines: another phone, another address.
    VCard::WriteOptions compact;
    compact.compact = true;
    // A property is there already when one of the same name has the same value, whatever its types.
    const auto nameAndValue = [](const QByteArray& line) {
        const qsizetype colon = line.indexOf(':');
        return std::make_pair(line.left(colon).split(';').first().toUpper(), line.mid(colon + 1));
    };
    QSet<QByteArray> have;
    for (const QByteArray& line : VCard::Write(merged, compact).split('\n')) {
        const auto [name, value] = nameAndValue(line.trimmed());
        have.insert(name + '\n' + value);
    }
    for (QByteArray line : VCard::Write(second, compact).split('\n')) {
        line = line.trimmed();
        const auto [name, value] = nameAndValue(line);
        if (line.isEmpty() || name == "BEGIN" || name == "END" || name == "VERSION" || name == "N" || name == "FN")
            continue;
        if (!have.contains(name + '\n' + value))
            extra << line;
    }
    return merged;
}

} // namespace Duplicates
