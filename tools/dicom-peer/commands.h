// Command sets of the responses the peer encodes itself (see raw_encoding.h).
#ifndef TARVO_DICOM_PEER_COMMANDS_H
#define TARVO_DICOM_PEER_COMMANDS_H

#include "options.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmnet/dimse.h>

#include <string>

/// A pending C-FIND-RSP to request, with a data set to follow.
DcmDataset pendingFindResponse(const T_DIMSE_C_FindRQ &request);

struct NResponse
{
    bool create;             // N-CREATE-RSP, else N-SET-RSP
    DIC_US messageID;        // Message ID Being Responded To
    Uint16 status;
    std::string instanceUID; // the instance the request was about ("" for none)
    ResponseUid uid;         // what Affected SOP Instance UID says about it
    bool withDataset;
};

/// The N-CREATE-RSP or N-SET-RSP, with the elements of statusDetail (if any).
DcmDataset nResponseCommand(const NResponse &response, DcmDataset *statusDetail);

/// An N-EVENT-REPORT-RQ about the performed step instanceUID (event type 1, PS3.4 F.8.2).
DcmDataset eventReportCommand(DIC_US messageID, const char *instanceUID, bool withDataset);

#endif
