#include "mpps_rules.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dcvrat.h>
#include <dcmtk/dcmnet/dimse.h>

#include <algorithm>
#include <cstdio>

namespace {

// The types of PS3.4 for the requestor: 1 present with a value, 2 present
// (maybe empty), 3 optional, "-" not allowed in that message.
enum class Usage {
    type1,
    type2,
    type3,
    notAllowed,
    // (0008,0005)'s 1C, the only condition in the table: required with a value
    // when any text of the data set lies outside ASCII; when present, the data
    // set must decode by it.
    type1CharacterSet,
    // Performed Series Sequence once final: at least one item for COMPLETED.
    type1IfCompleted,
};

const Usage t1 = Usage::type1;
const Usage t2 = Usage::type2;
const Usage t3 = Usage::type3;
const Usage no = Usage::notAllowed;
const Usage t1C = Usage::type1CharacterSet;
const Usage t1Completed = Usage::type1IfCompleted;

struct Rule
{
    Usage usage;
    std::vector<std::string> values = {}; // the values allowed; empty: any
};

enum class Message { create, set, final };

struct Requirement
{
    DcmTagKey parent; // topLevel, or the sequence whose items hold the attribute
    DcmTagKey tag;
    const char *keyword;
    Rule create;
    Rule set;
    Rule final; // on the instance with the N-SET applied, once COMPLETED or DISCONTINUED

    const Rule &rule(Message message) const
    {
        return message == Message::create ? create : message == Message::set ? set : final;
    }
};

const DcmTagKey topLevel; // no tag: the data set itself

const char *const inProgress = "IN PROGRESS";
const char *const completed = "COMPLETED";
const char *const discontinued = "DISCONTINUED";

// PS3.4 Table F.7.2-1 for the attributes this program sends, as the team's
// notes (shared/mpps-requirements.md) read it. The final column asks nothing
// ("t3") where the table has no demand once final.
const std::vector<Requirement> &requirements()
{
    const DcmTagKey &step = DCM_ScheduledStepAttributesSequence;
    const DcmTagKey &series = DCM_PerformedSeriesSequence;
    static const std::vector<Requirement> table = {
        // parent, tag, keyword,                                  N-CREATE, N-SET, final
        {topLevel, DCM_SpecificCharacterSet, "SpecificCharacterSet", {t1C}, {t1C}, {t3}},
        {topLevel, DCM_ScheduledStepAttributesSequence, "ScheduledStepAttributesSequence", {t1}, {no}, {t3}},
        {step, DCM_StudyInstanceUID, "StudyInstanceUID", {t1}, {no}, {t3}},
        {step, DCM_ReferencedStudySequence, "ReferencedStudySequence", {t2}, {no}, {t3}},
        {step, DCM_AccessionNumber, "AccessionNumber", {t2}, {no}, {t3}},
        {step, DCM_RequestedProcedureID, "RequestedProcedureID", {t2}, {no}, {t3}},
        {step, DCM_RequestedProcedureDescription, "RequestedProcedureDescription", {t2}, {no}, {t3}},
        {step, DCM_ScheduledProcedureStepID, "ScheduledProcedureStepID", {t2}, {no}, {t3}},
        {step, DCM_ScheduledProcedureStepDescription, "ScheduledProcedureStepDescription", {t2}, {no}, {t3}},
        {step, DCM_ScheduledProtocolCodeSequence, "ScheduledProtocolCodeSequence", {t2}, {no}, {t3}},
        {topLevel, DCM_PatientName, "PatientName", {t2}, {no}, {t3}},
        {topLevel, DCM_PatientID, "PatientID", {t2}, {no}, {t3}},
        {topLevel, DCM_PatientBirthDate, "PatientBirthDate", {t2}, {no}, {t3}},
        {topLevel, DCM_PatientSex, "PatientSex", {t2}, {no}, {t3}},
        {topLevel, DCM_ReferencedPatientSequence, "ReferencedPatientSequence", {t2}, {no}, {t3}},
        {topLevel, DCM_PerformedProcedureStepID, "PerformedProcedureStepID", {t1}, {no}, {t3}},
        {topLevel, DCM_PerformedStationAETitle, "PerformedStationAETitle", {t1}, {no}, {t3}},
        {topLevel, DCM_PerformedStationName, "PerformedStationName", {t2}, {no}, {t3}},
        {topLevel, DCM_PerformedLocation, "PerformedLocation", {t2}, {no}, {t3}},
        {topLevel, DCM_PerformedProcedureStepStartDate, "PerformedProcedureStepStartDate", {t1}, {no}, {t3}},
        {topLevel, DCM_PerformedProcedureStepStartTime, "PerformedProcedureStepStartTime", {t1}, {no}, {t3}},
        {topLevel, DCM_PerformedProcedureStepStatus, "PerformedProcedureStepStatus",
         {t1, {inProgress}}, {t3, {inProgress, completed, discontinued}}, {t1}},
        {topLevel, DCM_PerformedProcedureStepDescription, "PerformedProcedureStepDescription", {t2}, {t3}, {t2}},
        {topLevel, DCM_PerformedProcedureTypeDescription, "PerformedProcedureTypeDescription", {t2}, {t3}, {t2}},
        {topLevel, DCM_ProcedureCodeSequence, "ProcedureCodeSequence", {t2}, {t3}, {t2}},
        {topLevel, DCM_PerformedProcedureStepEndDate, "PerformedProcedureStepEndDate", {t2}, {t3}, {t1}},
        {topLevel, DCM_PerformedProcedureStepEndTime, "PerformedProcedureStepEndTime", {t2}, {t3}, {t1}},
        {topLevel, DCM_Modality, "Modality", {t1}, {no}, {t3}},
        {topLevel, DCM_StudyID, "StudyID", {t2}, {no}, {t3}},
        {topLevel, DCM_PerformedProtocolCodeSequence, "PerformedProtocolCodeSequence", {t2}, {t3}, {t2}},
        {topLevel, DCM_PerformedSeriesSequence, "PerformedSeriesSequence", {t2}, {t3}, {t1Completed}},
        {series, DCM_PerformingPhysicianName, "PerformingPhysicianName", {t2}, {t2}, {t2}},
        {series, DCM_ProtocolName, "ProtocolName", {t1}, {t1}, {t1}},
        {series, DCM_OperatorsName, "OperatorsName", {t2}, {t2}, {t2}},
        {series, DCM_SeriesInstanceUID, "SeriesInstanceUID", {t1}, {t1}, {t1}},
        {series, DCM_SeriesDescription, "SeriesDescription", {t2}, {t2}, {t2}},
        {series, DCM_RetrieveAETitle, "RetrieveAETitle", {t2}, {t2}, {t2}},
        {series, DCM_ReferencedImageSequence, "ReferencedImageSequence", {t2}, {t2}, {t2}},
        {series, DCM_ReferencedNonImageCompositeSOPInstanceSequence,
         "ReferencedNonImageCompositeSOPInstanceSequence", {t2}, {t2}, {t2}},
    };
    return table;
}

// The message being checked, and the step's status where the rules depend on it.
struct Check
{
    Message message;
    std::string status;
};

std::string statusOf(DcmItem &instance)
{
    OFString status;
    instance.findAndGetOFString(DCM_PerformedProcedureStepStatus, status);
    return status.c_str();
}

bool holdsTextOutsideAscii(DcmItem &item)
{
    DcmStack stack;
    while (item.nextObject(stack, OFTrue).good()) {
        DcmObject *object = stack.top();
        if (!object->isLeaf() || !object->isAffectedBySpecificCharacterSet())
            continue;
        OFString value;
        static_cast<DcmElement *>(object)->getOFStringArray(value, OFFalse);
        if (std::any_of(value.begin(), value.end(),
                        [](char c) { return static_cast<unsigned char>(c) > 0x7F; }))
            return true;
    }
    return false;
}

// What DcmItem::convertToUTF8() does, with the source set named: a copied
// item has no data set above it to find its (0008,0005) in.
bool decodes(DcmItem &item)
{
    OFString characterSet;
    item.findAndGetOFStringArray(DCM_SpecificCharacterSet, characterSet);
    DcmItem copy(item);
    return copy.convertCharacterSet(characterSet, "ISO_IR 192").good();
}

// The type that applies to this item now that conditions are known.
Usage effectiveUsage(Usage usage, DcmItem &item, const Check &check)
{
    switch (usage) {
    case Usage::type1CharacterSet:
        return holdsTextOutsideAscii(item) ? Usage::type1 : Usage::type3;
    case Usage::type1IfCompleted:
        return check.status == completed ? Usage::type1 : Usage::type2;
    default:
        return usage;
    }
}

Verdict refusal(Uint16 status, const char *cause, const Requirement &requirement)
{
    return refusal(status, cause, requirement.tag, requirement.keyword);
}

// PS3.7 C.4: 0120H, 0121H and 0106H for a missing attribute, a missing value
// and a value not allowed; an attribute forbidden in the message is a value
// not allowed too.
Verdict checkAttribute(DcmItem &item, const Requirement &requirement, const Check &check)
{
    const Rule &rule = requirement.rule(check.message);
    DcmElement *element = nullptr;
    const bool present = item.findAndGetElement(requirement.tag, element).good();
    const bool valued = present && !element->isEmpty();
    switch (effectiveUsage(rule.usage, item, check)) {
    case Usage::notAllowed:
        if (present)
            return refusal(STATUS_N_InvalidAttributeValue, "Not allowed", requirement);
        break;
    case Usage::type1:
        if (!present)
            return refusal(STATUS_N_MissingAttribute, "Missing", requirement);
        if (!valued) {
            Verdict verdict = refusal(STATUS_N_MissingAttributeValue, "Empty", requirement);
            verdict.attributeIdentifiers.push_back(requirement.tag);
            return verdict;
        }
        break;
    case Usage::type2:
        if (!present)
            return refusal(STATUS_N_MissingAttribute, "Missing", requirement);
        break;
    default:
        break;
    }
    OFString value;
    if (valued && !rule.values.empty() && element->getOFStringArray(value).good()
        && std::find(rule.values.begin(), rule.values.end(), value.c_str()) == rule.values.end())
        return refusal(STATUS_N_InvalidAttributeValue, "Invalid", requirement);
    if (rule.usage == Usage::type1CharacterSet && present && !decodes(item))
        return refusal(STATUS_N_InvalidAttributeValue, "Invalid", requirement);
    return {};
}

Verdict checkItem(DcmItem &item, const DcmTagKey &parent, const Check &check);

// The items of a sequence against the rows that name it as their parent.
Verdict checkItemsOf(DcmItem &item, const Requirement &requirement, const Check &check)
{
    DcmSequenceOfItems *sequence = nullptr;
    if (item.findAndGetSequence(requirement.tag, sequence).bad() || sequence == nullptr)
        return {};
    for (unsigned long i = 0; i < sequence->card(); ++i) {
        Verdict verdict = checkItem(*sequence->getItem(i), requirement.tag, check);
        if (!verdict.accepted())
            return verdict;
    }
    return {};
}

// In table order; the first attribute that fails decides.
Verdict checkItem(DcmItem &item, const DcmTagKey &parent, const Check &check)
{
    for (const Requirement &requirement : requirements()) {
        if (requirement.parent != parent)
            continue;
        Verdict verdict = checkAttribute(item, requirement, check);
        if (verdict.accepted())
            verdict = checkItemsOf(item, requirement, check);
        if (!verdict.accepted())
            return verdict;
    }
    return {};
}

} // namespace

Verdict refusal(Uint16 status, const char *cause, const DcmTagKey &tag, const char *keyword)
{
    char text[128];
    std::snprintf(text, sizeof text, "%s (%04X,%04X) %s", cause, tag.getGroup(),
                  tag.getElement(), keyword);
    Verdict verdict;
    verdict.status = status;
    verdict.comment = std::string(text).substr(0, 64);
    return verdict;
}

std::unique_ptr<DcmDataset> Verdict::statusDetail() const
{
    auto detail = std::make_unique<DcmDataset>();
    detail->putAndInsertString(DCM_ErrorComment, comment.c_str());
    if (!attributeIdentifiers.empty()) {
        auto *list = new DcmAttributeTag(DCM_AttributeIdentifierList);
        for (size_t i = 0; i < attributeIdentifiers.size(); ++i)
            list->putTagVal(attributeIdentifiers[i], static_cast<unsigned long>(i));
        detail->insert(list);
    }
    return detail;
}

Verdict checkCreateAttributes(DcmDataset *attributes)
{
    DcmDataset none;
    return checkItem(attributes != nullptr ? *attributes : none, topLevel,
                     {Message::create, ""});
}

Verdict checkSetAttributes(DcmDataset *modifications, DcmDataset &updatedInstance)
{
    DcmDataset none;
    Verdict verdict = checkItem(modifications != nullptr ? *modifications : none, topLevel,
                                {Message::set, ""});
    if (!verdict.accepted() || !isFinal(updatedInstance))
        return verdict;
    return checkItem(updatedInstance, topLevel, {Message::final, statusOf(updatedInstance)});
}

bool isFinal(DcmItem &instance)
{
    const std::string status = statusOf(instance);
    return status == completed || status == discontinued;
}
