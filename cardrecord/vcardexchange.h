#pragma once

#include "cardrecord/vcard.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// Standard vCards (RFC 2426 3.0, RFC 6350 4.0 and the older 2.1 that phones and Outlook write)
// to and from the card record, so that a card reaches people who do not use Velmora. The fields
// the editor shows map both ways (docs/vcard.md). What the card has no field for (PHOTO, BDAY, a
// second mobile, X-...) stays in the contact's source, from which Write gives it back.
namespace VCard {

enum class Version { V21, V30, V40 };
enum class Charset { Utf8, Gb18030 };

struct WriteOptions {
    Version version = Version::V30;
    Charset charset = Charset::Utf8;
    // No folding and only what the card holds: as compact as the standard allows (QR codes).
    bool compact = false;
    // Leaves the notes out (a QR code that would not hold them).
    bool withNotes = true;
    // UID: the card's own when it came with one; else one derived from what identifies the card
    // (DerivedUid). Compact vCards carry neither UID nor REV nor PRODID.
    QString uid;
    // REV: when the card was last changed (a card file's time); none when not valid (a source's REV
    // is kept then).
    QDateTime revision;
    // The vCard the card came from (Contact::source): every property of it that the card has no
    // field for is written back as it came (group, parameters, value); a card field whose value is
    // still what the source gave is written in the source's form; a field changed here is written
    // from the card with the source property's group and parameters (so its label stays), one
    // emptied here is left out; a field the source had no property for is written as without a
    // source. The UID is the source's unless uid is set; PRODID is ours. Ignored when compact.
    QByteArray source;
};

// One contact of a vCard file: the card's fields, and the contact's own vCard as it came (BEGIN to
// END, its logical lines unfolded, each ending in CR LF), from which everything the card has no
// field for is written back.
struct Contact {
    TmsVCard card;
    QByteArray source;
    Version version = Version::V30;
};

// A UID for the card, the same every time for the same person: a name-based UUID (RFC 4122 §4.3,
// SHA-1) of the names, the company, the e-mail addresses and the phone numbers, as "urn:uuid:...".
// Two cards share it only when all of these are equal.
QString DerivedUid(const TmsVCard& card);

// The PRODID of every vCard Velmora writes.
QString ProductId();

// The card as one vCard (the source's properties first, when there is one): only the fields that
// hold something, lines ending in CR LF and folded at 75 octets on character boundaries (unless
// compact). UTF-8, or GB18030 for old Chinese address books (each property that needs it says
// CHARSET=GB18030; 4.0 is UTF-8 only and never says CHARSET). 2.1 writes text that is not ASCII,
// or holds a line break, in quoted-printable with its CHARSET. Every phone says the kind of its
// slot, every address HOME or WORK; a 4.0 phone is a tel: URI when its number makes one (RFC 3966:
// digits and visual separators, no blanks). The three notes go in one NOTE under their labels;
// the person's note alone goes without one.
QByteArray Write(const TmsVCard& card, const WriteOptions& options = {});

// Every contact of the bytes (a file may hold several), read leniently: folded lines (also inside a
// multi-byte character), escapes, group prefixes, TYPE in all its forms, VALUE=uri with tel:,
// CHARSET= (UTF-8, GB2312, GBK, GB18030, Big5), QUOTED-PRINTABLE with soft line breaks, a UTF-8
// BOM. Fails with a VelmoraError naming the line ("vCard 第 N 行…") for what is not a vCard;
// nothing is returned then.
//
// Each TEL, EMAIL, URL and ADR goes to the slot its kind names while that is free (a TEL of no
// kind to the first free one, a second e-mail, web or postal address to the other one); what finds
// no free slot stays in the source only: a second mobile, another home number, MAIN, a third
// e-mail. N gives every part its field: family, given; with middle names or a suffix the middle
// names in AdditionalNames, Prefix and Suffix; a prefix alone is the honorific (AdditionalNames),
// as Velmora writes it. The first NOTE gives the three notes (by their labels), a second stays.
QList<Contact> ReadContacts(const QByteArray& bytes);
// The cards of ReadContacts().
QList<TmsVCard> Read(const QByteArray& bytes);

// The source's VERSION (3.0 when none); its UID, empty when none. Fail as ReadContacts does.
Version VersionOf(const QByteArray& source);
QString UidOf(const QByteArray& source);
// The names of the properties of the source that no card field holds ("PHOTO", "BDAY", "TEL" ...),
// each once, in their order; besides those Velmora writes itself (VERSION, PRODID, REV, UID).
QStringList KeptPropertyNames(const QByteArray& source);

// A property of the source that the card has no field for, as a person reads it: its name ("BDAY",
// "X-SOCIALPROFILE"), the label its group gives it (item1.X-ABLabel), its types, its value as text
// (a structured value's parts joined by blanks), and for a binary value (PHOTO, LOGO) its bytes.
struct KeptProperty {
    QString name;
    QString label;
    QStringList types;
    QString value;
    QByteArray data;
    QString service; // an IMPP's X-SERVICE-TYPE ("WeChat", "QQ"), or its URI scheme
};
QList<KeptProperty> KeptProperties(const QByteArray& source);
// The same properties as they came (logical lines, with their groups' labels), a group's name
// given groupSuffix so that lines joined into another contact's vCard keep their own labels.
QByteArrayList KeptLines(const QByteArray& source, const QByteArray& groupSuffix = {});
// The source with these property lines added before its END (an empty source: a vCard 3.0 of them).
QByteArray WithLines(const QByteArray& source, const QByteArrayList& lines);

// The source with the n-th of KeptProperties() given a new text value (its name, group and
// parameters kept), or taken out when value is empty; a binary property is only taken out.
QByteArray WithKeptValue(const QByteArray& source, int n, const QString& value);
// The source with a property added (an empty source: a vCard 3.0 of it).
QByteArray WithAddedProperty(const QByteArray& source, const QByteArray& name, const QString& value);

// The groups of the contact (CATEGORIES, every value of every such property), each once.
QStringList CategoriesOf(const QByteArray& source);
// The source with its CATEGORIES replaced by these (none: left out); an empty source becomes a
// vCard 3.0 holding only them, so that a card that came without one can join groups.
QByteArray WithCategories(const QByteArray& source, const QStringList& categories);

// Whether the bytes look like a vCard (start with BEGIN:VCARD after blanks and a BOM).
bool LooksLikeVCard(const QByteArray& bytes);

// The labels that keep the three notes apart in NOTE, so that an import splits them back.
inline const QString PersonNoteLabel = QStringLiteral("个人备注：");
inline const QString CompanyNoteLabel = QStringLiteral("公司简介：");
inline const QString ExperienceLabel = QStringLiteral("阅历：");

} // namespace VCard
