// Character sets of the data sets this client receives and sends. Inside the program every
// text is UTF-8; on the wire a data set says what it holds in Specific Character Set
// (0008,0005), PS3.3 C.12.1.1.2.
#ifndef TARVO_VCS_CHARSET_H
#define TARVO_VCS_CHARSET_H

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <string>

namespace wlscu_detail {

/// Turns every text value of a received data set into UTF-8, by the character set the data
/// set declares. Pure ASCII is left as it came. Returns "" when the declaration was followed,
/// otherwise what was done instead, for a line naming the record: an answer without a
/// declaration, or with one that cannot be converted here, has each value read as UTF-8 when
/// it is valid UTF-8 and as Latin-1 otherwise, so that no value the server sent is lost.
std::string decodeToUtf8(DcmItem &dataset);

/// Declares "ISO_IR 192" (UTF-8) in a data set about to be sent when any of its text values
/// holds a character outside ASCII and it declares no character set of its own; a data set
/// of ASCII text stays exactly as it is.
void declareUtf8WhereNeeded(DcmItem &dataset);

} // namespace wlscu_detail

#endif
