// What DCMTK 3.6.7 knows of an association but does not hand out readily. Header-only, so that
// the project's DICOM peer shares it without linking the client.
#ifndef TARVO_VCS_ASSOCIATION_ACCESS_H
#define TARVO_VCS_ASSOCIATION_ACCESS_H

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/dul.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace association_access {

// DcmTransportConnection::getSocket() is protected; a derived class may name it, and its
// member pointer then works on any connection.
struct SocketAccess : DcmTransportConnection
{
    static int socketOf(DcmTransportConnection &connection)
    {
        return (connection.*(&SocketAccess::getSocket))();
    }
};

/// The TCP socket under an association; -1 once DCMTK has closed it (after an A-ABORT).
inline int socketOf(T_ASC_Association *association)
{
    DcmTransportConnection *connection = DUL_getTransportConnection(association->DULassociation);
    return connection ? SocketAccess::socketOf(*connection) : -1;
}

/// The transfer syntax accepted for a presentation context; Implicit VR Little Endian, the
/// default transfer syntax, when the context is unknown.
inline E_TransferSyntax transferSyntaxOf(T_ASC_Association *association, T_ASC_PresentationContextID presID)
{
    T_ASC_PresentationContext context;
    if (ASC_findAcceptedPresentationContext(association->params, presID, &context).bad())
        return EXS_LittleEndianImplicit;
    return DcmXfer(context.acceptedTransferSyntax).getXfer();
}

/// Sends small writes at once: with Nagle's algorithm each message that follows a small write
/// waits for the other side's delayed acknowledgement (about 40 ms). Set on the socket itself:
/// DCMTK would set it when the environment asks (TCP_NODELAY), but changing the environment
/// while other threads read it is not safe.
inline void sendWithoutDelay(int socket)
{
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace association_access

#endif
