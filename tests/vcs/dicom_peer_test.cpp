// dicom-peer as a program: its command line and shutdown, its strict MPPS
// checks, the data set files of its record and C-CANCEL.
#include "wlscu_test_util.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <sys/wait.h>

using namespace testsupport;

namespace {

std::string contentsOf(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DicomPeer, CommandLineIsCheckedBeforeAnythingStarts)
{
    const struct
    {
        std::vector<std::string> args;
        int exitCode;
        const char *err;
    } cases[] = {
        {{"--bogus"}, 2, "dicom-peer: unknown option '--bogus' (try --help)\n"},
        {{"--port"}, 2, "dicom-peer: option '--port' needs a value (try --help)\n"},
        {{"--port", "65536"}, 2, "dicom-peer: bad value '65536' for option '--port' (try --help)\n"},
        {{"--create-status", "xyz"}, 2,
         "dicom-peer: bad value 'xyz' for option '--create-status' (try --help)\n"},
        {{"--find-answers", "/nonexistent"}, 2,
         "dicom-peer: bad value '/nonexistent' for option '--find-answers' (try --help)\n"},
        {{"--release", "later"}, 2,
         "dicom-peer: bad value 'later' for option '--release' (try --help)\n"},
        {{"--trickle-answer", "-1"}, 2,
         "dicom-peer: bad value '-1' for option '--trickle-answer' (try --help)\n"},
        {{"--deep-find-answer", "0"}, 2,
         "dicom-peer: bad value '0' for option '--deep-find-answer' (try --help)\n"},
        {{"--raw-dataset", "/nonexistent"}, 2,
         "dicom-peer: bad value '/nonexistent' for option '--raw-dataset' (try --help)\n"},
        {{"--transfer-syntax", "deflated"}, 2,
         "dicom-peer: bad value 'deflated' for option '--transfer-syntax' (try --help)\n"},
        {{"--set-response-uid", "long"}, 2,
         "dicom-peer: bad value 'long' for option '--set-response-uid' (try --help)\n"},
        {{"--strict", "--event-reports", "2", "--event-report-interval", "0.5", "--help"}, 0, ""},
        {{"--help"}, 0, ""},
    };
    for (const auto &c : cases) {
        TempDir dir;
        std::vector<std::string> argv = {dicomPeerPath()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess peer(argv, dir.path() + "/out", dir.path() + "/err");
        ASSERT_TRUE(peer.waitForExit()) << c.args[0];
        const int status = peer.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << c.args[0];
        EXPECT_EQ(contentsOf(dir.path() + "/err"), c.err);
        if (c.exitCode == 0) {
            EXPECT_EQ(lines(contentsOf(dir.path() + "/out")).at(0), "Usage: dicom-peer [OPTIONS]");
        }
    }
}

TEST(DicomPeer, LogsEachAssociationAndStopsCleanlyInTheMiddleOfOne)
{
    DicomPeer peer({"--silent"});
    ASSERT_TRUE(WLSCU::negotiateAssociation(NULL, callingAE, peer.aeTitle().c_str(), localhost,
                                            peer.port(), 16384, UID_VerificationSOPClass)
                    .good());
    const int status = peer.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(lines(peer.output()),
              (std::vector<std::string>{
                  "dicom-peer: listening on port " + std::to_string(peer.port()) + " as DCM4CHE",
                  std::string("association from ") + callingAE + " to DCM4CHE: accepted",
                  "dicom-peer: stopped"}));
    ConsoleCapture console;
    EXPECT_TRUE(WLSCU::releaseAssociation().bad()); // the peer has aborted it
    EXPECT_EQ(WLSCU::association, nullptr);
    EXPECT_EQ(WLSCU::network, nullptr);
}

const char *const mppsClass = UID_ModalityPerformedProcedureStepSOPClass;
// WLSCU::negotiateAssociation proposes its one presentation context as ID 1.
const T_ASC_PresentationContextID onlyContext = 1;
const char *const stepUID = "1.2.276.0.7230010.3.1.4.8323329.77.2";

// Everything the strict peer asks of an N-CREATE, most of it empty.
DcmDataset completeCreate()
{
    DcmDataset attributes;
    DcmItem *step = nullptr;
    attributes.findOrCreateSequenceItem(DCM_ScheduledStepAttributesSequence, step);
    step->putAndInsertString(DCM_StudyInstanceUID, "1.2.276.0.7230010.3.1.2.8323329.1");
    for (const DcmTagKey &key :
         {DCM_ReferencedStudySequence, DCM_AccessionNumber, DCM_RequestedProcedureID,
          DCM_RequestedProcedureDescription, DCM_ScheduledProcedureStepID,
          DCM_ScheduledProcedureStepDescription, DCM_ScheduledProtocolCodeSequence})
        step->insertEmptyElement(key);
    for (const DcmTagKey &key :
         {DCM_PatientName, DCM_PatientID, DCM_PatientBirthDate, DCM_PatientSex,
          DCM_ReferencedPatientSequence, DCM_PerformedStationName, DCM_PerformedLocation,
          DCM_PerformedProcedureStepDescription, DCM_PerformedProcedureTypeDescription,
          DCM_ProcedureCodeSequence, DCM_PerformedProcedureStepEndDate,
          DCM_PerformedProcedureStepEndTime, DCM_StudyID, DCM_PerformedProtocolCodeSequence,
          DCM_PerformedSeriesSequence})
        attributes.insertEmptyElement(key);
    attributes.putAndInsertString(DCM_PerformedProcedureStepID, "PPS1");
    attributes.putAndInsertString(DCM_PerformedStationAETitle, callingAE);
    attributes.putAndInsertString(DCM_PerformedProcedureStepStartDate, "20240501");
    attributes.putAndInsertString(DCM_PerformedProcedureStepStartTime, "101500");
    attributes.putAndInsertString(DCM_PerformedProcedureStepStatus, "IN PROGRESS");
    attributes.putAndInsertString(DCM_Modality, "CT");
    return attributes;
}

// Everything the strict peer asks of the N-SET that completes the step.
DcmDataset completeSet()
{
    DcmDataset modifications;
    modifications.putAndInsertString(DCM_PerformedProcedureStepStatus, "COMPLETED");
    modifications.putAndInsertString(DCM_PerformedProcedureStepEndDate, "20240501");
    modifications.putAndInsertString(DCM_PerformedProcedureStepEndTime, "103000");
    DcmItem *series = nullptr;
    modifications.findOrCreateSequenceItem(DCM_PerformedSeriesSequence, series);
    series->putAndInsertString(DCM_ProtocolName, "CHEST");
    series->putAndInsertString(DCM_SeriesInstanceUID, "1.2.276.0.7230010.3.1.3.8323329.1");
    for (const DcmTagKey &key :
         {DCM_PerformingPhysicianName, DCM_OperatorsName, DCM_SeriesDescription,
          DCM_RetrieveAETitle, DCM_ReferencedImageSequence,
          DCM_ReferencedNonImageCompositeSOPInstanceSequence})
        series->insertEmptyElement(key);
    return modifications;
}

// An N-CREATE or N-SET of uid, sent with DCMTK's own calls on an association
// of the client: the client's exchange would declare a character set of its
// own for text outside ASCII, and keeps the status detail to itself.
struct NAnswer
{
    Uint16 status;
    std::string errorComment;
};

T_DIMSE_Message nRequest(bool create, const std::string &uid)
{
    T_DIMSE_Message request = {};
    if (create) {
        request.CommandField = DIMSE_N_CREATE_RQ;
        T_DIMSE_N_CreateRQ &rq = request.msg.NCreateRQ;
        rq.MessageID = WLSCU::association->nextMsgID++;
        rq.DataSetType = DIMSE_DATASET_PRESENT;
        OFStandard::strlcpy(rq.AffectedSOPClassUID, mppsClass, sizeof rq.AffectedSOPClassUID);
        OFStandard::strlcpy(rq.AffectedSOPInstanceUID, uid.c_str(),
                            sizeof rq.AffectedSOPInstanceUID);
        rq.opts = O_NCREATE_AFFECTEDSOPINSTANCEUID;
    } else {
        request.CommandField = DIMSE_N_SET_RQ;
        T_DIMSE_N_SetRQ &rq = request.msg.NSetRQ;
        rq.MessageID = WLSCU::association->nextMsgID++;
        rq.DataSetType = DIMSE_DATASET_PRESENT;
        OFStandard::strlcpy(rq.RequestedSOPClassUID, mppsClass, sizeof rq.RequestedSOPClassUID);
        OFStandard::strlcpy(rq.RequestedSOPInstanceUID, uid.c_str(),
                            sizeof rq.RequestedSOPInstanceUID);
    }
    return request;
}

NAnswer exchange(const DicomPeer &peer, bool create, const std::string &uid, DcmDataset &dataset)
{
    if (WLSCU::negotiateAssociation(NULL, callingAE, peer.aeTitle().c_str(), localhost,
                                    peer.port(), 16384, mppsClass)
            .bad())
        return {0xFFFF, "no association"};
    T_DIMSE_Message request = nRequest(create, uid);
    T_DIMSE_Message response = {};
    T_ASC_PresentationContextID presID = onlyContext;
    DcmDataset *detail = nullptr;
    DcmDataset *responseData = nullptr;
    OFCondition cond = DIMSE_sendMessageUsingMemoryData(WLSCU::association, presID, &request,
                                                        NULL, &dataset, NULL, NULL);
    if (cond.good())
        cond = DIMSE_receiveCommand(WLSCU::association, DIMSE_NONBLOCKING, 10, &presID,
                                    &response, &detail);
    const T_DIMSE_DataSetType responseDataType =
        create ? response.msg.NCreateRSP.DataSetType : response.msg.NSetRSP.DataSetType;
    if (cond.good() && responseDataType != DIMSE_DATASET_NULL)
        cond = DIMSE_receiveDataSetInMemory(WLSCU::association, DIMSE_NONBLOCKING, 10, &presID,
                                            &responseData, NULL, NULL);
    WLSCU::releaseAssociation();
    OFString comment;
    if (detail != nullptr)
        detail->findAndGetOFString(DCM_ErrorComment, comment);
    delete detail;
    delete responseData;
    if (cond.bad())
        return {0xFFFF, cond.text()};
    return {create ? response.msg.NCreateRSP.DimseStatus : response.msg.NSetRSP.DimseStatus,
            comment.c_str()};
}

using Change = std::function<void(DcmDataset &)>;

void noChange(DcmDataset &)
{
}

Change put(const DcmTagKey &key, const char *value)
{
    return [=](DcmDataset &dataset) { dataset.putAndInsertString(key, value); };
}

// Deletes key wherever it is, inside sequence items too.
Change remove(const DcmTagKey &key)
{
    return [=](DcmDataset &dataset) { dataset.findAndDeleteElement(key, OFTrue, OFTrue); };
}

Change emptySeries = [](DcmDataset &dataset) {
    dataset.findAndDeleteElement(DCM_PerformedSeriesSequence);
    dataset.insertEmptyElement(DCM_PerformedSeriesSequence);
};

// PS3.4 F.7.2 as the strict peer applies it, one request after a history.
TEST(DicomPeer, StrictModeRefusesWhatTheMppsRulesForbid)
{
    enum class Before { nothing, created, completed, completionRefused };
    const std::string latin1Name = "M\xfcller^J\xf6rg";
    const struct
    {
        Before before;
        bool create; // else N-SET
        Change change; // of the complete request
        std::string uid;
        Uint16 status;
        const char *comment;
    } cases[] = {
        {Before::nothing, true, noChange, stepUID, 0x0000, ""},
        {Before::nothing, true, remove(DCM_Modality), stepUID, 0x0120,
         "Missing (0008,0060) Modality"},
        {Before::nothing, true, put(DCM_PerformedProcedureStepID, ""), stepUID, 0x0121,
         "Empty (0040,0253) PerformedProcedureStepID"},
        {Before::nothing, true, remove(DCM_StudyInstanceUID), stepUID, 0x0120,
         "Missing (0020,000D) StudyInstanceUID"},
        {Before::nothing, true, put(DCM_PerformedProcedureStepStatus, "COMPLETED"), stepUID, 0x0106,
         "Invalid (0040,0252) PerformedProcedureStepStatus"},
        {Before::nothing, true, put(DCM_PatientName, latin1Name.c_str()), stepUID, 0x0120,
         "Missing (0008,0005) SpecificCharacterSet"},
        {Before::nothing, true,
         [&](DcmDataset &dataset) {
             put(DCM_SpecificCharacterSet, "ISO_IR 192")(dataset);
             put(DCM_PatientName, latin1Name.c_str())(dataset);
         },
         stepUID, 0x0106, "Invalid (0008,0005) SpecificCharacterSet"},
        {Before::created, true, noChange, stepUID, 0x0111,
         "Duplicate (0000,1000) AffectedSOPInstanceUID"},
        {Before::created, false, noChange, stepUID, 0x0000, ""},
        {Before::created, false, put(DCM_PerformedProcedureStepStatus, "DISCONTINUED"), stepUID,
         0x0000, ""},
        // The N-CREATE left the end date empty, and this N-SET does not fill it.
        {Before::created, false, remove(DCM_PerformedProcedureStepEndDate), stepUID, 0x0121,
         "Empty (0040,0250) PerformedProcedureStepEndDate"},
        {Before::created, false, emptySeries, stepUID, 0x0121,
         "Empty (0040,0340) PerformedSeriesSequence"},
        {Before::created, false,
         [](DcmDataset &dataset) {
             emptySeries(dataset);
             put(DCM_PerformedProcedureStepStatus, "DISCONTINUED")(dataset);
         },
         stepUID, 0x0000, ""},
        {Before::created, false, remove(DCM_ProtocolName), stepUID, 0x0120,
         "Missing (0018,1030) ProtocolName"},
        {Before::created, false, put(DCM_PatientName, "Doe^John"), stepUID, 0x0106,
         "Not allowed (0010,0010) PatientName"},
        {Before::created, false, put(DCM_PerformedProcedureStepStatus, "DONE"), stepUID, 0x0106,
         "Invalid (0040,0252) PerformedProcedureStepStatus"},
        {Before::completed, false, noChange, stepUID, 0x0110,
         "Performed Procedure Step Object may no longer be updated"},
        {Before::completionRefused, false, noChange, stepUID, 0x0000, ""},
        {Before::created, false, noChange, "1.2.3.4", 0x0112,
         "Unknown (0000,1001) RequestedSOPInstanceUID"},
        {Before::created, false, noChange, "", 0x0112, "Empty (0000,1001) RequestedSOPInstanceUID"},
    };
    int row = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE("row " + std::to_string(row++));
        DicomPeer peer({"--strict"});
        ConsoleCapture console;
        DcmDataset create = completeCreate();
        DcmDataset set = completeSet();
        DcmDataset incomplete = completeSet();
        emptySeries(incomplete);
        if (c.before != Before::nothing) {
            ASSERT_EQ(exchange(peer, true, stepUID, create).status, 0x0000);
        }
        if (c.before == Before::completed) {
            ASSERT_EQ(exchange(peer, false, stepUID, set).status, 0x0000);
        }
        if (c.before == Before::completionRefused) {
            ASSERT_EQ(exchange(peer, false, stepUID, incomplete).status, 0x0121);
        }
        DcmDataset request = c.create ? completeCreate() : completeSet();
        c.change(request);
        NAnswer answer = exchange(peer, c.create, c.uid, request);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.errorComment, c.comment);
    }
}

TEST(DicomPeer, RecordedDatasetDecodesByItsCharacterSet)
{
    DicomPeer peer({"--strict"});
    DcmDataset attributes = completeCreate();
    attributes.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
    attributes.putAndInsertString(DCM_PatientName, "M\xfcller^J\xf6rg");
    ASSERT_EQ(exchange(peer, true, stepUID, attributes).status, 0x0000);

    std::vector<PeerEvent> messages = messagesOf(peer.events());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].datasetFile, peer.recordFile() + ".1.dcm");
    std::unique_ptr<DcmFileFormat> file = loadRecordedDataset(messages[0]);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->getDataset()->convertToUTF8().good());
    OFString name;
    file->getDataset()->findAndGetOFString(DCM_PatientName, name);
    EXPECT_EQ(name, "M\xc3\xbcller^J\xc3\xb6rg");
}

// Sends a C-CANCEL-RQ as soon as the first answer is in, as DCMTK's findscu does.
struct CancelAtFirstAnswer
{
    T_ASC_Association *association;
    int answers;
};

void cancelAtFirstAnswer(void *state, T_DIMSE_C_FindRQ *request, int, T_DIMSE_C_FindRSP *,
                         DcmDataset *)
{
    auto *cancel = static_cast<CancelAtFirstAnswer *>(state);
    if (++cancel->answers == 1)
        DIMSE_sendCancelRequest(cancel->association, onlyContext, request->MessageID);
}

TEST(DicomPeer, CancelStopsTheAnswersWithStatusFE00)
{
    // The delay lets the cancel arrive before the second answer is due.
    DicomPeer peer({"--answer-delay", "300"}, "twelve");
    ASSERT_TRUE(WLSCU::negotiateAssociation(NULL, callingAE, peer.aeTitle().c_str(), localhost,
                                            peer.port(), 16384,
                                            UID_FINDModalityWorklistInformationModel)
                    .good());
    T_DIMSE_C_FindRQ request = {};
    request.MessageID = WLSCU::association->nextMsgID++;
    OFStandard::strlcpy(request.AffectedSOPClassUID, UID_FINDModalityWorklistInformationModel,
                        sizeof request.AffectedSOPClassUID);
    request.DataSetType = DIMSE_DATASET_PRESENT;
    DcmDataset identifier = worklistIdentifier();
    CancelAtFirstAnswer cancel = {WLSCU::association, 0};
    int responses = 0;
    T_DIMSE_C_FindRSP response = {};
    DcmDataset *detail = nullptr;
    OFCondition cond = DIMSE_findUser(WLSCU::association, onlyContext, &request, &identifier,
                                      responses, cancelAtFirstAnswer, &cancel, DIMSE_NONBLOCKING,
                                      10, &response, &detail);
    delete detail;
    EXPECT_TRUE(WLSCU::releaseAssociation().good());
    ASSERT_TRUE(cond.good()) << cond.text();
    EXPECT_EQ(response.DimseStatus, STATUS_FIND_Cancel);
    EXPECT_EQ(cancel.answers, 1);

    std::vector<PeerEvent> messages = messagesOf(peer.waitForEvents(4));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].value("CommandField"), "0x0fff");
    EXPECT_EQ(messages[1].value("MessageIDBeingRespondedTo"), std::to_string(request.MessageID));
}

} // namespace
