#include "wlscu_test_util.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/diutil.h>

DcmDataset makeWorklistIdentifier(const std::string &modality, const std::string &station)
{
    DcmDataset identifier;
    for (const DcmTagKey &key : {DCM_PatientName, DCM_PatientID, DCM_StudyInstanceUID,
                                 DCM_RequestedProcedureID, DCM_RequestedProcedureDescription,
                                 DCM_AccessionNumber})
        identifier.insertEmptyElement(key);
    DU_putStringDOElement(&identifier, DCM_QueryRetrieveLevel, "STUDY");
    DcmItem *step = new DcmItem;
    if (!modality.empty())
        step->putAndInsertString(DCM_Modality, modality.c_str());
    if (!station.empty())
        step->putAndInsertString(DCM_ScheduledStationAETitle, station.c_str());
    if (!modality.empty() || !station.empty()) {
        for (const DcmTagKey &key : {DCM_Modality, DCM_ScheduledStationAETitle})
            if (!step->tagExistsWithValue(key))
                step->insertEmptyElement(key);
        for (const DcmTagKey &key :
             {DCM_ScheduledProcedureStepStartDate, DCM_ScheduledProcedureStepStartTime,
              DCM_ScheduledPerformingPhysicianName, DCM_ScheduledProcedureStepDescription,
              DCM_ScheduledProcedureStepID})
            step->insertEmptyElement(key);
    }
    DcmSequenceOfItems *steps = new DcmSequenceOfItems(DCM_ScheduledProcedureStepSequence);
    steps->append(step);
    identifier.insert(steps);
    return identifier;
}

std::string dumped(const OFCondition &condition)
{
    OFString text;
    return DimseCondition::dump(text, condition).c_str();
}

std::string outcome(const OFCondition &condition)
{
    return condition.good() ? "good" : dumped(condition);
}

LogLevel::LogLevel(const char *logger, OFLogger::LogLevel level)
    : logger_(OFLog::getLogger(logger)), previous_(logger_.getLogLevel())
{
    logger_.setLogLevel(level);
}

LogLevel::~LogLevel()
{
    logger_.setLogLevel(previous_);
}

std::vector<testsupport::PeerEvent> messagesOf(const std::vector<testsupport::PeerEvent> &events)
{
    std::vector<testsupport::PeerEvent> messages;
    for (const auto &event : events)
        if (event.kind == "message")
            messages.push_back(event);
    return messages;
}
