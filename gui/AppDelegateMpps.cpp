// The procedure-step panel: Start (N-CREATE), Complete and Abort (N-SET) of the selected step.

#include "gui/AppDelegate.h"
#include "gui/TextConversion.h"

#include "build_config.h"
#include "settings/DefaultsController.h"
#include "vcs/wlscu.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrda.h>
#include <dcmtk/dcmdata/dcvrpn.h>
#include <dcmtk/dcmdata/dcvrtm.h>
#include <dcmtk/dcmnet/diutil.h>

#include <iostream>
#include <set>
#include <tuple>

namespace
{
OFString currentDate()
{
    OFString date;
    DcmDate::getCurrentDate(date);
    return date;
}

OFString currentTime()
{
    OFString time;
    DcmTime::getCurrentTime(time, OFTrue /*seconds*/, OFFalse /*fraction*/);
    return time;
}

OFString newUid(const char* prefix)
{
    char uid[100];
    return dcmGenerateUniqueIdentifier(uid, prefix);
}

wxString textSetting(const char* key, const char* defaultValue)
{
    return DefaultsController::instance().Read(key, defaultValue);
}
} // namespace

int AppDelegate::selectedProcedureStepRow()
{
    const wxArrayInt rows = procedureStepGrid->GetSelectedRows();
    if (rows.empty())
    {
        std::cerr << "nothing selected in table 3\n";
        return -1;
    }
    return rows[0];
}

int AppDelegate::proceduresWithStepOf(int index) const
{
    // Two records for one procedure agree in all of these; any difference may be another
    // patient (servers that send no Patient ID or Study Instance UID exist).
    std::set<std::tuple<OFString, OFString, OFString, OFString, OFString>> procedures;
    for (const WorklistItem& item : worklistItems)
    {
        if (item.spsID == worklistItems[index].spsID)
            procedures.emplace(item.patientName, item.patientID, item.accessionNumber, item.studyInstanceUID,
                               item.requestedProcedureID);
    }
    return static_cast<int>(procedures.size());
}

void AppDelegate::OnStart(wxCommandEvent&)
{
    const int row = selectedProcedureStepRow();
    if (row < 0)
        return;
    const wxString spsId = procedureStepGrid->GetCellValue(row, 0);
    const int index = findWorklistItem(spsId);
    if (index == -1)
    {
        std::cout << "AppDelegate::OnStart" << " line " << 715 << ", no selection\n";
        return;
    }
    // A step ID is unique only within its requested procedure: never guess the patient.
    const int procedures = proceduresWithStepOf(index);
    if (procedures > 1)
    {
        std::cout << "AppDelegate::OnStart scheduled procedure step ID \"" << consoleText(spsId)
                  << "\" belongs to " << procedures
                  << " different requested procedures in the worklist, nothing sent\n";
        return;
    }

    OutgoingText utf8;
    const ServerAddress server = mppsServer(utf8);
    DcmDataset attributes;
    buildPerformedStepAttributes(attributes, index, server.callingAETitle);
    if (!utf8.allConverted("AppDelegate::OnStart"))
        return;

    mppsSopInstanceUid.clear();
    if (DefaultsController::instance().ReadBool(DefaultsController::keySopiudByScu,
                                                DefaultsController::defaultSopiudByScu))
        mppsSopInstanceUid = newUid(TARVO_UID_ROOT ".1.4");

    const OFCondition condition = WLSCU::createMMPS(&attributes, server.callingAETitle.c_str(),
                                                    server.calledAETitle.c_str(), server.host.c_str(), server.port,
                                                    mppsSopInstanceUid);
    if (condition.bad())
    {
        std::cout << "Create MPPS error\n";
        dumpCondition(condition);
        return;
    }
    mppsUids[consoleText(spsId)] = mppsSopInstanceUid.c_str();
    procedureStepGrid->SetCellValue(row, 2, stateChoices[1]);
    for (const auto& [stepId, sopInstanceUid] : mppsUids)
    {
        if (windowText(stepId) == procedureStepGrid->GetCellValue(row, 0))
        {
            procedureStepGrid->SetCellValue(row, 1, windowText(sopInstanceUid));
            std::clog << "Line: " << 892 << "found" << std::endl;
            break;
        }
    }
    procedureStepGrid->AutoSizeColumns(true);
}

void AppDelegate::buildPerformedStepAttributes(DcmDataset& attributes, int index,
                                               const std::string& performedStationAETitle)
{
    const WorklistItem& item = worklistItems[index];
    attributes.clear();
    DU_putStringDOElement(&attributes, DCM_Modality, item.modality.empty() ? "OT" : item.modality.c_str());
    attributes.insertEmptyElement(DCM_ProcedureCodeSequence, OFTrue);
    attributes.insertEmptyElement(DCM_ReferencedPatientSequence, OFTrue);
    auto* patientName = new DcmPersonName(DCM_PatientName);
    patientName->putOFStringArray(item.patientName);
    attributes.insert(patientName, OFFalse);
    DU_putStringDOElement(&attributes, DCM_PatientID, item.patientID.c_str());
    attributes.insertEmptyElement(DCM_PatientBirthDate, OFTrue);
    attributes.insertEmptyElement(DCM_PatientSex, OFTrue);
    attributes.insertEmptyElement(DCM_StudyID, OFTrue);
    DU_putStringDOElement(&attributes, DCM_PerformedStationAETitle, performedStationAETitle.c_str());
    attributes.insertEmptyElement(DCM_PerformedStationName, OFTrue);
    attributes.insertEmptyElement(DCM_PerformedLocation, OFTrue);
    DU_putStringDOElement(&attributes, DCM_PerformedProcedureStepStartDate, currentDate().c_str());
    DU_putStringDOElement(&attributes, DCM_PerformedProcedureStepStartTime, currentTime().c_str());
    attributes.insertEmptyElement(DCM_PerformedProcedureStepEndDate, OFTrue);
    attributes.insertEmptyElement(DCM_PerformedProcedureStepEndTime, OFTrue);
    DU_putStringDOElement(&attributes, DCM_PerformedProcedureStepStatus, "IN PROGRESS");
    DU_putStringDOElement(&attributes, DCM_PerformedProcedureStepID, "1");
    attributes.insertEmptyElement(DCM_PerformedProcedureStepDescription, OFTrue);
    attributes.insertEmptyElement(DCM_PerformedProcedureTypeDescription, OFTrue);
    attributes.insertEmptyElement(DCM_PerformedProtocolCodeSequence, OFTrue);
    attributes.insert(buildScheduledStepAttributes(index), OFFalse);
    attributes.insertEmptyElement(DCM_PerformedSeriesSequence, OFTrue);
}

DcmSequenceOfItems* AppDelegate::buildScheduledStepAttributes(int index)
{
    const WorklistItem& record = worklistItems[index];
    auto* sequence = new DcmSequenceOfItems(DCM_ScheduledStepAttributesSequence);
    auto* item = new DcmItem();
    sequence->append(item);
    item->putAndInsertString(DCM_AccessionNumber, record.accessionNumber.c_str(), OFTrue);
    item->putAndInsertString(DCM_RequestedProcedureDescription, record.requestedProcedureDescription.c_str(), OFTrue);
    item->insertEmptyElement(DCM_ScheduledProcedureStepDescription, OFTrue);
    item->insertEmptyElement(DCM_ScheduledProtocolCodeSequence, OFTrue);
    item->insertEmptyElement(DCM_ScheduledProcedureStepID, OFTrue);
    item->putAndInsertString(DCM_RequestedProcedureID, record.requestedProcedureID.c_str(), OFTrue);
    item->putAndInsertString(DCM_StudyInstanceUID, record.studyInstanceUID.c_str(), OFTrue);
    item->insertEmptyElement(DCM_ReferencedStudySequence, OFTrue);
    return sequence;
}

void AppDelegate::OnComplete(wxCommandEvent&)
{
    endProcedureStep(true);
}

void AppDelegate::OnAbort(wxCommandEvent&)
{
    endProcedureStep(false);
}

void AppDelegate::endProcedureStep(bool completed)
{
    const int row = selectedProcedureStepRow();
    if (row < 0)
        return;
    // A step never started goes out with an empty UID: the MPPS server's answer decides.
    const std::string sopInstanceUid = knownPerformedStep(procedureStepGrid->GetCellValue(row, 0));

    OutgoingText utf8;
    const ServerAddress server = mppsServer(utf8);
    DcmDataset modifications;
    modifications.clear();
    if (completed)
    {
        DU_putStringDOElement(&modifications, DCM_PerformedProcedureStepEndDate, currentDate().c_str());
        DU_putStringDOElement(&modifications, DCM_PerformedProcedureStepEndTime, currentTime().c_str());
    }
    else
    {
        modifications.insertEmptyElement(DCM_PerformedProcedureStepEndDate, OFTrue);
        modifications.insertEmptyElement(DCM_PerformedProcedureStepEndTime, OFTrue);
    }
    DU_putStringDOElement(&modifications, DCM_PerformedProcedureStepStatus, completed ? "COMPLETED" : "DISCONTINUED");
    modifications.insert(buildPerformedSeries(utf8), OFFalse);
    if (!utf8.allConverted("AppDelegate::endProcedureStep"))
        return;

    DcmDataset* response = nullptr;
    const OFCondition condition =
        WLSCU::updateMMPS(&modifications, server.callingAETitle.c_str(), server.calledAETitle.c_str(),
                          server.host.c_str(), server.port, sopInstanceUid.c_str(), response);
    delete response;
    if (condition.bad())
    {
        std::cout << "Update MPPS error\n";
        dumpCondition(condition);
        return;
    }
    procedureStepGrid->SetCellValue(row, 2, completed ? _("completed") : _("discontinued"));
    procedureStepGrid->AutoSizeColumns(true);
}

DcmSequenceOfItems* AppDelegate::buildPerformedSeries(OutgoingText& utf8)
{
    auto* sequence = new DcmSequenceOfItems(DCM_PerformedSeriesSequence);
    auto* item = new DcmItem();
    sequence->append(item);
    const std::string protocol =
        utf8(textSetting(DefaultsController::keyProtocolName, DefaultsController::defaultProtocolName),
             "ProtocolName setting");
    item->putAndInsertString(DCM_ProtocolName, protocol.c_str(), OFTrue);
    item->putAndInsertString(DCM_SeriesInstanceUID, newUid(TARVO_UID_ROOT ".1.3").c_str(), OFTrue);
    item->insertEmptyElement(DCM_RetrieveAETitle, OFTrue);
    item->insertEmptyElement(DCM_SeriesDescription, OFTrue);
    const std::string physician = utf8(textSetting(DefaultsController::keyPerformingPhysicianName,
                                                   DefaultsController::defaultPerformingPhysicianName),
                                       "PerformingPhysicianName setting");
    item->putAndInsertString(DCM_PerformingPhysicianName, physician.c_str(), OFTrue);
    const std::string operatorName =
        utf8(textSetting(DefaultsController::keyOperatorsName, DefaultsController::defaultOperatorsName),
             "OperatorsName setting");
    item->putAndInsertString(DCM_OperatorsName, operatorName.c_str(), OFTrue);
    item->insertEmptyElement(DCM_ReferencedImageSequence, OFTrue);
    item->insertEmptyElement(DCM_ReferencedNonImageCompositeSOPInstanceSequence, OFTrue);
    return sequence;
}
