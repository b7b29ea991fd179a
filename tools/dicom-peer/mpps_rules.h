// What a strict MPPS server demands of the attributes of an N-CREATE or
// N-SET (PS3.4 F.7.2, Table F.7.2-1), as one table of requirements.
#ifndef TARVO_DICOM_PEER_MPPS_RULES_H
#define TARVO_DICOM_PEER_MPPS_RULES_H

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <memory>
#include <string>
#include <vector>

/// The answer to a request in the terms of PS3.7 C.4: a status and the
/// status detail that names the cause.
struct Verdict
{
    Uint16 status = 0x0000;                      // 0000H: nothing against the request
    std::string comment;                         // Error Comment, at most 64 characters
    std::vector<DcmTagKey> attributeIdentifiers; // Attribute Identifier List, if any

    bool accepted() const { return status == 0x0000; }
    /// Error Comment and Attribute Identifier List as command set elements.
    std::unique_ptr<DcmDataset> statusDetail() const;
};

/// A refusal whose Error Comment is the cause, then the attribute by tag and
/// keyword: "Missing (0040,0250) PerformedProcedureStepEndDate". The comment
/// is cut to the 64 characters of its VR (LO).
Verdict refusal(Uint16 status, const char *cause, const DcmTagKey &tag, const char *keyword);

/// The attributes of an N-CREATE (null: none were sent).
Verdict checkCreateAttributes(DcmDataset *attributes);
/// The modification list of an N-SET (null: none was sent), then the instance
/// as it would be once the modifications are applied.
Verdict checkSetAttributes(DcmDataset *modifications, DcmDataset &updatedInstance);

/// PS3.4 F.7.2: once COMPLETED or DISCONTINUED, a step no longer changes.
bool isFinal(DcmItem &instance);

#endif
