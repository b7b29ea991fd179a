// Text in every character set a worklist server may declare: each fixture of
// tests/fixtures/worklist/scripts (and orthanc-*) says in its own values what the client must read.
#include "wlscu_test_util.h"

#include "vcs/charset.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;
using wlscu_detail::CharacterSet;
using wlscu_detail::TextKind;

namespace {

std::vector<std::string> fixturesIn(const std::string &folder)
{
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(worklistFixture(folder)))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

const WorklistItem *itemWithStep(const std::string &spsID)
{
    for (const WorklistItem &item : worklistItems)
        if (item.spsID == spsID.c_str())
            return &item;
    return nullptr;
}

// The console lines about one answer, without their "Worklist answer N (name, ID) " head.
std::vector<std::string> notesAbout(const std::string &console, const WorklistItem &item)
{
    const std::string head = std::string("(") + item.patientName.c_str() + ", " + item.patientID.c_str() + ") ";
    std::vector<std::string> notes;
    for (const std::string &line : lines(console))
        if (line.rfind("Worklist answer ", 0) == 0 && line.find(head) != std::string::npos)
            notes.push_back(line.substr(line.find(head) + head.size()));
    return notes;
}

// Queries the server and compares every answer with its fixture in folder: the patient's name
// and both descriptions with their source text, the console lines about it with its "# console:"
// lines. Fixtures marked "# served by: dicom-peer" only when peerOnlyToo.
void expectEveryFixtureRead(const std::string &aeTitle, int port, const std::string &folder, bool peerOnlyToo)
{
    ConsoleCapture console;
    DcmDataset identifier = worklistIdentifier();
    ASSERT_TRUE(WLSCU::query(&identifier, callingAE, aeTitle.c_str(), localhost, port).good());
    for (const std::string &fixture : fixturesIn(folder)) {
        if (!peerOnlyToo && !commentsOf(fixture, "# served by: dicom-peer").empty())
            continue;
        SCOPED_TRACE(aeTitle + " " + fixture);
        const WorklistItem *item = itemWithStep(dumpValue(fixture, "(0040,0009)"));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->patientName.c_str(), sourceText(dumpValue(fixture, "(0010,0010)")));
        EXPECT_EQ(item->requestedProcedureDescription.c_str(), sourceText(dumpValue(fixture, "(0032,1060)")));
        EXPECT_EQ(item->spsDescription.c_str(), sourceText(dumpValue(fixture, "(0040,0007)")));
        EXPECT_EQ(notesAbout(console.out(), *item), commentsOf(fixture, "# console: "));
    }
}

TEST(Charset, EveryFixtureReadsAsItsSourceText)
{
    WorklistServer wlmscpfs("scripts", "WLSRV", true);
    expectEveryFixtureRead(wlmscpfs.aeTitle(), wlmscpfs.port(), "scripts", false);
    DicomPeer peer({}, "scripts");
    expectEveryFixtureRead(peer.aeTitle(), peer.port(), "scripts", true);
}

// Orthanc declares a single "ISO 2022 IR 149" or "ISO 2022 IR 58" and sends the sets' bytes
// without escape sequences, or leaves its G1 designations in the text.
TEST(Charset, OrthancInKoreanAndInChineseReadsAsTheSourceText)
{
    for (const auto &[encoding, folder] : {std::pair<std::string, std::string>{"Korean", "orthanc-korean"},
                                           {"SimplifiedChinese", "orthanc-chinese"}}) {
        OrthancWorklistServer orthanc(folder, encoding);
        expectEveryFixtureRead(orthanc.aeTitle(), orthanc.port(), folder, false);
    }
}

TEST(Charset, ConsoleDumpShowsTheCharacterSetAsSent)
{
    DicomPeer peer({}, "scripts");
    ConsoleCapture console;
    DcmDataset identifier = worklistIdentifier();
    ASSERT_TRUE(WLSCU::query(&identifier, callingAE, peer.aeTitle().c_str(), localhost, peer.port()).good());
    std::vector<std::string> declared;
    for (const std::string &line : lines(console.out()))
        if (line.rfind("(0008,0005) CS [", 0) == 0)
            declared.push_back(line.substr(16, line.find(']') - 16));
    EXPECT_EQ(declared, (std::vector<std::string>{
                            "ISO 2022 IR 144", "ISO 2022 IR 126", "ISO 2022 IR 101", "ISO 2022 IR 149",
                            "ISO 2022 IR 58", "\\ISO 2022 IR 87\\ISO 2022 IR 149",
                            "ISO 2022 IR 6\\ISO 2022 IR 100\\ISO 2022 IR 87", "ISO_IR 100", "ISO_IR 192",
                            "GB18030", "ISO_IR 203", "ISO 2022 IR 149", "ISO 2022 IR 58", "\\ISO 2022 IR 87",
                            "ISO 2022 IR 13\\ISO 2022 IR 87", "\\ISO 2022 IR 149", "GB18030", "\\ISO 2022 IR 58"}));
}

// What the worklist fields cannot show: free text over several lines, multi-valued strings,
// and bytes that no set defines.
TEST(Charset, ValuesFollowTheRulesOfCodeExtensions)
{
    const struct
    {
        const char *declared;
        TextKind kind;
        std::string bytes;
        std::string text;
        bool badBytes;
    } cases[] = {
        // The standard's Chinese multi-line texts: each line starts again in value 1's set.
        {"\\ISO 2022 IR 58", TextKind::freeText,
         "1.\x1b$)A\xb5\xda\xd2\xbb\xd0\xd0\xce\xc4\xd7\xd6\xa1\xa3\r\n2.\x1b$)A\xb5\xda\xb6\xfe\xd0\xd0\xce\xc4\xd7\xd6\xa1\xa3\r\n",
         "1.第一行文字。\r\n2.第二行文字。\r\n", false},
        {"GB18030", TextKind::freeText, "1.\xb5\xda\xd2\xbb\xd0\xd0\xce\xc4\xd7\xd6\xa1\xa3\r\n", "1.第一行文字。\r\n", false},
        // A designation ends at a line end: the Korean bytes after it are undesignated.
        {"\\ISO 2022 IR 149", TextKind::freeText, "\x1b$)C\xc8\xab\r\n\xc8\xab", "홍\r\n\xEF\xBF\xBD\xEF\xBF\xBD", true},
        // ... and at the next value of a multi-valued string, but not inside free text.
        {"\\ISO 2022 IR 100", TextKind::multiValued, "\x1b-A\xe4\\\xe4", "ä\\\xEF\xBF\xBD", true},
        {"\\ISO 2022 IR 100", TextKind::freeText, "\x1b-A\xe4\\\xe4", "ä\\ä", false},
        // JIS X 0208 pairs may hold the bytes of '^', '=' and '\': they are kanji, not delimiters.
        {"\\ISO 2022 IR 87", TextKind::personName, "\x1b$B=^\x1b(B", "殉", false},
        {"\\ISO 2022 IR 159", TextKind::personName, "\x1b$(D\x30\x21\x1b(B", "丂", false},
        // A pair cut short, an unknown escape sequence: their bytes only are lost.
        {"\\ISO 2022 IR 87", TextKind::personName, "A\x1b$B;3E", "A山\xEF\xBF\xBD", true},
        {"ISO 2022 IR 100", TextKind::freeText, "\x1b%Gx", "\xEF\xBF\xBD%Gx", true},
        // Past the last code point of Unicode: not UTF-8, though the C library reads it.
        {"ISO_IR 192", TextKind::personName, "A\xf4\x90\x80\x80" "B", "A\xEF\xBF\xBD" "B", true},
        // Value 1 of a single-byte set without extensions; an empty value 1 is ASCII only.
        {"ISO_IR 166", TextKind::freeText, "\xca\xd0", "สะ", false},
        {"ISO_IR 13", TextKind::personName, "\xd4\xcf\xc0\xde", "ﾔﾏﾀﾞ", false},
        {"\\ISO 2022 IR 100", TextKind::freeText, "\xe4", "\xEF\xBF\xBD", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.declared + (" " + c.text));
        const wlscu_detail::DecodedText decoded = decodeValue(c.bytes, CharacterSet(c.declared, true), c.kind);
        EXPECT_EQ(decoded.utf8, c.text);
        EXPECT_EQ(decoded.badBytes, c.badBytes);
    }
}

} // namespace

namespace {

// Found by fuzzing: a declaration holding bytes outside ASCII went into the note as they were,
// and a note that is not UTF-8 shows as nothing in the window.
TEST(Charset, ADeclarationOutsideAsciiIsQuotedEscapedInNotes)
{
    DcmDataset dataset;
    dataset.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR\x9A 1");
    dataset.putAndInsertString(DCM_PatientName, "M\xFCller^J\xFCrgen");
    wlscu_detail::AnswerDecoding decoding(dataset);
    EXPECT_EQ(decoding.readingNote(),
              "cannot be read as its character set \"ISO_IR\\x9A 1\" declares: text read as Latin-1 (ISO_IR 100)");
}

} // namespace

namespace {

// Found by fuzzing: glibc's iconv passed the 5-byte form of the first UTF-8 on as it was, which
// the window then showed as nothing. Each sequence that is no character is one U+FFFD.
TEST(Charset, OnlyUtf8ByRfc3629IsReadAsUtf8)
{
    const CharacterSet utf8("ISO_IR 192", true);
    const struct
    {
        std::string bytes;
        std::string text;
        bool badBytes;
    } cases[] = {
        {"J\xC3\xB6rg", "J\xC3\xB6rg", false},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", false},
        {"\xFB\x98\x98\x98\x98x", "?x", true},  // 5-byte form
        {"\xED\xA0\x80", "?", true},              // a surrogate
        {"\xC0\xAF", "?", true},                   // overlong '/'
        {"\xF4\x90\x80\x80", "?", true},          // beyond U+10FFFF
        {"ab\xC3", "ab?", true},                   // cut short
        {"\x98\xC3x", "??x", true},                // stray continuation, lead without its byte
    };
    for (const auto &c : cases) {
        const wlscu_detail::DecodedText decoded = wlscu_detail::decodeValue(c.bytes, utf8, TextKind::freeText);
        std::string expected;
        for (const char ch : c.text)
            expected += ch == '?' ? std::string("\xEF\xBF\xBD") : std::string(1, ch);
        EXPECT_EQ(decoded.utf8, expected) << c.bytes;
        EXPECT_EQ(decoded.badBytes, c.badBytes) << c.bytes;
    }
}

} // namespace
