#pragma once

#include <string>

// Adds the DICOM dictionary file shipped beside the program to DCMTK's global dictionary,
// so that the installed program does not depend on where the DCMTK package keeps its own
// copy. Loaded through DCMTK's dictionary API, not DCMDICTPATH: that variable is a list split
// at ':', which a folder name may hold. A DCMDICTPATH the user set is left to rule alone.
// Returns false when DCMTK could not read the file (it says why on its logger).
bool addDictionaryBesideProgram(const std::string& path);
