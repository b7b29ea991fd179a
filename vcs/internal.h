// Helpers shared by the WLSCU sources (not part of the public API).
#ifndef TARVO_VCS_INTERNAL_H
#define TARVO_VCS_INTERNAL_H

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/ofstd/ofcond.h>

namespace wlscu_detail {

/// Maximum receive PDU length of every association this client opens.
const long maxReceivePDU = 16384;

/// DCMTK's own network logger, shared so that one configuration covers both.
OFLogger &networkLogger();

/// Bad condition (WLSCUC_FAILURESTATUS) for a final response with a DIMSE failure,
/// cancel or pending status, good otherwise. message names the request ("N-SET").
OFCondition statusCondition(const char *message, Uint16 status,
                            const char *(*statusText)(Uint16));

} // namespace wlscu_detail

#endif
