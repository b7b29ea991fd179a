// Helpers shared by the WLSCU sources (not part of the public API).
#ifndef TARVO_VCS_INTERNAL_H
#define TARVO_VCS_INTERNAL_H

#include "vcs/wlscu.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/ofstd/ofcond.h>

namespace wlscu_detail {

/// Maximum receive PDU length of every association this client opens.
const long maxReceivePDU = 16384;

/// DCMTK's own network logger, shared so that one configuration covers both.
OFLogger &networkLogger();

/// How much longer than DCMTK's own wait for a message to begin the watchdog waits for the
/// whole exchange, so that a silent peer still ends with DCMTK's own condition.
const int graceSeconds = 1;

/// Records the step the running exchange has reached (WLSCU::currentWait()), from now on.
void beginWait(ServerWait::Step step, int boundSeconds);

/// WLSCUC_TIMEOUT: "<message>: no complete answer within <seconds> seconds".
OFCondition timedOut(const char *message, int seconds);

/// dcmnet error 0211H: "DIMSE: Unexpected Response Command Field: 0x%x".
OFCondition unexpectedResponse(unsigned commandField);

/// Ends the open association after an exchange: released, or aborted when the exchange left
/// it in no state to be released (it timed out and its connection is shut down, or a data set
/// was refused in the middle of a message).
void endAssociation(const OFCondition &exchange);

/// Bad condition (WLSCUC_FAILURESTATUS) for a final response with a DIMSE failure,
/// cancel or pending status, good otherwise. message names the request ("N-SET"). What the
/// response's status detail (may be NULL) says about the failure follows the status:
/// "; the server says \"<Error Comment>\"; error ID <n>; attributes (0008,0060) Modality, ...".
OFCondition statusCondition(const char *message, Uint16 status,
                            const char *(*statusText)(Uint16), DcmDataset *statusDetail);

} // namespace wlscu_detail

#endif
