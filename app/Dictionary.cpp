#include "app/Dictionary.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdict.h>

#include <cstdlib>

bool addDictionaryBesideProgram(const std::string& path)
{
    if (std::getenv("DCMDICTPATH"))
        return true;
    // The write lock loads DCMTK's default dictionary first; this file's entries join it.
    DcmDataDictionary& dictionary = dcmDataDict.wrlock();
    const bool loaded = dictionary.loadDictionary(path.c_str());
    dcmDataDict.wrunlock();
    return loaded;
}
