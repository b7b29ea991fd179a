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

std::string textSetting(const char* key, const char* defaultValue)
{
    return narrowText(DefaultsController::instance().Read(key, defaultValue));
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

int AppDelegate::requestedProceduresWithStep(const std::string& spsId) const
{
    std::set<std::tuple<OFString, OFString, OFString>> procedures;
    for (const WorklistItem& item : worklistItems)
    {
        if (item.spsID == spsId.c_str())
            procedures.emplace(item.patientID, item.studyInstanceUID, item.requestedProcedureID);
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
    // An empty step ID would match any record the server sent without one.
    if (spsId.empty() || index == -1)
    {
        std::cout << "AppDelegate::OnStart" << " line " << 715 << ", no selection\n";
        return;
    }
    // A step ID is unique only within its requested procedure: never guess the patient.
    const int procedures = requestedProceduresWithStep(narrowText(spsId));
    if (procedures > 1)
    {
        std::cout << "AppDelegate::OnStart scheduled procedure step ID \"" << narrowText(spsId)
                  << "\" belongs to " << procedures
                  << " different requested procedures in the worklist, nothing sent\n";
        return;
    }

    DcmDataset attributes;
    buildPerformedStepAttributes(attributes, index);

    mppsSopInstanceUid.clear();
    if (DefaultsController::instance().ReadBool(DefaultsController::keySopiudByScu,
                                                DefaultsController::defaultSopiudByScu))
        mppsSopInstanceUid = newUid(TARVO_UID_ROOT ".1.4");

    const OFCondition condition = sendCreate(attributes);
    if (condition.bad())
    {
        std::cout << "Create MPPS error\n";
        dumpCondition(condition);
        return;
    }
    mppsUids[narrowText(spsId)] = mppsSopInstanceUid.c_str();
    procedureStepGrid->SetCellValue(row, 2, stateChoices[1]);
    for (const auto& [stepId, sopInstanceUid] : mppsUids)
    {
        if (wideText(stepId) == procedureStepGrid->GetCellValue(row, 0))
        {
            procedureStepGrid->SetCellValue(row, 1, wideText(sopInstanceUid));
            std::clog << "Line: " << 892 << "found" << std::endl;
            break;
        }
    }
    procedureStepGrid->AutoSizeColumns(true);
}

void AppDelegate::buildPerformedStepAttributes(DcmDataset& attributes, int index)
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
    DU_putStringDOElement(&attributes, DCM_PerformedStationAETitle, narrowText(scuAetText->GetValue()).c_str());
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
    modifications.insert(buildPerformedSeries(), OFFalse);

    const OFCondition condition = sendUpdate(modifications, sopInstanceUid);
    if (condition.bad())
    {
        std::cout << "Update MPPS error\n";
        dumpCondition(condition);
        return;
    }
    procedureStepGrid->SetCellValue(row, 2, completed ? _("completed") : _("discontinued"));
    procedureStepGrid->AutoSizeColumns(true);
}

DcmSequenceOfItems* AppDelegate::buildPerformedSeries()
{
    auto* sequence = new DcmSequenceOfItems(DCM_PerformedSeriesSequence);
    auto* item = new DcmItem();
    sequence->append(item);
    item->putAndInsertString(DCM_ProtocolName,
                             textSetting(DefaultsController::keyProtocolName,
                                         DefaultsController::defaultProtocolName).c_str(), OFTrue);
    item->putAndInsertString(DCM_SeriesInstanceUID, newUid(TARVO_UID_ROOT ".1.3").c_str(), OFTrue);
    item->insertEmptyElement(DCM_RetrieveAETitle, OFTrue);
    item->insertEmptyElement(DCM_SeriesDescription, OFTrue);
    item->putAndInsertString(DCM_PerformingPhysicianName,
                             textSetting(DefaultsController::keyPerformingPhysicianName,
                                         DefaultsController::defaultPerformingPhysicianName).c_str(), OFTrue);
    item->putAndInsertString(DCM_OperatorsName,
                             textSetting(DefaultsController::keyOperatorsName,
                                         DefaultsController::defaultOperatorsName).c_str(), OFTrue);
    item->insertEmptyElement(DCM_ReferencedImageSequence, OFTrue);
    item->insertEmptyElement(DCM_ReferencedNonImageCompositeSOPInstanceSequence, OFTrue);
    return sequence;
}

OFCondition AppDelegate::sendCreate(DcmDataset& attributes)
{
    return WLSCU::createMMPS(&attributes, narrowText(scuAetText->GetValue()).c_str(),
                             narrowText(mppsAetText->GetValue()).c_str(),
                             narrowText(mppsHostText->GetValue()).c_str(), portNumber(mppsPortText->GetValue()),
                             mppsSopInstanceUid);
}

OFCondition AppDelegate::sendUpdate(DcmDataset& modifications, const std::string& sopInstanceUid)
{
    DcmDataset* response = nullptr;
    const OFCondition condition = WLSCU::updateMMPS(
        &modifications, narrowText(scuAetText->GetValue()).c_str(), narrowText(mppsAetText->GetValue()).c_str(),
        narrowText(mppsHostText->GetValue()).c_str(), portNumber(mppsPortText->GetValue()), sopInstanceUid.c_str(),
        response);
    delete response;
    return condition;
}
