#include "vcs/internal.h"

#include "vcs/wlscu.h"

#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/ofstd/ofconsol.h>

#include <cstdio>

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

OFCondition statusCondition(const char *message, Uint16 status,
                            const char *(*statusText)(Uint16))
{
    if (!isFailureStatus(status))
        return EC_Normal;
    char text[160];
    std::snprintf(text, sizeof text, "%s failed: status 0x%04x (%s)", message,
                  status, statusText(status));
    return makeDcmnetCondition(WLSCUC_FAILURESTATUS, OF_error, text);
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

void dumpCondition(const OFCondition &condition)
{
    OFString text;
    DimseCondition::dump(text, condition);
    ofConsole.lockCerr() << text << OFendl;
    ofConsole.unlockCerr();
}
