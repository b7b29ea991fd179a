#pragma once

// Text between the window and DICOM: the C library's locale encoding (wxConvLibc) both ways,
// otherwise unchanged (no trimming, no change of case).

#include <wx/string.h>

#include <string>

// The narrow form of a window text; "" when the locale cannot express it.
std::string narrowText(const wxString& text);

// The window form of a narrow DICOM text.
wxString wideText(const std::string& text);

// A port field read like the C library's wide-character atoi: leading blanks and a sign,
// digits up to the first other character, 0 when there are none. No range check: the
// DICOM client refuses ports outside 1-65535 with a message that names them.
int portNumber(const wxString& text);
