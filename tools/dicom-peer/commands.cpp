#include "commands.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcuid.h>

namespace {

// A UID of 65 characters: well formed but for its length, one more than the
// 64 of the UI VR (PS3.5 6.2) allow.
std::string tooLongUID()
{
    std::string uid = SITE_INSTANCE_UID_ROOT ".9.";
    return uid + std::string(65 - uid.size(), '1');
}

std::string anotherUID()
{
    char uid[65];
    return dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
}

void putAffectedInstance(DcmDataset &command, const NResponse &response)
{
    switch (response.uid) {
    case ResponseUid::echo:
        if (!response.instanceUID.empty())
            command.putAndInsertString(DCM_AffectedSOPInstanceUID, response.instanceUID.c_str());
        break;
    case ResponseUid::none:
        break;
    case ResponseUid::empty:
        command.insertEmptyElement(DCM_AffectedSOPInstanceUID);
        break;
    case ResponseUid::tooLong:
        command.putAndInsertString(DCM_AffectedSOPInstanceUID, tooLongUID().c_str());
        break;
    case ResponseUid::other:
        command.putAndInsertString(DCM_AffectedSOPInstanceUID, anotherUID().c_str());
        break;
    }
}

Uint16 dataSetType(bool withDataset)
{
    return static_cast<Uint16>(withDataset ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL);
}

} // namespace

DcmDataset pendingFindResponse(const T_DIMSE_C_FindRQ &request)
{
    DcmDataset command;
    command.putAndInsertString(DCM_AffectedSOPClassUID, request.AffectedSOPClassUID);
    command.putAndInsertUint16(DCM_CommandField, DIMSE_C_FIND_RSP);
    command.putAndInsertUint16(DCM_MessageIDBeingRespondedTo, request.MessageID);
    command.putAndInsertUint16(DCM_CommandDataSetType, dataSetType(true));
    command.putAndInsertUint16(DCM_Status, STATUS_Pending);
    return command;
}

DcmDataset nResponseCommand(const NResponse &response, DcmDataset *statusDetail)
{
    DcmDataset command;
    command.putAndInsertString(DCM_AffectedSOPClassUID, UID_ModalityPerformedProcedureStepSOPClass);
    command.putAndInsertUint16(DCM_CommandField,
                               response.create ? DIMSE_N_CREATE_RSP : DIMSE_N_SET_RSP);
    command.putAndInsertUint16(DCM_MessageIDBeingRespondedTo, response.messageID);
    command.putAndInsertUint16(DCM_CommandDataSetType, dataSetType(response.withDataset));
    command.putAndInsertUint16(DCM_Status, response.status);
    putAffectedInstance(command, response);
    for (unsigned long i = 0; statusDetail != nullptr && i < statusDetail->card(); ++i)
        command.insert(static_cast<DcmElement *>(statusDetail->getElement(i)->clone()), OFTrue);
    return command;
}

DcmDataset eventReportCommand(DIC_US messageID, const char *instanceUID, bool withDataset)
{
    DcmDataset command;
    command.putAndInsertString(DCM_AffectedSOPClassUID, UID_ModalityPerformedProcedureStepSOPClass);
    command.putAndInsertUint16(DCM_CommandField, DIMSE_N_EVENT_REPORT_RQ);
    command.putAndInsertUint16(DCM_MessageID, messageID);
    command.putAndInsertUint16(DCM_CommandDataSetType, dataSetType(withDataset));
    command.putAndInsertString(DCM_AffectedSOPInstanceUID, instanceUID);
    command.putAndInsertUint16(DCM_EventTypeID, 1);
    return command;
}
