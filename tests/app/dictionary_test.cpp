// The dictionary file beside the program, wherever the program is installed.

#include "app/Dictionary.h"

#include "tests/support/test_support.h"

#include <dcmtk/dcmdata/dcdict.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

TEST(Dictionary, TheFileBesideTheProgramIsLoadedEvenInAFolderWhoseNameHoldsAColon)
{
    // DCMDICTPATH is a list split at ':': this folder would have left DCMTK without a dictionary.
    testsupport::TempDir dir;
    const std::filesystem::path folder = std::filesystem::path(dir.path()) / "DICOM:tools";
    std::filesystem::create_directory(folder);
    std::ofstream(folder / "dicom.dic") << "(0014,9999)\tLO\tTarvoDictionaryProbe\t1\tTARVO\n";
    unsetenv("DCMDICTPATH");

    EXPECT_TRUE(addDictionaryBesideProgram((folder / "dicom.dic").string()));

    const DcmDataDictionary& dictionary = dcmDataDict.rdlock();
    EXPECT_NE(nullptr, dictionary.findEntry("TarvoDictionaryProbe"));
    EXPECT_NE(nullptr, dictionary.findEntry("PatientName")) << "DCMTK's own dictionary stays";
    dcmDataDict.rdunlock();
    EXPECT_EQ(nullptr, std::getenv("DCMDICTPATH"));
}
