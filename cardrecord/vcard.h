#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QStringView>
#include <array>
#include <bitset>
#include <vector>

class QIODevice;

// The business card in memory: a small tree rooted in TmsVCard. Every part is held by value, so a
// property always yields its own object, and copying a part (operator= or Assign) is a deep copy.
// All strings are GBK bytes, kept byte for byte.

enum TmsAddressType { msaDomestic, msaInternational, msaPostal, msaParcel, msaHome, msaWork };
enum TmsPhoneType {
    mstPreferred,
    mstWork,
    mstHome,
    mstVoice,
    mstFax,
    mstMessaging,
    mstCellular,
    mstPager,
    mstBBS,
    mstModem,
    mstCar,
    mstISDN,
    mstVideo
};
enum TmsEmailType {
    mseDefault,
    mseAOL,
    mseAppleLink,
    mseATTMail,
    mseCompuserve,
    mseeWorld,
    mseInternet,
    mseIBM,
    mseMCI,
    msePowerShare,
    mseProdigy,
    mseTelex,
    mseX400,
    mseHome,
    mseCompany
};

constexpr int AddressTypeCount = msaWork + 1;
constexpr int PhoneTypeCount = mstVideo + 1;
constexpr int EmailTypeCount = mseCompany + 1;

// Attribute sets: one bit per member in declaration order.
using TmsAddressAttributes = std::bitset<AddressTypeCount>;
using TmsPhoneAttributes = std::bitset<PhoneTypeCount>;

// The parameter words that stand for the members in card text.
extern const std::array<const char*, AddressTypeCount> AddressTypeWords;
extern const std::array<const char*, PhoneTypeCount> PhoneTypeWords;
extern const std::array<const char*, EmailTypeCount> EmailTypeWords;

// Common base of every part and record: a virtual deep copy that checks the source's class and
// fails with "Cannot assign a %s to a %s".
class TmsPersistent {
public:
    virtual ~TmsPersistent() = default;
    virtual const char* ClassName() const = 0;
    virtual void Assign(const TmsPersistent* source) = 0;
    virtual void Clear() = 0;
    // Appends the card text lines of this object (the writer).
    virtual void SaveToStrings(QByteArrayList& lines) const = 0;
    // Clears the object and fills it from the line list, consuming the lines it reads (the reader).
    virtual void LoadFromStrings(QByteArrayList& lines) = 0;

protected:
    TmsPersistent() = default;
    TmsPersistent(const TmsPersistent&) = default;
    TmsPersistent& operator=(const TmsPersistent&) = default;
};

#define VELMORA_PERSISTENT(Class)                                                                                      \
public:                                                                                                                \
    const char* ClassName() const override                                                                             \
    {                                                                                                                  \
        return #Class;                                                                                                 \
    }                                                                                                                  \
    void Assign(const TmsPersistent* source) override;                                                                 \
    void Clear() override;                                                                                             \
    void SaveToStrings(QByteArrayList& lines) const override;                                                          \
    void LoadFromStrings(QByteArrayList& lines) override;                                                              \
    bool operator==(const Class& other) const;                                                                         \
    bool operator!=(const Class& other) const                                                                          \
    {                                                                                                                  \
        return !(*this == other);                                                                                      \
    }

class TmsNameRec : public TmsPersistent {
    VELMORA_PERSISTENT(TmsNameRec)
    QByteArray FamilyName;
    QByteArray GivenName;
    QByteArray AdditionalNames; // the editor keeps the honorific here
    QByteArray Prefix;
    QByteArray Suffix;
};

class TmsIdentification : public TmsPersistent {
    VELMORA_PERSISTENT(TmsIdentification)
    TmsNameRec Name;
    QByteArray FormattedName;
    QByteArrayList PersonComment;
};

class TmsAddressRec : public TmsPersistent {
    VELMORA_PERSISTENT(TmsAddressRec)
    TmsAddressAttributes Attributes;
    QByteArray POAddress;
    QByteArray ExtendedAddress;
    QByteArray Street;
    QByteArray Locality;
    QByteArray Region;
    QByteArray PostalCode;
    QByteArray Country;
    void ReadAttributes(const QByteArrayList& params);
};

class TmsDeliveryInfo : public TmsPersistent {
    VELMORA_PERSISTENT(TmsDeliveryInfo)
    TmsAddressRec Address1; // home
    TmsAddressRec Address2; // company
};

class TmsPhoneRec : public TmsPersistent {
    VELMORA_PERSISTENT(TmsPhoneRec)
    TmsPhoneAttributes Attributes;
    QByteArray Number;
    void ReadAttributes(const QByteArrayList& params);
};

class TmsEmailRec : public TmsPersistent {
    VELMORA_PERSISTENT(TmsEmailRec)
    TmsEmailType EmailType = mseDefault;
    QByteArray Address;
    void ReadEmailType(const QByteArrayList& params);
};

class TmsTelecomInfo : public TmsPersistent {
    VELMORA_PERSISTENT(TmsTelecomInfo)
    TmsPhoneRec Phone1; // mobile
    TmsPhoneRec Phone2; // home telephone
    TmsPhoneRec Phone3; // home fax
    TmsPhoneRec Phone4; // business telephone
    TmsPhoneRec Phone5; // business fax
    TmsEmailRec Email1; // personal
    TmsEmailRec Email2; // company
};

class TmsCompanyRec : public TmsPersistent {
    VELMORA_PERSISTENT(TmsCompanyRec)
    QByteArray Name;
    QByteArray AUnit;
};

class TmsBusinessInfo : public TmsPersistent {
    VELMORA_PERSISTENT(TmsBusinessInfo)
    QByteArray Title;
    QByteArray Role;
    TmsCompanyRec Company;
    QByteArrayList CompanyComment;
};

class TmsExplanatoryInfo : public TmsPersistent {
    VELMORA_PERSISTENT(TmsExplanatoryInfo)
    QByteArrayList Comment; // the editor keeps the experience text here
    QByteArray URL1;
    QByteArray URL2;
};

class TmsVCard : public TmsPersistent {
    VELMORA_PERSISTENT(TmsVCard)
    TmsIdentification Identification;
    TmsDeliveryInfo DeliveryInfo;
    TmsTelecomInfo TelecomInfo;
    TmsBusinessInfo BusinessInfo;
    TmsExplanatoryInfo ExplanatoryInfo;

    // Card text: the marker line, BEGIN, VERSION, the parts' lines, END; each line ends with CR LF.
    void SaveToStream(QIODevice& stream) const;
    // Writes the whole file or nothing; fails with "Cannot create file ...".
    void SaveToFile(const QString& path) const;
    void LoadFromStream(QIODevice& stream);
    // Fails with "Cannot open file ..." and leaves the card as it was.
    void LoadFromFile(const QString& path);
};

#undef VELMORA_PERSISTENT

// An address on one line, as the summary page and the viewer show the company address: country,
// region, locality and address run together.
QByteArray ComposedAddress(const TmsAddressRec& address);

// The card's text fields, each once: its key (the record path, as `velmora show` prints it), its
// Chinese label, the controls that show it (the editor's detail page and summary page, the
// viewer) and the vCard property it travels in. The editor mapping, the viewer, the command line,
// the vCard mapping and the collection take their fields from here; a new field is added here,
// in the record and in the .ui files.
struct CardFieldSpec {
    const char* key;
    const char* label;
    const char* detail = nullptr;                  // the editor's control on pages 1 to 4
    const char* summary = nullptr;                 // the editor's control on page 0; its text wins over the detail's
    const char* viewer = nullptr;                  // the viewer's control
    QByteArray* (*text)(TmsVCard&) = nullptr;      // a text field
    QByteArrayList* (*lines)(TmsVCard&) = nullptr; // a note, a line each
    const char* vcard = nullptr;                   // the vCard property of a plain or ORG value
    int component = 0;                             // its place in a structured value
    bool web = false;                              // a web address ("http://" alone is none)
};
const std::vector<CardFieldSpec>& CardFieldRegistry();
// The field of that key; nullptr when there is none.
const CardFieldSpec* FindCardField(QStringView key);

// What a new card's web fields hold before anything is typed: not a web address.
inline constexpr char WebPlaceholder[] = "http://";
// A web address worth keeping: something besides blanks and the untouched placeholder.
bool IsWebAddress(const QByteArray& url);

// The kinds of the editor's slots, as the card text carries them: the phones mobile (CELL), home
// (HOME;VOICE), home fax (HOME;FAX), business (WORK;VOICE) and business fax (WORK;FAX); the
// addresses HOME and WORK; the company e-mail "Company".
TmsPhoneAttributes PhoneSlotKind(int slot); // slot 0..4 for Phone1..Phone5
void SetEditorKinds(TmsVCard& card);

// The parameter of a note whose text holds ';': then a ';' or '\' of the text is written "\;" or
// "\\", and only a bare ';' (or a continuation line) begins a new line of the note.
inline constexpr char NoteEscapedWord[] = "ESCAPED";

// The first line of every card text, card file and card message.
inline constexpr char CardMarker[] = "QuorinVelmora";
