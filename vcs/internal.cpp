#include "vcs/internal.h"

#include "vcs/wlscu.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/ofstd/ofconsol.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace wlscu_detail {

OFLogger &networkLogger()
{
    static OFLogger logger = OFLog::getLogger("dcmtk.dcmnet");
    return logger;
}

static bool isFailureStatus(Uint16 status)
{
    // PS3.7 C.1: 0000H is success; DCMTK's warning macro covers Bxxx, 0001H, 0107H and
    // 0116H. Everything else (Axxx, Cxxx, 01xx, 02xx, FE00H cancel) means the request was
    // not carried out, and so does a pending status (FF00H/FF01H) in a final response:
    // only the answers before a C-FIND's last one may be pending.
    return status != STATUS_Success && !DICOM_WARNING_STATUS(status);
}

// Appends to names ("(0008,0060) Modality, (0010,0020) PatientID") the attributes that an
// element of the status detail lists, by tag and, where the dictionary knows them, keyword.
static void nameAttributes(DcmDataset &statusDetail, const DcmTagKey &listTag, std::string &names)
{
    DcmElement *list = NULL;
    if (statusDetail.findAndGetElement(listTag, list).bad())
        return;
    for (unsigned long i = 0; i < list->getVM(); ++i) {
        DcmTagKey named;
        if (list->getTagVal(named, i).bad())
            continue;
        DcmTag tag(named);
        if (!names.empty())
            names += ", ";
        names += named.toString().c_str();
        if (tag.getVR().getEVR() != EVR_UNKNOWN)
            names += std::string(" ") + tag.getTagName();
    }
}

// PS3.7 C.4: a failure may come with an Error Comment, an Error ID and the attributes at fault
// (Offending Element in a command, Attribute Identifier List for N-CREATE and N-SET).
static std::string reasonGiven(DcmDataset *statusDetail)
{
    std::string reason;
    if (statusDetail == NULL)
        return reason;
    OFString comment;
    if (statusDetail->findAndGetOFString(DCM_ErrorComment, comment).good() && !comment.empty())
        reason += "; the server says \"" + std::string(comment.c_str()) + "\"";
    Uint16 errorID = 0;
    if (statusDetail->findAndGetUint16(DCM_ErrorID, errorID).good())
        reason += "; error ID " + std::to_string(errorID);
    std::string names;
    nameAttributes(*statusDetail, DCM_OffendingElement, names);
    nameAttributes(*statusDetail, DCM_AttributeIdentifierList, names);
    if (!names.empty())
        reason += "; attributes " + names;
    return reason;
}

OFCondition statusCondition(const char *message, Uint16 status,
                            const char *(*statusText)(Uint16), DcmDataset *statusDetail)
{
    if (!isFailureStatus(status))
        return EC_Normal;
    char text[160];
    std::snprintf(text, sizeof text, "%s failed: status 0x%04x (%s)", message,
                  status, statusText(status));
    const std::string whole = text + reasonGiven(statusDetail);
    return makeDcmnetCondition(WLSCUC_FAILURESTATUS, OF_error, whole.c_str());
}

void endAssociation(const OFCondition &exchange)
{
    const bool unusable = exchange.module() == OFM_dcmnet
                          && (exchange.code() == WLSCUC_TIMEOUT || exchange.code() == WLSCUC_REFUSEDDATASET);
    if (unusable)
        WLSCU::abortAssociation();
    else
        WLSCU::releaseAssociation();
}

namespace {
std::mutex waitMutex;
ServerWait wait;
} // namespace

void beginWait(ServerWait::Step step, int boundSeconds)
{
    const std::lock_guard<std::mutex> lock(waitMutex);
    wait.step = step;
    wait.boundSeconds = boundSeconds;
    wait.since = std::chrono::steady_clock::now();
}

OFCondition timedOut(const char *message, int seconds)
{
    char text[120];
    std::snprintf(text, sizeof text, "%s: no complete answer within %d seconds", message, seconds);
    return makeDcmnetCondition(WLSCUC_TIMEOUT, OF_error, text);
}

OFCondition unexpectedResponse(unsigned commandField)
{
    char text[80];
    std::snprintf(text, sizeof text, "DIMSE: Unexpected Response Command Field: 0x%x", commandField);
    return makeDcmnetCondition(DIMSEC_UNEXPECTEDRESPONSE, OF_error, text);
}

} // namespace wlscu_detail

Uint16 failureStatusOf(const OFCondition &condition)
{
    if (condition.module() != OFM_dcmnet || condition.code() != WLSCUC_FAILURESTATUS)
        return 0;
    // statusCondition wrote "<message> failed: status 0x<status> (...)".
    const char *status = std::strstr(condition.text(), " failed: status 0x");
    unsigned int value = 0;
    return status && std::sscanf(status, " failed: status 0x%4x", &value) == 1 ? static_cast<Uint16>(value) : 0;
}

ServerWait WLSCU::currentWait()
{
    const std::lock_guard<std::mutex> lock(wlscu_detail::waitMutex);
    return wlscu_detail::wait;
}

void dumpCondition(const OFCondition &condition)
{
    OFString text;
    DimseCondition::dump(text, condition);
    ofConsole.lockCerr() << text << OFendl;
    ofConsole.unlockCerr();
}
