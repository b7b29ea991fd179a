#include "vcs/charset.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcstack.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <map>

namespace wlscu_detail {

namespace {

const unsigned char escape = 0x1b;
const char replacementCharacter[] = "\xEF\xBF\xBD";

enum class Slot { g0, g1 };

// The graphic sets that ISO 2022 escape sequences designate in DICOM text (PS3.3 Tables
// C.12-3 and C.12-4), each with the encoding the C library's iconv reads its bytes in. The
// two-byte sets convert as their EUC forms: G1 pairs (KS X 1001, GB 2312) as they are sent,
// G0 pairs of JIS X 0208 and JIS X 0212 with the high bits set, JIS X 0212 behind EUC-JP's
// 0x8F; the half-width katakana of JIS X 0201 go behind EUC-JP's 0x8E (glibc has no
// JIS X 0201 converter of its own).
struct Designation
{
    const char *sequence; // what follows ESC
    int registration;     // the ISO-IR number of the defined term
    Slot slot;
    bool twoBytes;
    const char *encoding; // nullptr: read as ASCII
    const char *prefix;   // put before each character's bytes for iconv
};

const Designation designations[] = {
    {"(B", 6, Slot::g0, false, nullptr, ""},
    // JIS X 0201 Romaji differs from ASCII only in two glyphs (yen sign, overline): read as ASCII.
    {"(J", 13, Slot::g0, false, nullptr, ""},
    {")I", 13, Slot::g1, false, "EUC-JP", "\x8e"},
    {"-A", 100, Slot::g1, false, "ISO-8859-1", ""},
    {"-B", 101, Slot::g1, false, "ISO-8859-2", ""},
    {"-C", 109, Slot::g1, false, "ISO-8859-3", ""},
    {"-D", 110, Slot::g1, false, "ISO-8859-4", ""},
    {"-L", 144, Slot::g1, false, "ISO-8859-5", ""},
    {"-G", 127, Slot::g1, false, "ISO-8859-6", ""},
    {"-F", 126, Slot::g1, false, "ISO-8859-7", ""},
    {"-H", 138, Slot::g1, false, "ISO-8859-8", ""},
    {"-M", 148, Slot::g1, false, "ISO-8859-9", ""},
    {"-b", 203, Slot::g1, false, "ISO-8859-15", ""},
    {"-T", 166, Slot::g1, false, "TIS-620", ""},
    {"$B", 87, Slot::g0, true, "EUC-JP", ""},
    // The 1978 edition of JIS X 0208, which some Japanese systems still announce.
    {"$@", 87, Slot::g0, true, "EUC-JP", ""},
    {"$(D", 159, Slot::g0, true, "EUC-JP", "\x8f"},
    {"$)C", 149, Slot::g1, true, "EUC-KR", ""},
    {"$)A", 58, Slot::g1, true, "EUC-CN", ""},
};
const int ascii = 0;
const int none = -1;

// The character sets without code extensions, whose values iconv reads whole.
const std::map<std::string, const char *> wholeValueEncodings = {
    {"ISO_IR 192", "UTF-8"}, {"GB18030", "GB18030"}, {"GBK", "GBK"}};

int g1SetOf(int registration)
{
    for (size_t i = 0; i < sizeof designations / sizeof designations[0]; ++i)
        if (designations[i].registration == registration && designations[i].slot == Slot::g1)
            return static_cast<int>(i);
    return none;
}

bool isKnownRegistration(int registration)
{
    for (const Designation &d : designations)
        if (d.registration == registration)
            return true;
    return false;
}

std::string trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "ISO_IR 100" and "ISO 2022 IR 100" both name ISO-IR 100; -1 for any other term.
int registrationOf(const std::string &term)
{
    for (const std::string prefix : {"ISO_IR ", "ISO 2022 IR "}) {
        if (term.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string number = term.substr(prefix.size());
        if (number.empty() || number.size() > 4 || number.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        return std::stoi(number);
    }
    return -1;
}

// iconv descriptors, opened once per thread and encoding: opening one costs more than
// converting a name with it.
class Converters
{
public:
    Converters() = default;
    Converters(const Converters &) = delete;
    Converters &operator=(const Converters &) = delete;
    ~Converters()
    {
        for (auto &open : open_)
            if (open.second != invalid())
                iconv_close(open.second);
    }

    iconv_t operator()(const char *encoding)
    {
        auto found = open_.find(encoding);
        if (found == open_.end())
            found = open_.emplace(encoding, iconv_open("UTF-8", encoding)).first;
        return found->second;
    }

    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }

private:
    std::map<std::string, iconv_t> open_;
};

thread_local Converters converters;

// How many bytes the UTF-8 sequence at the start of text takes: a lead byte and the
// continuation bytes it announces, up to the six of the first UTF-8; 1 for a byte that begins
// none. valid: the sequence is a character by RFC 3629 (shortest form, no surrogate, at most
// U+10FFFF).
size_t utf8SequenceLength(const unsigned char *text, size_t left, bool &valid)
{
    const unsigned char lead = text[0];
    valid = lead < 0x80;
    const size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : lead < 0xFC ? 5
                          : lead < 0xFE ? 6 : 1;
    if (length == 1 || left < length)
        return 1;
    uint32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80)
            return 1;
        code = code << 6 | (text[i] & 0x3F);
    }
    const uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = length <= 4 && code >= shortest[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    return length;
}

// glibc's iconv reads the 5- and 6-byte forms of the first UTF-8 and 4-byte forms past U+10FFFF
// and hands them on unchanged, where the window then shows nothing at all: UTF-8 is read here
// instead. Each sequence that is no character becomes one U+FFFD, as appendUtf8 says.
bool appendCheckedUtf8(const std::string &bytes, std::string &utf8)
{
    const auto *text = reinterpret_cast<const unsigned char *>(bytes.data());
    bool clean = true;
    for (size_t i = 0; i < bytes.size();) {
        bool valid = false;
        const size_t length = utf8SequenceLength(text + i, bytes.size() - i, valid);
        if (valid)
            utf8.append(bytes, i, length);
        else
            utf8 += replacementCharacter;
        clean = clean && valid;
        i += length;
    }
    return clean;
}

// Appends bytes, read in encoding, to utf8; every byte (or UTF-8 sequence) that is no character there
// becomes U+FFFD and the conversion goes on after it. False when there was such a byte.
bool appendUtf8(const char *encoding, const std::string &bytes, std::string &utf8)
{
    if (std::strcmp(encoding, "UTF-8") == 0)
        return appendCheckedUtf8(bytes, utf8);
    iconv_t converter = converters(encoding);
    if (converter == Converters::invalid()) {
        for (size_t i = 0; i < bytes.size(); ++i)
            utf8 += replacementCharacter;
        return bytes.empty();
    }
    iconv(converter, NULL, NULL, NULL, NULL);
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = bytes.size();
    bool clean = true;
    while (inLeft > 0) {
        char buffer[256];
        char *out = buffer;
        size_t outLeft = sizeof buffer;
        const size_t converted = iconv(converter, &in, &inLeft, &out, &outLeft);
        utf8.append(buffer, out - buffer);
        if (converted != static_cast<size_t>(-1) || errno == E2BIG)
            continue;
        utf8 += replacementCharacter;
        ++in;
        --inLeft;
        clean = false;
    }
    return clean;
}

// Reads one value in ISO 2022 code extensions: G0 starts as ASCII, G1 as value 1 of the
// declaration says. Characters are gathered in runs of one iconv encoding, each run converted
// as a whole.
class Iso2022Reader
{
public:
    Iso2022Reader(int initialG1, TextKind kind) : initialG1_(initialG1), kind_(kind) {}

    DecodedText read(const std::string &bytes)
    {
        returnToInitialSets();
        for (size_t i = 0; i < bytes.size();) {
            const unsigned char c = bytes[i];
            if (c == escape)
                i += designate(bytes, i);
            else if (c >= 0x80)
                i += readG1(bytes, i);
            else if (designations[g0_].twoBytes && c >= 0x21 && c <= 0x7E)
                i += readG0Pair(bytes, i);
            else
                i += readSingleByte(c);
        }
        endRun();
        return text_;
    }

private:
    void returnToInitialSets()
    {
        g0_ = ascii;
        g1_ = initialG1_;
    }

    // PS3.5 6.1.2.5.3: the sets of value 1 are active again at these characters.
    bool endsDesignations(unsigned char c) const
    {
        if (c == '\r' || c == '\n' || c == '\t' || c == '\f')
            return true;
        if (kind_ == TextKind::freeText)
            return false;
        return c == '\\' || (kind_ == TextKind::personName && (c == '^' || c == '='));
    }

    size_t designate(const std::string &bytes, size_t at)
    {
        for (size_t i = 0; i < sizeof designations / sizeof designations[0]; ++i) {
            const std::string sequence = designations[i].sequence;
            if (bytes.compare(at + 1, sequence.size(), sequence) != 0)
                continue;
            (designations[i].slot == Slot::g0 ? g0_ : g1_) = static_cast<int>(i);
            return 1 + sequence.size();
        }
        addUnreadable();
        return 1;
    }

    size_t readG1(const std::string &bytes, size_t at)
    {
        if (g1_ == none)
            return addUnreadable();
        const Designation &set = designations[g1_];
        const unsigned char c = bytes[at];
        if (set.twoBytes) {
            if (at + 1 >= bytes.size() || static_cast<unsigned char>(bytes[at + 1]) < 0x80)
                return addUnreadable();
            add(set, bytes.substr(at, 2));
            return 2;
        }
        // Half-width katakana are 0xA1-0xDF; EUC-JP would read any other byte behind 0x8E as
        // the start of another character.
        if (*set.prefix == '\x8e' && (c < 0xA1 || c > 0xDF))
            return addUnreadable();
        add(set, bytes.substr(at, 1));
        return 1;
    }

    size_t readG0Pair(const std::string &bytes, size_t at)
    {
        const unsigned char second = at + 1 < bytes.size() ? bytes[at + 1] : 0;
        if (second < 0x21 || second > 0x7E)
            return addUnreadable();
        std::string pair;
        pair += static_cast<char>(bytes[at] | 0x80);
        pair += static_cast<char>(second | 0x80);
        add(designations[g0_], pair);
        return 2;
    }

    size_t readSingleByte(unsigned char c)
    {
        if (endsDesignations(c))
            returnToInitialSets();
        add(designations[ascii], std::string(1, static_cast<char>(c)));
        return 1;
    }

    void add(const Designation &set, const std::string &character)
    {
        if (set.encoding != runEncoding_)
            endRun();
        runEncoding_ = set.encoding;
        run_ += set.prefix;
        run_ += character;
    }

    size_t addUnreadable()
    {
        endRun();
        text_.utf8 += replacementCharacter;
        text_.badBytes = true;
        return 1;
    }

    void endRun()
    {
        if (runEncoding_ == nullptr)
            text_.utf8 += run_;
        else if (!appendUtf8(runEncoding_, run_, text_.utf8))
            text_.badBytes = true;
        run_.clear();
        runEncoding_ = nullptr;
    }

    const int initialG1_;
    const TextKind kind_;
    int g0_ = ascii;
    int g1_ = none;
    const char *runEncoding_ = nullptr;
    std::string run_;
    DecodedText text_;
};

// ISO 2022 switches sets with ESC sequences in 7-bit text, so ESC counts as well.
bool needsDecoding(const std::string &text)
{
    for (unsigned char c : text)
        if (c >= 0x80 || c == escape)
            return true;
    return false;
}

bool isAscii(const std::string &text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

// For text that does not say how to read it: escape sequences are ISO 2022 (Japanese
// systems that drop (0008,0005) still send them); otherwise UTF-8 where the bytes are UTF-8
// (what most such servers send), Latin-1 otherwise, which never fails.
DecodedText guessed(const std::string &bytes, TextKind kind)
{
    if (bytes.find(static_cast<char>(escape)) != std::string::npos) {
        DecodedText text = Iso2022Reader(none, kind).read(bytes);
        text.reading = Reading::iso2022;
        return text;
    }
    DecodedText text;
    text.reading = Reading::utf8;
    if (appendUtf8("UTF-8", bytes, text.utf8))
        return text;
    text.utf8.clear();
    text.reading = Reading::latin1;
    appendUtf8("ISO-8859-1", bytes, text.utf8);
    return text;
}

const char *nameOf(Reading reading)
{
    switch (reading) {
    case Reading::utf8:
        return "UTF-8";
    case Reading::latin1:
        return "Latin-1 (ISO_IR 100)";
    case Reading::iso2022:
        return "ISO 2022";
    case Reading::declared:
        break;
    }
    return "";
}

TextKind kindOf(const DcmElement &element)
{
    switch (element.ident()) {
    case EVR_PN:
        return TextKind::personName;
    case EVR_LO:
    case EVR_SH:
    case EVR_UC:
        return TextKind::multiValued;
    default:
        return TextKind::freeText;
    }
}

// Calls visit for every element whose value the Specific Character Set governs (PN, LO, SH,
// ST, LT, UT, UC), at every level of the data set.
template <typename Visit>
void forEachText(DcmItem &dataset, Visit visit)
{
    DcmStack stack;
    while (dataset.nextObject(stack, OFTrue).good()) {
        DcmObject *object = stack.top();
        if (object->isLeaf() && object->isAffectedBySpecificCharacterSet())
            visit(*static_cast<DcmElement *>(object));
    }
}

// A declaration in double quotes, as messages show it. Its values are code strings, ASCII
// by definition (PS3.5 6.2): any other byte a server put there is written as \xNN, so that
// the message stays UTF-8 text the window can show.
std::string quoted(const std::string &declaration)
{
    std::string text = "\"";
    for (const unsigned char c : declaration) {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        text += (c >= 0x20 && c < 0x7F) ? std::string(1, static_cast<char>(c)) : std::string(escaped);
    }
    return text + "\"";
}

std::string valueOf(DcmElement &element)
{
    char *value = NULL;
    Uint32 length = 0;
    if (element.getString(value, length).bad() || value == NULL)
        return std::string();
    return std::string(value, length);
}

} // namespace

CharacterSet::CharacterSet(const std::string &declared, bool present)
    : declared_(trimmed(declared)), present_(present)
{
    const std::string first = trimmed(declared_.substr(0, declared_.find('\\')));
    const auto whole = wholeValueEncodings.find(first);
    if (whole != wholeValueEncodings.end()) {
        wholeValueEncoding_ = whole->second;
        return;
    }
    // An empty value 1 is ASCII (ISO-IR 6); a single code-extension term ("ISO 2022 IR 149")
    // makes its set the G1 of every value from the start, as Orthanc sends it.
    const int registration = first.empty() ? 6 : registrationOf(first);
    unknown_ = !isKnownRegistration(registration);
    initialG1_ = g1SetOf(registration);
}

DecodedText decodeValue(const std::string &bytes, const CharacterSet &set, TextKind kind)
{
    if (!needsDecoding(bytes)) {
        DecodedText text;
        text.utf8 = bytes;
        return text;
    }
    if (!set.present_ || set.unknown_)
        return guessed(bytes, kind);
    if (!set.wholeValueEncoding_.empty()) {
        DecodedText text;
        text.badBytes = !appendUtf8(set.wholeValueEncoding_.c_str(), bytes, text.utf8);
        return text;
    }
    return Iso2022Reader(set.initialG1_, kind).read(bytes);
}

AnswerDecoding::AnswerDecoding(DcmItem &dataset)
{
    static const CharacterSet undeclared("", false);
    decodeItem(dataset, undeclared);
}

void AnswerDecoding::decodeItem(DcmItem &item, const CharacterSet &inherited)
{
    DcmElement *declaration = NULL;
    if (item.findAndGetElement(DCM_SpecificCharacterSet, declaration, OFFalse).bad()) {
        decodeElements(item, inherited);
        return;
    }
    OFString declared;
    declaration->getOFStringArray(declared, OFFalse);
    decodeElements(item, CharacterSet(declared.c_str(), true));
}

// Walks the containers in order: DCMTK finds the element after the last one asked for at
// once, while looking one up by its position starts from the first every time.
void AnswerDecoding::decodeElements(DcmItem &item, const CharacterSet &set)
{
    for (DcmObject *object = item.nextInContainer(NULL); object != NULL; object = item.nextInContainer(object)) {
        if (object->ident() == EVR_SQ) {
            DcmSequenceOfItems &sequence = *static_cast<DcmSequenceOfItems *>(object);
            for (DcmObject *child = sequence.nextInContainer(NULL); child != NULL;
                 child = sequence.nextInContainer(child))
                decodeItem(*static_cast<DcmItem *>(child), set);
        } else if (object->isAffectedBySpecificCharacterSet()) {
            decodeElement(*static_cast<DcmElement *>(object), set);
        }
    }
}

void AnswerDecoding::decodeElement(DcmElement &element, const CharacterSet &set)
{
    const std::string bytes = valueOf(element);
    if (!needsDecoding(bytes))
        return;
    DecodedText text = decodeValue(bytes, set, kindOf(element));
    if (text.reading != Reading::declared) {
        guesses_.insert(text.reading);
        if (set.unknown()) {
            unknownDeclaration_ = set.declared();
            undecoded_.insert(&element);
        }
    }
    if (text.badBytes) {
        undecoded_.insert(&element);
        const std::string setName =
            text.reading == Reading::declared ? quoted(set.declared()) : nameOf(text.reading);
        badByteNotes_.push_back(std::string(element.getTag().toString().c_str()) + " "
                                + DcmTag(element.getTag()).getTagName() + " cannot all be read as " + setName
                                + ": unreadable bytes shown as U+FFFD");
    }
    decoded_.emplace_back(&element, std::move(text.utf8));
}

void AnswerDecoding::apply()
{
    for (const auto &[element, text] : decoded_)
        element->putOFStringArray(OFString(text.data(), text.size()));
}

std::string AnswerDecoding::readingNote() const
{
    if (guesses_.empty())
        return "";
    std::string note = unknownDeclaration_.empty()
                           ? "declares no character set (0008,0005)"
                           : "cannot be read as its character set " + quoted(unknownDeclaration_) + " declares";
    note += ": text read as ";
    for (auto reading = guesses_.begin(); reading != guesses_.end(); ++reading)
        note += std::string(reading == guesses_.begin() ? "" : " and ") + nameOf(*reading);
    return note;
}

void declareUtf8WhereNeeded(DcmItem &dataset)
{
    // A data set that declares its character set already was encoded on purpose.
    if (dataset.tagExists(DCM_SpecificCharacterSet))
        return;
    bool outsideAscii = false;
    forEachText(dataset, [&](DcmElement &element) { outsideAscii = outsideAscii || !isAscii(valueOf(element)); });
    if (outsideAscii)
        dataset.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
}

} // namespace wlscu_detail
