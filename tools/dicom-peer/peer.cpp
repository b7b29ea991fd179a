#include "peer.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/diutil.h>
// DCMTK offers no call that tells which port a listening network got when
// asked for port 0; its network key is declared here.
#include <dcmtk/dcmnet/dulstruc.h>

#include <arpa/inet.h>
#include <cstring>
#include <iostream>
#include <sys/socket.h>

namespace {

const int pollSeconds = 1;      // how soon a stop request is noticed
const int answerTimeout = 30;   // for the rest of a message that has begun
const long maxReceivePDU = ASC_DEFAULTMAXPDU;

const char *supportedAbstractSyntaxes[] = {
    UID_VerificationSOPClass,
    UID_FINDModalityWorklistInformationModel,
    UID_ModalityPerformedProcedureStepSOPClass,
};

const char *acceptedTransferSyntaxes[] = {
    UID_LittleEndianExplicitTransferSyntax,
    UID_BigEndianExplicitTransferSyntax,
    UID_LittleEndianImplicitTransferSyntax,
};

int listeningPort(T_ASC_Network &network)
{
    const PRIVATE_NETWORKKEY *key = reinterpret_cast<PRIVATE_NETWORKKEY *>(network.network);
    sockaddr_in address;
    socklen_t length = sizeof address;
    if (getsockname(key->networkSpecific.TCP.listenSocket,
                    reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return -1;
    return ntohs(address.sin_port);
}

bool hasDataSet(DcmDataset &commandSet)
{
    Uint16 type = DIMSE_DATASET_NULL;
    commandSet.findAndGetUint16(DCM_CommandDataSetType, type);
    return type != DIMSE_DATASET_NULL;
}

void refuseAllContexts(T_ASC_Parameters *params)
{
    for (int i = 0; i < ASC_countPresentationContexts(params); ++i) {
        T_ASC_PresentationContext context;
        ASC_getPresentationContext(params, i, &context);
        ASC_refusePresentationContext(params, context.presentationContextID,
                                      ASC_P_TRANSFERSYNTAXESNOTSUPPORTED);
    }
}

// N-CREATE-RSP and N-SET-RSP carry the same fields under different structures.
template <typename Response>
void fillNResponse(Response &rsp, DIC_US messageID, DIC_US status, const std::string &instanceUID,
                   bool withDataset, unsigned int uidOptions)
{
    rsp.MessageIDBeingRespondedTo = messageID;
    rsp.DimseStatus = status;
    rsp.DataSetType = withDataset ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
    OFStandard::strlcpy(rsp.AffectedSOPClassUID, UID_ModalityPerformedProcedureStepSOPClass,
                        sizeof rsp.AffectedSOPClassUID);
    OFStandard::strlcpy(rsp.AffectedSOPInstanceUID, instanceUID.c_str(),
                        sizeof rsp.AffectedSOPInstanceUID);
    rsp.opts = uidOptions;
}

T_DIMSE_Message nResponse(bool create, DIC_US messageID, DIC_US status,
                          const std::string &instanceUID, bool withDataset)
{
    T_DIMSE_Message response;
    std::memset(&response, 0, sizeof response);
    if (create) {
        response.CommandField = DIMSE_N_CREATE_RSP;
        fillNResponse(response.msg.NCreateRSP, messageID, status, instanceUID, withDataset,
                      O_NCREATE_AFFECTEDSOPCLASSUID | O_NCREATE_AFFECTEDSOPINSTANCEUID);
    } else {
        response.CommandField = DIMSE_N_SET_RSP;
        fillNResponse(response.msg.NSetRSP, messageID, status, instanceUID, withDataset,
                      O_NSET_AFFECTEDSOPCLASSUID | O_NSET_AFFECTEDSOPINSTANCEUID);
    }
    return response;
}

void logAssociation(T_ASC_Association *assoc, const char *outcome)
{
    std::cout << "association from " << assoc->params->DULparams.callingAPTitle << " to "
              << assoc->params->DULparams.calledAPTitle << ": " << outcome << std::endl;
}

} // namespace

Peer::Peer(const PeerOptions &options, Recorder &recorder)
    : options_(options), recorder_(recorder)
{
}

Peer::~Peer()
{
    if (network_ != nullptr)
        ASC_dropNetwork(&network_);
}

OFCondition Peer::listen()
{
    OFCondition cond = ASC_initializeNetwork(NET_ACCEPTOR, options_.port, answerTimeout, &network_);
    if (cond.good())
        port_ = listeningPort(*network_);
    return cond;
}

int Peer::port() const
{
    return port_;
}

void Peer::run(const volatile std::sig_atomic_t &stop)
{
    while (!stop) {
        T_ASC_Association *assoc = nullptr;
        OFCondition cond = ASC_receiveAssociation(network_, &assoc, maxReceivePDU, NULL, NULL,
                                                  OFFalse, DUL_NOBLOCK, pollSeconds);
        if (cond.good())
            serve(assoc, stop);
        else if (cond != DUL_NOASSOCIATIONREQUEST && assoc != nullptr)
            ASC_dropAssociation(assoc);
        if (assoc != nullptr)
            ASC_destroyAssociation(&assoc);
    }
}

void Peer::serve(T_ASC_Association *assoc, const volatile std::sig_atomic_t &stop)
{
    if (negotiate(assoc))
        messageLoop(assoc, stop);
    // Not ASC_dropSCPAssociation: it waits up to DUL_TIMEOUT for the requestor
    // to close, which would hold up a stop request behind a quiet client.
    ASC_dropAssociation(assoc);
}

bool Peer::negotiate(T_ASC_Association *assoc)
{
    if (options_.aeTitle != assoc->params->DULparams.calledAPTitle) {
        T_ASC_RejectParameters rejection = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                            ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED};
        recorder_.association(*assoc, "rejected");
        logAssociation(assoc, "rejected (called AE title not recognised)");
        ASC_rejectAssociation(assoc, &rejection);
        return false;
    }
    if (options_.refuseTransferSyntaxes)
        refuseAllContexts(assoc->params);
    else
        ASC_acceptContextsWithPreferredTransferSyntaxes(
            assoc->params, supportedAbstractSyntaxes, DIM_OF(supportedAbstractSyntaxes),
            acceptedTransferSyntaxes, DIM_OF(acceptedTransferSyntaxes));
    const bool usable = ASC_countAcceptedPresentationContexts(assoc->params) > 0;
    recorder_.association(*assoc, usable ? "accepted" : "accepted, no presentation context");
    logAssociation(assoc, usable ? "accepted" : "accepted without presentation contexts");
    return ASC_acknowledgeAssociation(assoc).good();
}

OFCondition Peer::receive(T_ASC_Association *assoc, int timeout,
                          T_ASC_PresentationContextID &presID, T_DIMSE_Message &message,
                          DcmDataset *&dataset)
{
    DcmDataset *commandSet = nullptr;
    dataset = nullptr;
    OFCondition cond = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, timeout, &presID,
                                            &message, NULL, &commandSet);
    if (cond.good() && hasDataSet(*commandSet))
        cond = DIMSE_receiveDataSetInMemory(assoc, DIMSE_NONBLOCKING, answerTimeout, &presID,
                                            &dataset, NULL, NULL);
    if (cond.good())
        recorder_.message(presID, *commandSet, dataset);
    delete commandSet;
    return cond;
}

void Peer::messageLoop(T_ASC_Association *assoc, const volatile std::sig_atomic_t &stop)
{
    bool silent = options_.silent;
    while (!stop) {
        T_ASC_PresentationContextID presID = 0;
        T_DIMSE_Message request;
        DcmDataset *dataset = nullptr;
        OFCondition cond = receive(assoc, pollSeconds, presID, request, dataset);
        if (cond == DIMSE_NODATAAVAILABLE)
            continue;
        if (cond == DUL_PEERREQUESTEDRELEASE) {
            recorder_.event("release");
            ASC_acknowledgeRelease(assoc);
            return;
        }
        if (cond.bad()) {
            recorder_.event(cond == DUL_PEERABORTEDASSOCIATION ? "abort" : "broken");
            return;
        }
        Outcome outcome = silent ? Outcome::carryOn : answer(assoc, presID, request, dataset);
        delete dataset;
        if (outcome == Outcome::fallSilent)
            silent = true;
        if (outcome == Outcome::abort) {
            recorder_.event("abort-sent");
            ASC_abortAssociation(assoc);
            return;
        }
    }
    // Stop requested: serve() closes the connection. An A-ABORT here would
    // wait for the requestor to hang up first.
}

// PS3.7 C.4: a failure or warning status may come with an Error Comment.
std::unique_ptr<DcmDataset> Peer::statusDetail(unsigned status) const
{
    if (options_.errorComment.empty() || status == STATUS_Success || DICOM_PENDING_STATUS(status))
        return nullptr;
    auto detail = std::make_unique<DcmDataset>();
    detail->putAndInsertString(DCM_ErrorComment, options_.errorComment.c_str());
    return detail;
}

Peer::Outcome Peer::answer(T_ASC_Association *assoc, T_ASC_PresentationContextID presID,
                           T_DIMSE_Message &request, DcmDataset *dataset)
{
    switch (request.CommandField) {
    case DIMSE_C_ECHO_RQ:
        return DIMSE_sendEchoResponse(assoc, presID, &request.msg.CEchoRQ,
                                      static_cast<DIC_US>(options_.echoStatus),
                                      statusDetail(options_.echoStatus).get())
                       .good()
                   ? Outcome::carryOn
                   : Outcome::abort;
    case DIMSE_C_FIND_RQ:
        return answerFind(assoc, presID, request.msg.CFindRQ);
    case DIMSE_N_CREATE_RQ:
    case DIMSE_N_SET_RQ:
        return answerNRequest(assoc, presID, request, dataset);
    default:
        return Outcome::carryOn; // recorded, nothing to say
    }
}

Peer::Outcome Peer::answerFind(T_ASC_Association *assoc, T_ASC_PresentationContextID presID,
                               T_DIMSE_C_FindRQ &request)
{
    T_DIMSE_C_FindRSP response;
    std::memset(&response, 0, sizeof response);
    for (size_t i = 0; i < options_.findAnswers.size(); ++i) {
        if (static_cast<int>(i) == options_.findAbortAfter)
            return Outcome::abort;
        if (static_cast<int>(i) == options_.findSilentAfter)
            return Outcome::fallSilent;
        DcmFileFormat file;
        if (file.loadFile(options_.findAnswers[i].c_str()).bad()) {
            std::cerr << "dicom-peer: cannot read " << options_.findAnswers[i] << std::endl;
            continue;
        }
        response.DimseStatus = STATUS_Pending;
        if (DIMSE_sendFindResponse(assoc, presID, &request, &response, file.getDataset(), NULL)
                .bad())
            return Outcome::abort;
    }
    response.DimseStatus = static_cast<DIC_US>(options_.findStatus);
    return DIMSE_sendFindResponse(assoc, presID, &request, &response, NULL,
                                  statusDetail(options_.findStatus).get())
               .good()
               ? Outcome::carryOn
               : Outcome::abort;
}

OFCondition Peer::sendEventReport(T_ASC_Association *assoc, T_ASC_PresentationContextID presID,
                                  const char *instanceUID)
{
    T_DIMSE_Message report;
    std::memset(&report, 0, sizeof report);
    report.CommandField = DIMSE_N_EVENT_REPORT_RQ;
    T_DIMSE_N_EventReportRQ &rq = report.msg.NEventReportRQ;
    rq.MessageID = assoc->nextMsgID++;
    OFStandard::strlcpy(rq.AffectedSOPClassUID, UID_ModalityPerformedProcedureStepSOPClass,
                        sizeof rq.AffectedSOPClassUID);
    OFStandard::strlcpy(rq.AffectedSOPInstanceUID, instanceUID, sizeof rq.AffectedSOPInstanceUID);
    rq.EventTypeID = 1;
    rq.DataSetType = DIMSE_DATASET_NULL;
    OFCondition cond = DIMSE_sendMessageUsingMemoryData(assoc, presID, &report, NULL, NULL,
                                                        NULL, NULL);
    if (cond.bad())
        return cond;
    T_DIMSE_Message answer;
    DcmDataset *dataset = nullptr;
    cond = receive(assoc, answerTimeout, presID, answer, dataset);
    delete dataset;
    return cond;
}

Peer::Outcome Peer::answerNRequest(T_ASC_Association *assoc, T_ASC_PresentationContextID presID,
                                   T_DIMSE_Message &request, DcmDataset *dataset)
{
    const bool create = request.CommandField == DIMSE_N_CREATE_RQ;
    DIC_US messageID = 0;
    DIC_US status = 0;
    const std::string instanceUID = create ? createInstance(request.msg.NCreateRQ, messageID, status)
                                           : setInstance(request.msg.NSetRQ, messageID, status);
    if (options_.eventReport && sendEventReport(assoc, presID, instanceUID.c_str()).bad())
        return Outcome::abort;

    if (options_.wrongMessageID)
        ++messageID;
    const bool answerAsCreate = create != options_.wrongCommand;
    // PS3.4 F.7.2.2: an N-SET response may return the attributes it changed.
    DcmDataset *answerData = !answerAsCreate && status == STATUS_Success ? dataset : nullptr;
    T_DIMSE_Message response = nResponse(answerAsCreate, messageID, status, instanceUID,
                                         answerData != nullptr);
    return DIMSE_sendMessageUsingMemoryData(assoc, presID, &response,
                                            statusDetail(status).get(), answerData, NULL, NULL)
                   .good()
               ? Outcome::carryOn
               : Outcome::abort;
}

std::string Peer::createInstance(const T_DIMSE_N_CreateRQ &request, DIC_US &messageID,
                                 DIC_US &status)
{
    messageID = request.MessageID;
    char generated[65];
    // PS3.4 F.7.2.1: without an Affected SOP Instance UID the SCP assigns one.
    const std::string uid = (request.opts & O_NCREATE_AFFECTEDSOPINSTANCEUID)
                                ? request.AffectedSOPInstanceUID
                                : dcmGenerateUniqueIdentifier(generated, SITE_INSTANCE_UID_ROOT);
    status = static_cast<DIC_US>(options_.createStatus);
    if (status == STATUS_Success || DICOM_WARNING_STATUS(status))
        instances_.insert(uid);
    return uid;
}

std::string Peer::setInstance(const T_DIMSE_N_SetRQ &request, DIC_US &messageID, DIC_US &status)
{
    messageID = request.MessageID;
    const std::string uid = request.RequestedSOPInstanceUID;
    // PS3.7 10.1.1.1.8: 0112H No Such Object Instance
    status = instances_.count(uid) ? static_cast<DIC_US>(options_.setStatus)
                                   : STATUS_N_NoSuchObjectInstance;
    return uid;
}
