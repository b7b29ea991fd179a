#include "mpps_instances.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmnet/dimse.h>

MppsInstances::MppsInstances(bool strict) : strict_(strict)
{
}

Verdict MppsInstances::checkCreate(const std::string &uid, DcmDataset *attributes)
{
    if (!strict_)
        return {};
    // PS3.7 10.1.5 (N-CREATE): 0111H Duplicate SOP Instance.
    if (instances_.count(uid))
        return refusal(STATUS_N_DuplicateSOPInstance, "Duplicate", DCM_AffectedSOPInstanceUID,
                       "AffectedSOPInstanceUID");
    return checkCreateAttributes(attributes);
}

Verdict MppsInstances::checkSet(const std::string &uid, DcmDataset *modifications)
{
    // PS3.7 10.1.3 (N-SET): 0112H No Such Object Instance.
    auto instance = instances_.find(uid);
    if (instance == instances_.end() && strict_)
        return refusal(STATUS_N_NoSuchObjectInstance, uid.empty() ? "Empty" : "Unknown",
                       DCM_RequestedSOPInstanceUID, "RequestedSOPInstanceUID");
    if (instance == instances_.end()) {
        Verdict unknown;
        unknown.status = STATUS_N_NoSuchObjectInstance;
        return unknown;
    }
    if (!strict_)
        return {};
    // PS3.4 F.7.2.2: a step that is COMPLETED or DISCONTINUED stays as it is.
    if (isFinal(instance->second)) {
        Verdict final;
        final.status = STATUS_N_ProcessingFailure;
        final.comment = "Performed Procedure Step Object may no longer be updated";
        return final;
    }
    DcmDataset after = updated(uid, modifications);
    return checkSetAttributes(modifications, after);
}

void MppsInstances::create(const std::string &uid, DcmDataset *attributes)
{
    instances_[uid] = attributes != nullptr ? *attributes : DcmDataset();
}

void MppsInstances::set(const std::string &uid, DcmDataset *modifications)
{
    instances_[uid] = updated(uid, modifications);
}

// PS3.4 F.7.2.2: each attribute of the N-SET replaces the instance's whole
// attribute, sequences included.
DcmDataset MppsInstances::updated(const std::string &uid, DcmDataset *modifications) const
{
    DcmDataset instance = instances_.at(uid);
    for (unsigned long i = 0; modifications != nullptr && i < modifications->card(); ++i)
        instance.insert(static_cast<DcmElement *>(modifications->getElement(i)->clone()), OFTrue);
    return instance;
}
