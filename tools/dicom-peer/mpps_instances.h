// The MPPS instances the peer has created, kept with their attributes for as
// long as it runs, and the rules of the service on creating and updating them.
#ifndef TARVO_DICOM_PEER_MPPS_INSTANCES_H
#define TARVO_DICOM_PEER_MPPS_INSTANCES_H

#include "mpps_rules.h"

#include <map>
#include <string>

class MppsInstances
{
public:
    /// strict: apply the whole of mpps_rules.h; otherwise refuse only an
    /// N-SET of an unknown instance.
    explicit MppsInstances(bool strict);

    /// What the rules say to an N-CREATE of uid; changes nothing.
    Verdict checkCreate(const std::string &uid, DcmDataset *attributes);
    /// What the rules say to an N-SET of uid; changes nothing.
    Verdict checkSet(const std::string &uid, DcmDataset *modifications);

    void create(const std::string &uid, DcmDataset *attributes);
    void set(const std::string &uid, DcmDataset *modifications);

private:
    /// The instance as it would be with the modifications applied.
    DcmDataset updated(const std::string &uid, DcmDataset *modifications) const;

    bool strict_;
    std::map<std::string, DcmDataset> instances_;
};

#endif
