// The Modality Worklist C-FIND and the worklist answers it collects.
#include "vcs/wlscu.h"

#include "vcs/charset.h"
#include "vcs/internal.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmnet/diutil.h>

#include <iostream>
#include <sstream>

using wlscu_detail::networkLogger;

OFVector<WorklistItem> worklistItems;

namespace {

const int findTimeout = 20;

OFString firstValue(DcmItem &item, const DcmTagKey &tag)
{
    OFString value;
    DcmElement *element = NULL;
    if (item.findAndGetElement(tag, element, OFFalse).good())
        element->getOFString(value, 0, OFTrue);
    return value;
}

OFString allValues(DcmItem &item, const DcmTagKey &tag)
{
    OFString value;
    DcmElement *element = NULL;
    if (item.findAndGetElement(tag, element, OFFalse).good())
        element->getOFStringArray(value, OFTrue);
    return value;
}

OFString topLevelValue(DcmDataset &identifier, const DcmTagKey &tag)
{
    OFString value;
    identifier.findAndGetOFString(tag, value, 0, OFFalse);
    return value;
}

void readScheduledStep(DcmDataset &identifier, WorklistItem &entry)
{
    DcmSequenceOfItems *steps = NULL;
    if (identifier.findAndGetSequence(DCM_ScheduledProcedureStepSequence, steps, OFFalse).bad()
        || steps == NULL || steps->card() == 0)
        return;
    // A step list with several items still describes one worklist row: the
    // first item is the one the window shows.
    DcmItem &step = *steps->getItem(0);
    entry.modality = firstValue(step, DCM_Modality);
    entry.spsStartDate = firstValue(step, DCM_ScheduledProcedureStepStartDate);
    entry.spsStartTime = firstValue(step, DCM_ScheduledProcedureStepStartTime);
    entry.spsID = firstValue(step, DCM_ScheduledProcedureStepID);
    entry.spsDescription = firstValue(step, DCM_ScheduledProcedureStepDescription);
    entry.scheduledStationAETitle = allValues(step, DCM_ScheduledStationAETitle);
}

WorklistItem readWorklistItem(DcmDataset &identifier)
{
    WorklistItem entry;
    entry.accessionNumber = topLevelValue(identifier, DCM_AccessionNumber);
    entry.patientName = topLevelValue(identifier, DCM_PatientName);
    entry.patientID = topLevelValue(identifier, DCM_PatientID);
    entry.patientBirthDate = topLevelValue(identifier, DCM_PatientBirthDate);
    entry.patientSex = topLevelValue(identifier, DCM_PatientSex);
    entry.studyInstanceUID = topLevelValue(identifier, DCM_StudyInstanceUID);
    entry.requestedProcedureDescription =
        topLevelValue(identifier, DCM_RequestedProcedureDescription);
    entry.requestedProcedureID = topLevelValue(identifier, DCM_RequestedProcedureID);
    readScheduledStep(identifier, entry);
    return entry;
}

// Built in one piece: std::clog is unbuffered, and a worklist can hold
// thousands of entries.
void logWorklistSummary()
{
    std::ostringstream summary;
    for (const WorklistItem &entry : worklistItems) {
        summary << entry.patientName << "\t <" << entry.studyInstanceUID << ">"
                << "\t SPS(\n\t mod: " << entry.modality
                << "\n\t station AE: " << entry.scheduledStationAETitle
                << "\n\t date: " << entry.spsStartDate << ", time: " << entry.spsStartTime
                << "\n\t descr: " << entry.spsDescription << "\n\t ID: " << entry.spsID
                << ")\n";
    }
    std::clog << summary.str() << std::flush;
}

OFCondition findExchange(T_ASC_PresentationContextID presID, DcmDataset *identifier)
{
    T_DIMSE_C_FindRQ request;
    memset(&request, 0, sizeof request);
    request.MessageID = WLSCU::association->nextMsgID++;
    OFStandard::strlcpy(request.AffectedSOPClassUID, UID_FINDModalityWorklistInformationModel,
                        sizeof request.AffectedSOPClassUID);
    request.Priority = DIMSE_PRIORITY_LOW;
    request.DataSetType = DIMSE_DATASET_PRESENT;

    T_DIMSE_C_FindRSP response;
    memset(&response, 0, sizeof response);
    DcmDataset *statusDetail = NULL;
    int responseCount = 0;
    OFCondition cond = DIMSE_findUser(WLSCU::association, presID, &request, identifier,
                                      responseCount, WLSCU::progressCallback, NULL,
                                      DIMSE_NONBLOCKING, findTimeout, &response,
                                      &statusDetail);
    if (statusDetail != NULL) {
        std::cout << "DIMSE_findUser(): status: " << std::endl;
        statusDetail->print(std::cout);
        delete statusDetail;
    }
    if (cond.bad())
        return cond;
    // A refused or cancelled query must not look like an empty worklist.
    return wlscu_detail::statusCondition("C-FIND", response.DimseStatus, DU_cfindStatusString);
}

} // namespace

OFCondition WLSCU::query(DcmDataset *identifier, const char *callingAETitle,
                         const char *calledAETitle, const char *peerHost, int port)
{
    worklistItems.clear();
    wlscu_detail::declareUtf8WhereNeeded(*identifier);
    OFCondition cond = negotiateAssociation(NULL, callingAETitle, calledAETitle, peerHost,
                                            port, wlscu_detail::maxReceivePDU,
                                            UID_FINDModalityWorklistInformationModel);
    if (cond.bad())
        return cond;
    T_ASC_PresentationContextID presID =
        ASC_findAcceptedPresentationContextID(association, UID_FINDModalityWorklistInformationModel);
    if (presID == 0) {
        OFLOG_ERROR(networkLogger(), "No presentation context");
        releaseAssociation();
        return DIMSE_NOVALIDPRESENTATIONCONTEXTID;
    }
    cond = findExchange(presID, identifier);
    releaseAssociation();
    logWorklistSummary();
    return cond;
}

void WLSCU::progressCallback(void * /*callbackData*/, T_DIMSE_C_FindRQ * /*request*/,
                             int responseCount, T_DIMSE_C_FindRSP *response,
                             DcmDataset *responseIdentifiers)
{
    // Decoded first, so that the console shows and the list keeps the text, not its bytes.
    const std::string decodingNote = wlscu_detail::decodeToUtf8(*responseIdentifiers);
    OFLOG_INFO(networkLogger(), "Response " << responseCount << " [status: "
                                            << DU_cfindStatusString(response->DimseStatus)
                                            << "]");
    OFLOG_DEBUG(networkLogger(), DcmObject::PrintHelper(*responseIdentifiers));
    responseIdentifiers->print(std::cout);
    worklistItems.push_back(readWorklistItem(*responseIdentifiers));
    if (!decodingNote.empty())
        std::cout << "Worklist answer " << responseCount << " (" << worklistItems.back().patientName
                  << ", " << worklistItems.back().patientID << ") " << decodingNote << std::endl;
}
