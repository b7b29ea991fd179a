#include "recorder.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>

#include <cstdio>
#include <iostream>
#include <sstream>

namespace {

// Statuses, command fields and data set types read best in hexadecimal, as
// PS3.7 writes them.
bool isHexadecimal(const DcmTagKey &tag)
{
    return tag == DCM_CommandField || tag == DCM_CommandDataSetType || tag == DCM_Status;
}

std::string valueOf(DcmElement &element)
{
    if (isHexadecimal(element.getTag())) {
        Uint16 value = 0;
        element.getUint16(value);
        char text[8];
        std::snprintf(text, sizeof text, "0x%04x", value);
        return text;
    }
    OFString value;
    element.getOFStringArray(value);
    return value.c_str();
}

} // namespace

Recorder::Recorder(const std::string &path) : path_(path)
{
    if (!path.empty())
        out_.open(path, std::ios::app);
}

void Recorder::association(T_ASC_Association &assoc, const char *result)
{
    if (!out_.is_open())
        return;
    T_ASC_Parameters &params = *assoc.params;
    out_ << "association\n"
         << "calling-ae: " << params.DULparams.callingAPTitle << '\n'
         << "called-ae: " << params.DULparams.calledAPTitle << '\n'
         << "max-pdu: " << params.theirMaxPDUReceiveSize << '\n';
    for (int i = 0; i < ASC_countPresentationContexts(&params); ++i) {
        T_ASC_PresentationContext context;
        ASC_getPresentationContext(&params, i, &context);
        out_ << "context: " << int(context.presentationContextID) << ' '
             << context.abstractSyntax << '\n';
        for (int t = 0; t < context.transferSyntaxCount; ++t)
            out_ << "transfer-syntax: " << context.proposedTransferSyntaxes[t] << '\n';
    }
    out_ << "result: " << result << '\n';
    endBlock();
}

void Recorder::message(T_ASC_PresentationContextID presID, DcmDataset &commandSet,
                       DcmDataset *dataset)
{
    if (!out_.is_open())
        return;
    ++messages_;
    out_ << "message\n" << "presentation-context: " << int(presID) << '\n';
    for (unsigned long i = 0; i < commandSet.card(); ++i) {
        DcmElement *element = commandSet.getElement(i);
        DcmTag tag = element->getTag();
        if (tag != DCM_CommandGroupLength)
            out_ << tag.getTagName() << ": " << valueOf(*element) << '\n';
    }
    if (dataset != NULL) {
        out_ << "dataset-file: " << datasetFile(*dataset) << '\n';
        std::ostringstream dump;
        dataset->print(dump);
        std::istringstream lines(dump.str());
        out_ << "dataset:\n";
        for (std::string line; std::getline(lines, line);)
            out_ << "  " << line << '\n';
    }
    endBlock();
}

void Recorder::event(const char *kind)
{
    if (!out_.is_open())
        return;
    out_ << kind << '\n';
    endBlock();
}

// Without meta header, in Explicit VR Little Endian: DcmFileFormat::loadFile
// recognises that on its own, and the bytes of text values stay as sent.
// Written from a copy: writing marks the sequences' length encoding, which
// would change the dump and the data set the peer answers with.
std::string Recorder::datasetFile(const DcmDataset &dataset)
{
    const std::string file = path_ + "." + std::to_string(messages_) + ".dcm";
    DcmDataset copy(dataset);
    OFCondition cond = copy.saveFile(file.c_str(), EXS_LittleEndianExplicit);
    if (cond.bad())
        std::cerr << "dicom-peer: cannot write " << file << ": " << cond.text() << std::endl;
    return file;
}

void Recorder::endBlock()
{
    out_ << '\n';
    out_.flush();
}
