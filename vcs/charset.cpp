#include "vcs/charset.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/ofstd/ofchrenc.h>

#include <set>
#include <sstream>
#include <vector>

namespace wlscu_detail {

namespace {

const char escape = '\x1b';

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

std::string valueOf(DcmElement &element)
{
    char *value = NULL;
    Uint32 length = 0;
    if (element.getString(value, length).bad() || value == NULL)
        return std::string();
    return std::string(value, length);
}

void replaceValue(DcmElement &element, const std::string &value)
{
    element.putOFStringArray(OFString(value.data(), value.size()));
}

// ISO 2022 switches sets with ESC sequences in 7-bit text, so ESC counts as well.
bool needsDecoding(const std::string &text)
{
    for (unsigned char c : text)
        if (c >= 0x80 || c == static_cast<unsigned char>(escape))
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

bool holdsText(DcmItem &dataset, bool (*matches)(const std::string &))
{
    bool found = false;
    forEachText(dataset, [&](DcmElement &element) { found = found || matches(valueOf(element)); });
    return found;
}

bool isValidUtf8(const std::string &text)
{
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = text[i];
        size_t follow = 0;
        unsigned long codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            follow = 1;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            follow = 2;
            codePoint = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            follow = 3;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        if (i + follow >= text.size())
            return false;
        for (size_t k = 1; k <= follow; ++k) {
            const unsigned char next = text[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and code points past U+10FFFF are not UTF-8.
        const unsigned long smallest[] = {0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[follow] || (codePoint >= 0xD800 && codePoint <= 0xDFFF)
            || codePoint > 0x10FFFF)
            return false;
        i += follow + 1;
    }
    return true;
}

std::string latin1ToUtf8(const std::string &text)
{
    std::string utf8;
    utf8.reserve(text.size() * 2);
    for (unsigned char c : text) {
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

// For data that does not say how to read it: UTF-8 where the bytes are UTF-8 (what most
// such servers send), Latin-1 otherwise, which never fails. Returns what it used.
const char *readEachValueAsUtf8OrLatin1(DcmItem &dataset)
{
    bool latin1 = false;
    forEachText(dataset, [&](DcmElement &element) {
        const std::string value = valueOf(element);
        if (isAscii(value) || isValidUtf8(value))
            return;
        replaceValue(element, latin1ToUtf8(value));
        latin1 = true;
    });
    return latin1 ? "Latin-1 (ISO_IR 100)" : "UTF-8";
}

std::vector<std::string> termsOf(const OFString &declared)
{
    std::vector<std::string> terms;
    std::istringstream values(declared.c_str());
    for (std::string term; std::getline(values, term, '\\');)
        terms.push_back(term);
    if (!declared.empty() && declared[declared.size() - 1] == '\\')
        terms.push_back("");
    return terms;
}

// The Japanese code extensions (PS3.3 C.12.1.1.2, Table C.12-4): Debian's DCMTK hands IR 87
// and IR 159 to iconv under names glibc does not know, so they are read here. All of them
// map onto EUC-JP, which iconv converts: JIS X 0208 and JIS X 0212 as byte pairs with the
// high bit set (JIS X 0212 behind 0x8F), half-width katakana behind 0x8E.
bool isJapaneseIso2022(const OFString &declared)
{
    const std::set<std::string> japanese = {"ISO 2022 IR 13", "ISO 2022 IR 87", "ISO 2022 IR 159"};
    const std::set<std::string> allowed = {"", "ISO 2022 IR 6", "ISO 2022 IR 13", "ISO 2022 IR 87",
                                           "ISO 2022 IR 159"};
    bool anyJapanese = false;
    for (const std::string &term : termsOf(declared)) {
        if (!allowed.count(term))
            return false;
        anyJapanese = anyJapanese || japanese.count(term) > 0;
    }
    return anyJapanese;
}

class JapaneseToEucJp
{
public:
    explicit JapaneseToEucJp(bool startsWithIr13) : startsWithIr13_(startsWithIr13) {}

    bool convert(const std::string &text, std::string &euc)
    {
        reset();
        for (size_t i = 0; i < text.size(); ++i) {
            const unsigned char c = text[i];
            if (c == static_cast<unsigned char>(escape)) {
                if (!designate(text, i))
                    return false;
            } else if (c >= 0x80) {
                if (!katakanaInG1_ || c < 0xA1 || c > 0xDF)
                    return false;
                euc += '\x8e';
                euc += static_cast<char>(c);
            } else if (g0_ == G0::ascii || c < 0x21 || c > 0x7E) {
                euc += static_cast<char>(c);
                // Each value of a multi-valued element starts again in the initial sets.
                if (c == '\\')
                    reset();
            } else {
                if (i + 1 >= text.size())
                    return false;
                if (g0_ == G0::jisX0212)
                    euc += '\x8f';
                euc += static_cast<char>(c | 0x80);
                euc += static_cast<char>(static_cast<unsigned char>(text[++i]) | 0x80);
            }
        }
        return true;
    }

private:
    // JIS X 0201 Romaji differs from ASCII only in two glyphs (yen sign, overline): read as ASCII.
    enum class G0 { ascii, jisX0208, jisX0212 };

    void reset()
    {
        g0_ = G0::ascii;
        katakanaInG1_ = startsWithIr13_;
    }

    bool designate(const std::string &text, size_t &i)
    {
        const std::string rest = text.substr(i + 1, 3);
        const struct
        {
            const char *sequence;
            G0 g0;
            bool katakana;
        } designations[] = {
            {"(B", G0::ascii, false},    {"(J", G0::ascii, false},    {"$B", G0::jisX0208, false},
            {"$@", G0::jisX0208, false}, {"$(D", G0::jisX0212, false}, {")I", G0::ascii, true},
        };
        for (const auto &d : designations) {
            const std::string sequence = d.sequence;
            if (rest.compare(0, sequence.size(), sequence) != 0)
                continue;
            if (d.katakana)
                katakanaInG1_ = true;
            else
                g0_ = d.g0;
            i += sequence.size();
            return true;
        }
        return false;
    }

    bool startsWithIr13_;
    G0 g0_ = G0::ascii;
    bool katakanaInG1_ = false;
};

bool readAsJapanese(DcmItem &dataset, const OFString &declared)
{
    OFCharacterEncoding eucJp;
    if (eucJp.selectEncoding("EUC-JP", "UTF-8").bad())
        return false;
    JapaneseToEucJp transcoder(termsOf(declared).front() == "ISO 2022 IR 13");
    std::vector<std::pair<DcmElement *, std::string>> decoded;
    bool ok = true;
    forEachText(dataset, [&](DcmElement &element) {
        const std::string value = valueOf(element);
        if (!ok || !needsDecoding(value))
            return;
        std::string euc;
        OFString utf8;
        ok = transcoder.convert(value, euc) && eucJp.convertString(euc.c_str(), euc.size(), utf8).good();
        if (ok)
            decoded.emplace_back(&element, std::string(utf8.c_str(), utf8.size()));
    });
    if (!ok)
        return false;
    for (const auto &[element, value] : decoded)
        replaceValue(*element, value);
    dataset.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    return true;
}

} // namespace

std::string decodeToUtf8(DcmItem &dataset)
{
    if (!holdsText(dataset, needsDecoding))
        return "";
    OFString declared;
    dataset.findAndGetOFStringArray(DCM_SpecificCharacterSet, declared, OFFalse);
    if (declared.empty())
        return std::string("declares no character set (0008,0005): text read as ")
               + readEachValueAsUtf8OrLatin1(dataset);
    if (isJapaneseIso2022(declared) ? readAsJapanese(dataset, declared)
                                    : dataset.convertToUTF8().good())
        return "";
    return "cannot be read as its character set \"" + std::string(declared.c_str())
           + "\" declares: text read as " + readEachValueAsUtf8OrLatin1(dataset);
}

void declareUtf8WhereNeeded(DcmItem &dataset)
{
    // A data set that declares its character set already was encoded on purpose.
    if (!dataset.tagExists(DCM_SpecificCharacterSet)
        && holdsText(dataset, [](const std::string &text) { return !isAscii(text); }))
        dataset.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
}

} // namespace wlscu_detail
