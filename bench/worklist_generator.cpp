// worklist-generator FOLDER COUNT [--latin-1]: writes COUNT worklist files (one scheduled
// procedure step each) and the lockfile that wlmscpfs wants into FOLDER.
// Far faster than one dump2dcm call per file. The names are ASCII, or with --latin-1 all
// hold letters beyond ASCII ("Müller^Jürgen"), written in ISO 8859-1 as the files' ISO_IR 100
// declares. Every file declares ISO_IR 100.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

const char *const modalities[] = {"CT", "MR", "US", "CR", "XA"};
struct Names
{
    const char *surnames[10];
    const char *givenNames[7];
};

const Names asciiNames = {
    {"Virtanen", "Korhonen", "Nieminen", "Makinen", "Hamalainen", "Laine", "Heikkinen", "Koskinen",
     "Jarvinen", "Lehtonen"},
    {"Aino", "Mikko", "Liisa", "Juhani", "Eeva", "Tapio", "Sari"}};
// ISO 8859-1 bytes: M\xfcller is Müller; a letter after an escape that could continue it
// (\xc5 "berg") stands in a string of its own.
const Names latin1Names = {
    {"M\xfcller", "M\xe4kinen", "H\xe4m\xe4l\xe4inen", "J\xe4rvinen", "S\xf8rensen", "\xc5" "berg",
     "\xd6stlund", "Pe\xf1" "a", "Fran\xe7ois", "Gro\xdfmann"},
    {"J\xfcrgen", "Bj\xf6rn", "Zo\xeb", "Jos\xe9", "\xc5sa", "S\xf8ren", "In\xe9s"}};

std::string numbered(const char *prefix, int n)
{
    return prefix + std::to_string(n);
}

DcmFileFormat worklistEntry(int n, const Names &names)
{
    const char *modality = modalities[n % 5];
    DcmFileFormat file;
    DcmDataset &data = *file.getDataset();
    data.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
    data.putAndInsertString(DCM_AccessionNumber, numbered("A", 100000 + n).c_str());
    data.putAndInsertString(DCM_PatientName,
                            (std::string(names.surnames[n % 10]) + "^" + names.givenNames[n % 7]).c_str());
    data.putAndInsertString(DCM_PatientID, numbered("P", 100000 + n).c_str());
    data.putAndInsertString(DCM_PatientBirthDate, "19700101");
    data.putAndInsertString(DCM_PatientSex, n % 2 ? "M" : "F");
    data.putAndInsertString(DCM_StudyInstanceUID,
                            numbered("1.2.276.0.7230010.3.1.2.8323329.9.", n).c_str());
    data.putAndInsertString(DCM_RequestedProcedureDescription,
                            (std::string(modality) + " examination").c_str());
    data.putAndInsertString(DCM_RequestedProcedureID, numbered("RP", 100000 + n).c_str());
    DcmItem *step = nullptr;
    data.findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step);
    step->putAndInsertString(DCM_Modality, modality);
    step->putAndInsertString(DCM_ScheduledStationAETitle, (std::string(modality) + "01").c_str());
    step->putAndInsertString(DCM_ScheduledProcedureStepStartDate, "20261214");
    char time[8];
    std::snprintf(time, sizeof time, "%02d%02d00", 7 + n / 60 % 12, n % 60);
    step->putAndInsertString(DCM_ScheduledProcedureStepStartTime, time);
    step->putAndInsertString(DCM_ScheduledPerformingPhysicianName, "Laine^Kaisa");
    step->putAndInsertString(DCM_ScheduledProcedureStepDescription,
                             (std::string(modality) + " step").c_str());
    step->putAndInsertString(DCM_ScheduledProcedureStepID, numbered("SPS", 100000 + n).c_str());
    return file;
}

} // namespace

int main(int argc, char **argv)
{
    const bool latin1 = argc == 4 && std::string(argv[3]) == "--latin-1";
    if ((argc != 3 && !latin1) || std::atoi(argv[2]) <= 0) {
        std::cerr << "Usage: worklist-generator FOLDER COUNT [--latin-1]\n"
                     "Writes COUNT worklist files and a lockfile into the existing FOLDER;\n"
                     "--latin-1: every name with letters beyond ASCII.\n";
        return 2;
    }
    const std::string folder = argv[1];
    const int count = std::atoi(argv[2]);
    for (int n = 0; n < count; ++n) {
        const std::string path = folder + "/" + std::to_string(n) + ".wl";
        if (worklistEntry(n, latin1 ? latin1Names : asciiNames).saveFile(path.c_str(), EXS_LittleEndianExplicit).bad()) {
            std::cerr << "worklist-generator: cannot write " << path << "\n";
            return 1;
        }
    }
    std::ofstream(folder + "/lockfile");
    return 0;
}
