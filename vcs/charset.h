// Character sets of the data sets this client receives and sends. Inside the program every
// text is UTF-8; on the wire a data set says what it holds in Specific Character Set
// (0008,0005), PS3.3 C.12.1.1.2, and PS3.5 6.1 says how ISO 2022 escape sequences switch
// between the sets it names.
#ifndef TARVO_VCS_CHARSET_H
#define TARVO_VCS_CHARSET_H

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace wlscu_detail {

/// Where the character set returns to the one active at the start of a value: a person
/// name at '^', '=' and '\', the other multi-valued strings at '\', every text at CR, LF,
/// TAB and FF (PS3.5 6.1.2.5.3).
enum class TextKind { personName, multiValued, freeText };

/// How a value was read when its data set did not say how (no declaration, or one that is not
/// known here); "declared" when the declaration was followed.
enum class Reading { declared, utf8, latin1, iso2022 };

struct DecodedText
{
    std::string utf8;
    /// Some bytes could not be read; each shows as U+FFFD in utf8.
    bool badBytes = false;
    Reading reading = Reading::declared;
};

/// The reading of a Specific Character Set (0008,0005) as sent, e.g. "\ISO 2022 IR 87".
class CharacterSet
{
public:
    /// declared: the value of (0008,0005) with its values joined by '\'; present: false
    /// when the data set has no (0008,0005) at all.
    CharacterSet(const std::string &declared, bool present);

    /// The declaration as sent ("" when absent), for messages.
    const std::string &declared() const { return declared_; }
    /// True when value 1 names a set this client cannot read: values are then guessed.
    bool unknown() const { return unknown_; }

private:
    friend DecodedText decodeValue(const std::string &bytes, const CharacterSet &set, TextKind kind);
    std::string declared_;
    bool present_;
    bool unknown_ = false;
    // For UTF-8, GB18030 and GBK, which have no code extensions: the iconv name of the
    // whole value's encoding; "" for the ISO 2022 sets.
    std::string wholeValueEncoding_;
    // ISO 2022: the index into the table of designations of the G1 set active at the start
    // of each value, -1 when none (G0 always starts as ASCII).
    int initialG1_ = -1;
};

/// The UTF-8 text of one value (all of it, '\' delimiters included) sent under set.
DecodedText decodeValue(const std::string &bytes, const CharacterSet &set, TextKind kind);

/// The decoded text of every value of a received data set, read but not yet put in place. Each
/// value is read by the (0008,0005) that governs it: the data set's own, or that of the
/// sequence item it is in (PS3.3 C.12.1.1.2).
class AnswerDecoding
{
public:
    explicit AnswerDecoding(DcmItem &dataset);

    /// Puts the decoded values in place of the bytes. (0008,0005) stays as it was sent.
    void apply();

    /// True when element (of the decoded data set) could not be read exactly: some bytes were
    /// replaced with U+FFFD, or its character set is not known here and its text was guessed.
    bool undecoded(const DcmElement *element) const { return undecoded_.count(element) > 0; }

    /// "" when every value followed its declaration; otherwise what was done instead, e.g.
    /// "declares no character set (0008,0005): text read as UTF-8".
    std::string readingNote() const;
    /// One text per value whose bytes could not all be read, e.g. "(0010,0010) PatientName
    /// holds bytes that \"ISO_IR 192\" cannot encode: shown as U+FFFD".
    const std::vector<std::string> &badByteNotes() const { return badByteNotes_; }

private:
    void decodeItem(DcmItem &item, const CharacterSet &inherited);
    void decodeElements(DcmItem &item, const CharacterSet &set);
    void decodeElement(DcmElement &element, const CharacterSet &set);

    std::vector<std::pair<DcmElement *, std::string>> decoded_;
    std::set<const DcmElement *> undecoded_;
    std::vector<std::string> badByteNotes_;
    std::set<Reading> guesses_;
    // The declaration not known here under which a value was guessed, if any.
    std::string unknownDeclaration_;
};

/// Declares "ISO_IR 192" (UTF-8) in a data set about to be sent when any of its text values
/// holds a character outside ASCII and it declares no character set of its own; a data set
/// of ASCII text stays exactly as it is.
void declareUtf8WhereNeeded(DcmItem &dataset);

} // namespace wlscu_detail

#endif
