// The record file: one block per event, "key: value" lines, a blank line
// after each block, datasets as DCMTK dumps indented by two blanks. Beside
// it, the data set of message n as the DICOM file <record file>.n.dcm.
#ifndef TARVO_DICOM_PEER_RECORDER_H
#define TARVO_DICOM_PEER_RECORDER_H

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>

#include <fstream>
#include <string>

class DcmDataset;

class Recorder
{
public:
    /// An empty path records nothing.
    explicit Recorder(const std::string &path);

    /// "association": AE titles, max PDU, proposed contexts, the outcome.
    void association(T_ASC_Association &assoc, const char *result);
    /// "message": every command set element by name; with a data set, the
    /// name of its file ("dataset-file") and its dump.
    void message(T_ASC_PresentationContextID presID, DcmDataset &commandSet,
                 DcmDataset *dataset);
    /// A one-line event such as "release" or "abort".
    void event(const char *kind);

private:
    void endBlock();
    std::string datasetFile(const DcmDataset &dataset);

    std::string path_;
    std::ofstream out_;
    unsigned long messages_ = 0;
};

#endif
