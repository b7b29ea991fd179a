#include "gui/TextConversion.h"

#include <climits>
#include <cwchar>

std::string narrowText(const wxString& text)
{
    const wxCharBuffer converted = text.mb_str(wxConvLibc);
    return converted.data() ? std::string(converted.data(), converted.length()) : std::string();
}

wxString wideText(const std::string& text)
{
    return wxString(text.c_str(), wxConvLibc);
}

int portNumber(const wxString& text)
{
    const long value = std::wcstol(text.wc_str(), nullptr, 10);
    // Clamp like the C library's atoi does for its int result instead of wrapping a huge
    // number into a plausible port.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}
