// The character-set decoder on any declaration and any bytes. For any input: no sanitizer
// report, and every decoded text is UTF-8 the window can show, read by declaration or guessed.
// Input: byte 0 picks the kind of text and whether (0008,0005) is present; then the
// declaration up to the first newline (values separated by '\'); the rest is the value.
#include "vcs/charset.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/oflog/oflog.h>
#include <wx/string.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace wlscu_detail;

namespace {

// The window reads every text as strict UTF-8 and shows nothing of a text that is not.
bool validUtf8(const std::string &text)
{
    return text.empty() || !wxString::FromUTF8(text.data(), text.size()).empty();
}

void check(const std::string &text, const char *what)
{
    if (!validUtf8(text)) {
        std::fprintf(stderr, "charset_fuzz: %s is not valid UTF-8\n", what);
        std::abort();
    }
}

// The same value as a data set would carry it: at the top, and in an item of a sequence that
// declares the character set of its own.
void decodeInDataSet(const std::string &declared, bool present, const std::string &value)
{
    DcmItem dataset;
    if (present)
        dataset.putAndInsertString(DCM_SpecificCharacterSet, declared.c_str());
    dataset.putAndInsertOFStringArray(DCM_PatientName, value.c_str());
    DcmItem *item = nullptr;
    dataset.findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, item);
    item->putAndInsertString(DCM_SpecificCharacterSet, declared.c_str());
    item->putAndInsertOFStringArray(DCM_ScheduledProcedureStepDescription, value.c_str());
    AnswerDecoding decoding(dataset);
    decoding.apply();
    OFString decoded;
    dataset.findAndGetOFStringArray(DCM_PatientName, decoded);
    check(decoded.c_str(), "a decoded PatientName");
    item->findAndGetOFStringArray(DCM_ScheduledProcedureStepDescription, decoded);
    check(decoded.c_str(), "a decoded ScheduledProcedureStepDescription");
    check(decoding.readingNote(), "the reading note");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return -1;
    const TextKind kinds[] = {TextKind::personName, TextKind::multiValued, TextKind::freeText};
    const TextKind kind = kinds[data[0] % 3];
    const bool present = (data[0] & 0x80) == 0;
    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::size_t newline = rest.find('\n');
    const std::string declared = newline == std::string::npos ? rest : rest.substr(0, newline);
    const std::string value = newline == std::string::npos ? std::string() : rest.substr(newline + 1);

    const DecodedText decoded = decodeValue(value, CharacterSet(declared, present), kind);
    check(decoded.utf8, "a decoded value");
    decodeInDataSet(declared, present, value);
    return 0;
}
