// The association and message loop of dicom-peer.
#ifndef TARVO_DICOM_PEER_PEER_H
#define TARVO_DICOM_PEER_PEER_H

#include "options.h"
#include "recorder.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

#include <csignal>
#include <memory>
#include <set>
#include <string>

class Peer
{
public:
    Peer(const PeerOptions &options, Recorder &recorder);
    ~Peer();

    /// Opens the listening socket; afterwards port() is the actual port.
    OFCondition listen();
    int port() const;
    /// Serves associations one after the other until stop becomes non-zero.
    void run(const volatile std::sig_atomic_t &stop);

private:
    enum class Outcome { carryOn, fallSilent, abort };

    void serve(T_ASC_Association *assoc, const volatile std::sig_atomic_t &stop);
    bool negotiate(T_ASC_Association *assoc);
    void messageLoop(T_ASC_Association *assoc, const volatile std::sig_atomic_t &stop);
    Outcome answer(T_ASC_Association *assoc, T_ASC_PresentationContextID presID,
                   T_DIMSE_Message &request, DcmDataset *dataset);
    Outcome answerFind(T_ASC_Association *assoc, T_ASC_PresentationContextID presID,
                       T_DIMSE_C_FindRQ &request);
    Outcome answerNRequest(T_ASC_Association *assoc, T_ASC_PresentationContextID presID,
                           T_DIMSE_Message &request, DcmDataset *dataset);
    std::string createInstance(const T_DIMSE_N_CreateRQ &request, DIC_US &messageID,
                               DIC_US &status);
    std::string setInstance(const T_DIMSE_N_SetRQ &request, DIC_US &messageID, DIC_US &status);
    std::unique_ptr<DcmDataset> statusDetail(unsigned status) const;
    OFCondition sendEventReport(T_ASC_Association *assoc, T_ASC_PresentationContextID presID,
                                const char *instanceUID);
    OFCondition receive(T_ASC_Association *assoc, int timeout,
                        T_ASC_PresentationContextID &presID, T_DIMSE_Message &message,
                        DcmDataset *&dataset);

    PeerOptions options_;
    Recorder &recorder_;
    T_ASC_Network *network_ = nullptr;
    int port_ = 0;
    std::set<std::string> instances_; // MPPS instances created so far
};

#endif
