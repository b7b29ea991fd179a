// Start, Complete and Abort of a selected scheduled step, driven through the window against
// wlmscpfs (the worklist) and the project's DICOM peer (the MPPS server).

#include "tests/gui/message_box.h"
#include "tests/gui/window_fixture.h"
#include "gui/UnfinishedSteps.h"

#include "build_config.h"
#include "settings/DefaultsController.h"
#include "vcs/wlscu.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <map>
#include <optional>
#include <regex>

using testsupport::ConsoleCapture;
using testsupport::DicomPeer;
using testsupport::PeerEvent;
using testsupport::WorklistServer;
using testsupport::lines;

namespace
{
class ProcedureSteps : public MainWindowWithServers
{
protected:
    void TearDown() override
    {
        DefaultsController& store = DefaultsController::instance();
        store.DeleteAll();
        MainWindowWithServers::TearDown();
    }

    // Queries the worklist and lists the step of the worklist row in the procedure-step grid.
    void listStepOfRecord(int record)
    {
        ConsoleCapture quiet;
        window->click(window->queryButton);
        selectRows(window->worklistGrid, record, record);
        selectRows(window->scheduledStepGrid, 0, 0);
    }
    void pick(int row) { window->procedureStepGrid->SelectRow(row); }

    // The performed step remembered for the scheduled step of worklist record index.
    std::optional<PerformedStep> remembered(int index) const
    {
        const WorklistItem& item = worklistItems.at(index);
        const std::vector<PerformedStep> steps = window->performedSteps.read();
        const PerformedStep* latest =
            latestOf(steps, {item.patientID.c_str(), item.studyInstanceUID.c_str(),
                                                     item.accessionNumber.c_str(), item.requestedProcedureID.c_str(),
                                                     item.spsID.c_str()});
        return latest ? std::optional<PerformedStep>(*latest) : std::nullopt;
    }

    std::vector<PeerEvent> messages(const DicomPeer& peer, const std::string& commandField) const
    {
        std::vector<PeerEvent> found;
        for (const PeerEvent& event : peer.events())
            if (event.kind == "message" && event.value("CommandField") == commandField)
                found.push_back(event);
        return found;
    }

    // The dump's elements with dates, times and made UIDs masked.
    static std::vector<std::string> elements(const std::string& dump)
    {
        std::vector<std::string> result;
        for (std::string line : datasetElements(dump))
        {
            line = std::regex_replace(line, std::regex(R"(^(\(0040,02..\) DA) \[\d{8}\])"), "$1 [<date>]");
            line = std::regex_replace(line, std::regex(R"(^(\(0040,02..\) TM) \[\d{6}\])"), "$1 [<time>]");
            line = std::regex_replace(line, std::regex(R"(\(0020,000e\) UI \[[0-9.]+\])"), "(0020,000e) UI [<uid>]");
            result.push_back(line);
        }
        return result;
    }
};
} // namespace

namespace
{
const std::vector<std::string> createdStepOfVirtanen = {
    "(0008,0060) CS [CT]",
    "(0008,1032) SQ (Sequence with explicit length #=0)",
    "(fffe,e0dd) na (SequenceDelimitationItem for re-encod.)",
    "(0008,1120) SQ (Sequence with explicit length #=0)",
    "(fffe,e0dd) na (SequenceDelimitationItem for re-encod.)",
    "(0010,0010) PN [Virtanen^Aino]",
    "(0010,0020) LO [P1001]",
    "(0010,0030) DA [19700101]",
    "(0010,0040) CS [F]",
    "(0020,0010) SH (no value available)",
    "(0040,0241) AE [DIZUDUDURI]",
    "(0040,0242) SH (no value available)",
    "(0040,0243) SH (no value available)",
    "(0040,0244) DA [<date>]",
    "(0040,0245) TM [<time>]",
    "(0040,0250) DA (no value available)",
    "(0040,0251) TM (no value available)",
    "(0040,0252) CS [IN PROGRESS]",
    "(0040,0253) SH [1]",
    "(0040,0254) LO (no value available)",
    "(0040,0255) LO (no value available)",
    "(0040,0260) SQ (Sequence with explicit length #=0)",
    "(fffe,e0dd) na (SequenceDelimitationItem for re-encod.)",
    "(0040,0270) SQ (Sequence with explicit length #=1)",
    "  (fffe,e000) na (Item with explicit length #=8)",
    "    (0008,0050) SH [A1001]",
    "    (0008,1110) SQ (Sequence with explicit length #=0)",
    "    (fffe,e0dd) na (SequenceDelimitationItem for re-encod.)",
    "    (0020,000d) UI [1.2.276.0.7230010.3.1.2.8323329.1001]",
    "    (0032,1060) LO [CT Thorax]",
    "    (0040,0007) LO [Thorax without contrast]",
    "    (0040,0008) SQ (Sequence with explicit length #=0)",
    "    (fffe,e0dd) na (SequenceDelimitationItem for re-encod.)",
    "    (0040,0009) SH [SPS1001]",
    "    (0040,1001) SH [RP1001]",
    "  (fffe,e00d) na (ItemDelimitationItem for re-encoding)",
    "(fffe,e0dd) na (SequenceDelimitationItem for re-encod.)",
    "(0040,0340) SQ (Sequence with explicit length #=0)",
    "(fffe,e0dd) na (SequenceDelimitationItem for re-encod.)",
};

std::vector<std::string> finalState(bool completed, const std::string& physician = "Phys.Name",
                                    const std::string& operatorName = "Op.Name",
                                    const std::string& protocol = "PROTOCOL UNDEFINED")
{
    return {
        "(0040,0250) DA [<date>]",
        "(0040,0251) TM [<time>]",
        completed ? "(0040,0252) CS [COMPLETED]" : "(0040,0252) CS [DISCONTINUED]",
        "(0040,0340) SQ (Sequence with explicit length #=1)",
        "  (fffe,e000) na (Item with explicit length #=8)",
        "    (0008,0054) AE (no value available)",
        "    (0008,103e) LO (no value available)",
        "    (0008,1050) PN [" + physician + "]",
        operatorName.empty() ? "    (0008,1070) PN (no value available)" : "    (0008,1070) PN [" + operatorName + "]",
        "    (0008,1140) SQ (Sequence with explicit length #=0)",
        "    (fffe,e0dd) na (SequenceDelimitationItem for re-encod.)",
        "    (0018,1030) LO [" + protocol + "]",
        "    (0020,000e) UI [<uid>]",
        "    (0040,0220) SQ (Sequence with explicit length #=0)",
        "    (fffe,e0dd) na (SequenceDelimitationItem for re-encod.)",
        "  (fffe,e00d) na (ItemDelimitationItem for re-encoding)",
        "(fffe,e0dd) na (SequenceDelimitationItem for re-encod.)",
    };
}

std::string seriesUid(const PeerEvent& nSet)
{
    std::smatch match;
    std::regex_search(nSet.dataset, match, std::regex(R"(\(0020,000e\) UI \[([0-9.]+)\])"));
    return match.size() > 1 ? match[1].str() : std::string();
}

const std::string create = "0x0140";
// Where the other instance of the crash and two-instance tests finds its server.
const char* const crashPeerPort = "TARVO_TEST_CRASH_PEER_PORT";
const std::string set = "0x0120";

// One peer serves the worklist (the "basic" answers, in file order) and the MPPS messages,
// checking them as a strict RIS does.
class StepsAgainstOnePeer : public ProcedureSteps
{
protected:
    explicit StepsAgainstOnePeer(std::vector<std::string> flags = {}) : peer(strict(std::move(flags)), "basic") {}
    static std::vector<std::string> strict(std::vector<std::string> flags)
    {
        flags.push_back("--strict");
        return flags;
    }

    // The program starts again, with a new window, and completes the step of worklist record 0,
    // which an earlier run started as the performed step uid.
    void completeAfterARestart(const std::string& uid)
    {
        window->Destroy();
        harness::processPendingEvents();
        window = new OpenAppDelegate();
        window->Show(true);
        useWorklistServer(peer.port(), peer.aeTitle());
        useMppsServer(peer.port(), peer.aeTitle());
        listStepOfRecord(0);
        EXPECT_EQ((std::vector<std::string>{"SPS1001", uid, "in progress", "Virtanen^Aino", "P1001"}), row(window->procedureStepGrid, 0));
        pick(0);
        window->click(window->completeButton);
        const auto sets = messages(peer, set);
        ASSERT_EQ(1u, sets.size());
        EXPECT_EQ(uid, sets[0].value("RequestedSOPInstanceUID"));
        EXPECT_EQ("completed", window->procedureStepGrid->GetCellValue(0, 2).ToStdString());
    }
    // Runs this binary again as another instance of the program, on the same user data folder,
    // which starts the step of worklist record 0 and then waits to be killed; uid is the one it
    // started, empty when it did not within 30 seconds.
    std::unique_ptr<testsupport::CapturedProcess> startInAnotherInstance(std::string& uid) const
    {
        auto other = std::make_unique<testsupport::CapturedProcess>(
            // Under its own name: the toolkit names the user data folder after the program.
            std::vector<std::string>{std::filesystem::read_symlink("/proc/self/exe").string(),
                                     "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=*DISABLED_StartsAStepAndWaitsToBeKilled"},
            std::map<std::string, std::string>{{"TARVO_TEST_HOME", harness::homeDir().ToStdString()},
                                               {crashPeerPort, std::to_string(peer.port())}});
        uid.clear();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (uid.empty() && std::chrono::steady_clock::now() < deadline &&
               other->waitForExit(std::chrono::milliseconds(50)) == -1)
            for (const std::string& line : testsupport::lines(other->standardOutput()))
                if (line.rfind("started ", 0) == 0)
                    uid = line.substr(8);
        return other;
    }
    void SetUp() override
    {
        ProcedureSteps::SetUp();
        useWorklistServer(peer.port(), peer.aeTitle());
        useMppsServer(peer.port(), peer.aeTitle());
    }
    DicomPeer peer;
};

class StepsAgainstARefusingServer : public StepsAgainstOnePeer
{
protected:
    StepsAgainstARefusingServer() : StepsAgainstOnePeer({"--create-status", "0110"}) {}
};
} // namespace

TEST_F(StepsAgainstOnePeer, StartCreatesTheStepAndShowsTheUidTheServerAssigned)
{
    listStepOfRecord(0);
    pick(0);
    ConsoleCapture console;
    window->click(window->startButton);

    const auto creates = messages(peer, create);
    ASSERT_EQ(1u, creates.size());
    EXPECT_FALSE(creates[0].has("AffectedSOPInstanceUID"));
    EXPECT_EQ("1", creates[0].value("MessageID"));
    EXPECT_EQ(createdStepOfVirtanen, elements(creates[0].dataset));

    const std::string uid = window->procedureStepGrid->GetCellValue(0, 1).ToStdString();
    EXPECT_FALSE(uid.empty());
    EXPECT_EQ((std::vector<std::string>{"SPS1001", uid, "in progress", "Virtanen^Aino", "P1001"}), row(window->procedureStepGrid, 0));
    const std::optional<PerformedStep> performed = remembered(0);
    ASSERT_TRUE(performed);
    EXPECT_EQ(uid, performed->sopInstanceUid);
    EXPECT_EQ(StepState::inProgress, performed->state);
    EXPECT_EQ("", console.out());
    EXPECT_EQ("", console.err());
    EXPECT_EQ("Line: 892found\n", console.log());

    window->click(window->completeButton);
    const auto sets = messages(peer, set);
    ASSERT_EQ(1u, sets.size());
    EXPECT_EQ(uid, sets[0].value("RequestedSOPInstanceUID"));
}

TEST_F(StepsAgainstOnePeer, StartWithTheProgramsOwnUidSendsIt)
{
    DefaultsController::instance().Write(DefaultsController::keySopiudByScu, true);
    listStepOfRecord(0);
    pick(0);
    window->click(window->startButton);
    window->click(window->completeButton);
    ShownMessageBox asked;
    // A step ended may be performed again, once the operator confirms it.
    wxTEST_DIALOG(window->click(window->startButton), AnsweredMessageBox(asked, wxID_YES));

    const auto creates = messages(peer, create);
    ASSERT_EQ(2u, creates.size());
    const std::string first = creates[0].value("AffectedSOPInstanceUID");
    const std::string second = creates[1].value("AffectedSOPInstanceUID");
    EXPECT_EQ(TARVO_UID_ROOT ".1.4.", first.substr(0, std::string(TARVO_UID_ROOT ".1.4.").size()));
    EXPECT_NE(first, second);
    // The second performed step is the one shown, and Complete goes to it.
    EXPECT_EQ(second, window->procedureStepGrid->GetCellValue(0, 1).ToStdString());
    ASSERT_TRUE(remembered(0));
    EXPECT_EQ(second, remembered(0)->sopInstanceUid);
    window->click(window->completeButton);
    EXPECT_EQ(second, messages(peer, set).at(1).value("RequestedSOPInstanceUID"));
}

TEST_F(StepsAgainstOnePeer, CompleteAndAbortSendTheFinalStateWithTheStoredNames)
{
    listStepOfRecord(0);
    pick(0);
    window->click(window->startButton);
    // A step in progress has a row colour of its own; an ended one has none.
    EXPECT_EQ(inProgressColour, window->procedureStepGrid->GetCellBackgroundColour(0, 4));

    window->click(window->completeButton);
    EXPECT_EQ("completed", window->procedureStepGrid->GetCellValue(0, 2).ToStdString());
    EXPECT_EQ(window->procedureStepGrid->GetDefaultCellBackgroundColour(),
              window->procedureStepGrid->GetCellBackgroundColour(0, 4))
        << window->procedureStepGrid->GetDefaultCellBackgroundColour().GetAsString(wxC2S_HTML_SYNTAX) << " "
        << window->procedureStepGrid->GetCellBackgroundColour(0, 4).GetAsString(wxC2S_HTML_SYNTAX);
    DefaultsController& store = DefaultsController::instance();
    store.Write(DefaultsController::keyProtocolName, "CHEST PA");
    store.Write(DefaultsController::keyPerformingPhysicianName, "Koski^Olli");
    store.Write(DefaultsController::keyOperatorsName, "");
    ShownMessageBox asked;
    wxTEST_DIALOG(window->click(window->startButton), AnsweredMessageBox(asked, wxID_YES));
    window->click(window->abortButton);
    EXPECT_EQ("discontinued", window->procedureStepGrid->GetCellValue(0, 2).ToStdString());
    // A blank protocol still goes out named: Protocol Name must have a value.
    store.Write(DefaultsController::keyProtocolName, "  ");
    wxTEST_DIALOG(window->click(window->startButton), AnsweredMessageBox(asked, wxID_YES));
    window->click(window->completeButton);

    const auto sets = messages(peer, set);
    ASSERT_EQ(3u, sets.size());
    EXPECT_EQ(finalState(true), elements(sets[0].dataset));
    EXPECT_EQ(finalState(false, "Koski^Olli", "", "CHEST PA"), elements(sets[1].dataset));
    EXPECT_EQ(finalState(true, "Koski^Olli", "", "PROTOCOL UNDEFINED"), elements(sets[2].dataset));
    const std::string seriesPrefix = TARVO_UID_ROOT ".1.3.";
    EXPECT_EQ(seriesPrefix, seriesUid(sets[0]).substr(0, seriesPrefix.size()));
    EXPECT_NE(seriesUid(sets[0]), seriesUid(sets[1]));
}

TEST_F(StepsAgainstOnePeer, AKnownStepShowsItsUidAgainAfterANewQuery)
{
    listStepOfRecord(1);
    pick(0);
    window->click(window->startButton);
    ASSERT_TRUE(remembered(1));
    const std::string uid = remembered(1)->sopInstanceUid;

    listStepOfRecord(1);
    EXPECT_EQ((std::vector<std::string>{"SPS1002", uid, "in progress", "Korhonen^Mikko", "P1002"}), row(window->procedureStepGrid, 0));
}

TEST_F(StepsAgainstOnePeer, AStepStartedBeforeARestartIsCompletedAfterIt)
{
    listStepOfRecord(0);
    pick(0);
    window->click(window->startButton);
    const std::string uid = window->procedureStepGrid->GetCellValue(0, 1).ToStdString();
    ASSERT_FALSE(uid.empty());
    completeAfterARestart(uid);
}

// Not a test of its own: the crash test below runs this binary again for it, as the program
// that starts a step and is then killed.
TEST_F(ProcedureSteps, DISABLED_StartsAStepAndWaitsToBeKilled)
{
    const char* port = std::getenv(crashPeerPort);
    ASSERT_NE(nullptr, port);
    useWorklistServer(std::atoi(port), "DCM4CHE");
    useMppsServer(std::atoi(port), "DCM4CHE");
    listStepOfRecord(0);
    pick(0);
    window->click(window->startButton);
    std::cout << "started " << window->procedureStepGrid->GetCellValue(0, 1).ToStdString() << std::endl;
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

TEST_F(StepsAgainstOnePeer, AStepStartedBeforeACrashIsCompletedAfterIt)
{
    std::string uid;
    const auto crashing = startInAnotherInstance(uid);
    ASSERT_FALSE(uid.empty()) << crashing->standardOutput() << crashing->standardError();
    ::kill(crashing->pid(), SIGKILL);
    completeAfterARestart(uid);
}

TEST_F(StepsAgainstOnePeer, NothingIsSentWithoutAStepTheWorklistNamesOnce)
{
    listStepOfRecord(0);
    struct Case
    {
        const char* what;
        std::function<void()> prepare;
        wxButton* button;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"no row selected", [this] { window->procedureStepGrid->ClearSelection(); }, window->startButton, "",
         "nothing selected in table 3\n"},
        {"no row selected", [this] { window->procedureStepGrid->ClearSelection(); }, window->completeButton, "",
         "nothing selected in table 3\n"},
        {"no row selected", [this] { window->procedureStepGrid->ClearSelection(); }, window->abortButton, "",
         "nothing selected in table 3\n"},
        {"empty step ID", [this] { pick(3); }, window->startButton, "AppDelegate::OnStart line 715, no selection\n", ""},
        {"step not in the worklist",
         [this] {
             window->procedureStepGrid->SetCellValue(2, 0, "SPS-GONE");
             pick(2);
         },
         window->startButton, "AppDelegate::OnStart line 715, no selection\n", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.prepare();
        ConsoleCapture console;
        window->click(c.button);
        EXPECT_EQ(c.out, console.out());
        EXPECT_EQ(c.err, console.err());
    }
    EXPECT_TRUE(messages(peer, create).empty());
    EXPECT_TRUE(messages(peer, set).empty());
}

TEST_F(ProcedureSteps, AStepIdSharedByTwoRequestedProceduresIsNotGuessed)
{
    DicomPeer peer({}, "duplicate-step");
    useWorklistServer(peer.port(), peer.aeTitle());
    useMppsServer(peer.port(), peer.aeTitle());
    listStepOfRecord(1);
    pick(0);
    ConsoleCapture console;
    window->click(window->startButton);
    EXPECT_EQ("AppDelegate::OnStart scheduled procedure step ID \"1\" belongs to 2 different requested "
              "procedures in the worklist, nothing sent\n",
              console.out());
    EXPECT_TRUE(messages(peer, create).empty());
    EXPECT_EQ("", window->procedureStepGrid->GetCellValue(0, 2).ToStdString());
}

TEST_F(ProcedureSteps, NoTypedOrSharedStepIdStartsAnotherPatient)
{
    // Records without Patient ID and Study Instance UID, a record without a step ID, and a
    // step ID that a typed one merely begins with.
    DicomPeer peer({}, "wrong-patient");
    useWorklistServer(peer.port(), peer.aeTitle());
    useMppsServer(peer.port(), peer.aeTitle());
    {
        ConsoleCapture quiet;
        window->click(window->queryButton);
    }
    const std::string noSelection = "AppDelegate::OnStart line 715, no selection\n";
    const struct
    {
        std::string typed;
        std::string out;
    } cases[] = {
        {"SPSBä", noSelection},
        {"SPSB ", noSelection},
        {"spsb", noSelection},
        {"", noSelection},
        {"SPS9100", "AppDelegate::OnStart scheduled procedure step ID \"SPS9100\" belongs to 2 different requested "
                    "procedures in the worklist, nothing sent\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typed);
        window->procedureStepGrid->SetCellValue(0, 0, wxString::FromUTF8(c.typed));
        pick(0);
        ConsoleCapture console;
        window->click(window->startButton);
        EXPECT_EQ(c.out, console.out());
    }
    EXPECT_TRUE(messages(peer, create).empty());
}

TEST_F(ProcedureSteps, AStepWithoutModalityIsReportedAsOther)
{
    DicomPeer peer({}, "no-modality");
    useWorklistServer(peer.port(), peer.aeTitle());
    useMppsServer(peer.port(), peer.aeTitle());
    listStepOfRecord(0);
    pick(0);
    window->click(window->startButton);
    const auto creates = messages(peer, create);
    ASSERT_EQ(1u, creates.size());
    EXPECT_EQ("(0008,0060) CS [OT]", elements(creates[0].dataset).at(0));
}

TEST_F(StepsAgainstARefusingServer, ARefusedStepKeepsItsRowAndIsNotRemembered)
{
    listStepOfRecord(0);
    pick(0);
    ConsoleCapture console;
    window->click(window->startButton);
    EXPECT_EQ("Create MPPS error\n", console.out());
    EXPECT_EQ("E: Error sending Create RQ, status: 272\n"
              "0006:0500 N-CREATE failed: status 0x0110 (Failure: ProcessingFailure)\n",
              console.err());
    EXPECT_EQ((std::vector<std::string>{"SPS1001", "", "", "Virtanen^Aino", "P1001"}), row(window->procedureStepGrid, 0));
    EXPECT_FALSE(remembered(0));
}

TEST_F(StepsAgainstOnePeer, EachButtonSendsOnlyWhatTheStepsStateAllows)
{
    // SPS1001 ends completed, SPS1002 discontinued, SPS1004 stays in progress.
    for (const auto& [record, end] : {std::pair{0, window->completeButton}, {1, window->abortButton}, {2, nullptr}})
    {
        listStepOfRecord(record);
        pick(0);
        window->click(window->startButton);
        if (end)
            window->click(end);
    }
    const size_t sentBefore = messages(peer, create).size() + messages(peer, set).size();

    const std::string end = "AppDelegate::endProcedureStep scheduled procedure step ID ";
    const struct
    {
        int record;
        wxButton* button;
        std::string out;
    } cases[] = {
        {0, window->completeButton, end + "\"SPS1001\" is already completed, nothing sent\n"},
        {0, window->abortButton, end + "\"SPS1001\" is already completed, nothing sent\n"},
        {1, window->completeButton, end + "\"SPS1002\" is already discontinued, nothing sent\n"},
        {1, window->abortButton, end + "\"SPS1002\" is already discontinued, nothing sent\n"},
        {2, window->startButton, "AppDelegate::OnStart scheduled procedure step ID \"SPS1004\" is still in progress ("},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.out);
        listStepOfRecord(c.record);
        pick(0);
        ConsoleCapture console;
        window->click(c.button);
        EXPECT_EQ(c.out, console.out().substr(0, c.out.size()));
    }
    EXPECT_EQ(sentBefore, messages(peer, create).size() + messages(peer, set).size());
}

TEST_F(StepsAgainstOnePeer, AStepNeverStartedHereIsNotEnded)
{
    DicomPeer other({}, "three");
    useWorklistServer(other.port(), other.aeTitle());
    listStepOfRecord(0);
    for (wxButton* button : {window->completeButton, window->abortButton})
    {
        pick(0);
        ConsoleCapture console;
        window->click(button);
        EXPECT_EQ("AppDelegate::endProcedureStep scheduled procedure step ID \"SPS3001\" was never started here, "
                  "nothing sent\n",
                  console.out());
    }
    EXPECT_TRUE(messages(peer, set).empty());
}

class StepsAgainstAServerRefusingTheEnd : public StepsAgainstOnePeer
{
protected:
    StepsAgainstAServerRefusingTheEnd() : StepsAgainstOnePeer({"--set-status", "0110"}) {}
};

TEST_F(StepsAgainstAServerRefusingTheEnd, ARefusedEndLeavesTheStepInProgress)
{
    listStepOfRecord(0);
    pick(0);
    window->click(window->startButton);
    const std::string uid = window->procedureStepGrid->GetCellValue(0, 1).ToStdString();
    ConsoleCapture console;
    window->click(window->completeButton);
    EXPECT_EQ("Update MPPS error\n", console.out());
    EXPECT_EQ("0006:0500 N-SET failed: status 0x0110 (Failure: ProcessingFailure)\n", console.err());
    EXPECT_EQ((std::vector<std::string>{"SPS1001", uid, "in progress", "Virtanen^Aino", "P1001"}), row(window->procedureStepGrid, 0));
    ASSERT_TRUE(remembered(0));
    EXPECT_EQ(StepState::inProgress, remembered(0)->state);
}

namespace
{
// Steps the worklist or the server no longer knows, several instances on one store, and the
// question before a step is performed again.
class StepsAfterTheFact : public StepsAgainstOnePeer
{
protected:
    // Starts the step of worklist record 0 and returns its UID.
    std::string startFirstStep()
    {
        listStepOfRecord(0);
        pick(0);
        window->click(window->startButton);
        return window->procedureStepGrid->GetCellValue(0, 1).ToStdString();
    }
    UnfinishedSteps& openUnfinishedSteps()
    {
        window->choose(ID_UNFINISHED_STEPS);
        EXPECT_NE(nullptr, window->unfinishedSteps);
        EXPECT_TRUE(window->unfinishedSteps->IsShown());
        return *window->unfinishedSteps;
    }
    static std::vector<std::string> listed(const UnfinishedSteps& list, long item)
    {
        std::vector<std::string> texts;
        for (int col = 0; col < list.list->GetColumnCount(); ++col)
            texts.push_back(list.list->GetItemText(item, col).utf8_string());
        return texts;
    }
    static void click(wxButton* button)
    {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    }
    std::string serverText(const DicomPeer& server) const
    {
        return server.aeTitle() + " at " + window->mppsHostText->GetValue().utf8_string() + ":" +
               std::to_string(server.port());
    }
    std::vector<PerformedStep> stepsOfRecord0() const
    {
        const WorklistItem& item = worklistItems.at(0);
        const ScheduledStepKey key = {item.patientID.c_str(), item.studyInstanceUID.c_str(),
                                      item.accessionNumber.c_str(), item.requestedProcedureID.c_str(),
                                      item.spsID.c_str()};
        std::vector<PerformedStep> found;
        for (const PerformedStep& performed : window->performedSteps.read())
            if (performed.step == key)
                found.push_back(performed);
        return found;
    }
};

std::string startedAt(std::time_t when)
{
    return wxDateTime(when).Format("%Y-%m-%d %H:%M").utf8_string();
}
} // namespace

TEST_F(StepsAfterTheFact, AServerThatForgotItsStepsAnswers0112AndTheStepStartsAgainAfterConfirmation)
{
    const std::string uid = startFirstStep();
    const int port = peer.port();
    peer.stop();
    // The same server, restarted without the instances it had.
    DicomPeer restarted({"--strict", "--port", std::to_string(port)}, "basic");
    {
        ConsoleCapture console;
        window->click(window->completeButton);
        EXPECT_EQ("Update MPPS error\n"
                  "AppDelegate::endProcedureStep scheduled procedure step ID \"SPS1001\" is unknown to " +
                      serverText(restarted) + ": Start creates a new performed step after confirmation\n",
                  console.out());
        EXPECT_EQ("0006:0500 N-SET failed: status 0x0112 (Failure: NoSuchSOPInstance); the server says \"Unknown "
                  "(0000,1001) RequestedSOPInstanceUID\"\n",
                  console.err().substr(console.err().find("0006:0500")));
    }
    const auto sets = messages(restarted, set);
    ASSERT_EQ(1u, sets.size());
    EXPECT_EQ(uid, sets[0].value("RequestedSOPInstanceUID"));
    EXPECT_EQ((std::vector<std::string>{"SPS1001", uid, "unknown to the server", "Virtanen^Aino", "P1001"}), row(window->procedureStepGrid, 0));
    EXPECT_EQ("Failed: Complete for Virtanen^Aino (P1001), step SPS1001: N-SET failed: status 0x0112 (Failure: "
              "NoSuchSOPInstance); the server says \"Unknown (0000,1001) RequestedSOPInstanceUID\"; the server no longer "
              "knows the step: it is now unknown to the server, and Start creates a new performed step after "
              "confirmation",
              window->statusArea->text().utf8_string());
    ASSERT_EQ(1u, stepsOfRecord0().size());
    EXPECT_EQ(StepState::unknownToServer, stepsOfRecord0()[0].state);

    ShownMessageBox asked;
    wxTEST_DIALOG(window->click(window->startButton), AnsweredMessageBox(asked, wxID_YES));
    EXPECT_NE(std::string::npos, asked.message.find("was unknown to the server on ")) << asked.message;
    const auto creates = messages(restarted, create);
    ASSERT_EQ(1u, creates.size());
    const std::string second = window->procedureStepGrid->GetCellValue(0, 1).ToStdString();
    EXPECT_NE(uid, second);
    const std::vector<PerformedStep> both = stepsOfRecord0();
    ASSERT_EQ(2u, both.size()) << "the earlier record is kept beside the new one";
    EXPECT_EQ(StepState::unknownToServer, both[0].state);
    EXPECT_EQ(StepState::inProgress, both[1].state);

    window->click(window->completeButton);
    EXPECT_EQ(second, messages(restarted, set).at(1).value("RequestedSOPInstanceUID"));
    EXPECT_EQ("completed", window->procedureStepGrid->GetCellValue(0, 2).ToStdString());
}

TEST_F(StepsAfterTheFact, AStepTheWorklistNoLongerListsIsCompletedFromTheListOfUnfinishedSteps)
{
    const std::string uid = startFirstStep();
    // The RIS stops listing a step once it is in progress.
    DicomPeer laterWorklist({}, "three");
    useWorklistServer(laterWorklist.port(), laterWorklist.aeTitle());
    listStepOfRecord(0);
    ASSERT_EQ("SPS3001", window->procedureStepGrid->GetCellValue(0, 0).ToStdString());

    UnfinishedSteps& list = openUnfinishedSteps();
    ASSERT_EQ(1, list.list->GetItemCount());
    const std::time_t started = window->performedSteps.read().at(0).started;
    EXPECT_EQ((std::vector<std::string>{"Virtanen^Aino", "P1001", "SPS1001", "Thorax without contrast",
                                        startedAt(started), serverText(peer), ""}),
              listed(list, 0));
    EXPECT_EQ("1 performed step started here is in progress.", list.summary->GetLabel().utf8_string());
    EXPECT_FALSE(list.completeButton->IsEnabled()) << "nothing selected yet";
    list.list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    ConsoleCapture console;
    click(list.completeButton);

    const auto sets = messages(peer, set);
    ASSERT_EQ(1u, sets.size());
    EXPECT_EQ(uid, sets[0].value("RequestedSOPInstanceUID"));
    EXPECT_EQ(finalState(true), elements(sets[0].dataset));
    EXPECT_EQ("", console.out());
    EXPECT_EQ(0, list.list->GetItemCount());
    EXPECT_EQ(StepState::completed, window->performedSteps.read().at(0).state);
}

TEST_F(StepsAfterTheFact, AStepStartedOnAnotherServerIsNotEndedThereAndCanBeForgotten)
{
    const std::string uid = startFirstStep();
    DicomPeer otherServer({"--strict"});
    useMppsServer(otherServer.port(), otherServer.aeTitle());
    for (wxButton* button : {window->completeButton, window->abortButton})
    {
        pick(0);
        ConsoleCapture console;
        window->click(button);
        EXPECT_EQ("AppDelegate::endProcedureStep scheduled procedure step ID \"SPS1001\" was started on " +
                      serverText(peer) + ", not on " + serverText(otherServer) + " that the window names, nothing sent\n",
                  console.out());
        EXPECT_EQ(": the step was started on " + serverText(peer) + ", not on " + serverText(otherServer) +
                      " that the MPPS SCP page names",
                  window->statusArea->text().utf8_string().substr(
                      window->statusArea->text().utf8_string().find(": the step")));
    }
    EXPECT_TRUE(messages(peer, set).empty());
    EXPECT_TRUE(messages(otherServer, set).empty());

    UnfinishedSteps& list = openUnfinishedSteps();
    ASSERT_EQ(1, list.list->GetItemCount());
    list.list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    const std::time_t started = list.shown().at(0).started;
    for (const int answer : {wxID_NO, wxID_YES})
    {
        ShownMessageBox asked;
        ConsoleCapture console;
        wxTEST_DIALOG(click(list.forgetButton), AnsweredMessageBox(asked, answer));
        EXPECT_EQ("Forget the performed step?", asked.caption);
        EXPECT_EQ("Patient Virtanen^Aino (ID P1001), scheduled procedure step SPS1001 \"Thorax without contrast\"\n\n"
                  "In progress since " +
                      startedAt(started) + " on " + serverText(peer) +
                      ".\n\nForget it on this workstation? Nothing is sent: the server keeps it as it is.",
                  asked.message);
        EXPECT_EQ(wxYES_NO | wxNO_DEFAULT, asked.style & (wxYES_NO | wxNO_DEFAULT));
        if (answer == wxID_NO)
        {
            EXPECT_EQ(1, list.list->GetItemCount());
            EXPECT_EQ("", console.out());
        }
        else
        {
            EXPECT_EQ(0, list.list->GetItemCount());
            EXPECT_EQ("AppDelegate::forgetListedStep scheduled procedure step ID \"SPS1001\" (" + uid +
                          ") is forgotten here, nothing sent\n",
                      console.out());
            EXPECT_EQ("Done: Forget for Virtanen^Aino (P1001), step SPS1001: performed step " + uid +
                          " is forgotten on this workstation; nothing was sent",
                      window->statusArea->text().utf8_string());
        }
    }
    EXPECT_TRUE(stepsOfRecord0().empty());
    EXPECT_TRUE(messages(peer, set).empty());
    EXPECT_TRUE(messages(otherServer, set).empty());
}

TEST_F(StepsAfterTheFact, StartingAStepAgainAsksFirstAndKeepsTheEarlierRecord)
{
    listStepOfRecord(0);
    const struct
    {
        StepState earlier;
        std::string said;
        int answer;
    } cases[] = {
        {StepState::completed, "completed", wxID_NO},         {StepState::completed, "completed", wxID_YES},
        {StepState::discontinued, "discontinued", wxID_NO},   {StepState::discontinued, "discontinued", wxID_YES},
        {StepState::unknownToServer, "unknown to the server", wxID_NO},
        {StepState::unknownToServer, "unknown to the server", wxID_YES},
    };
    const std::time_t when = std::time(nullptr) - 3600;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.said + (c.answer == wxID_YES ? " yes" : " no"));
        std::filesystem::remove(window->performedSteps.file());
        const WorklistItem& item = worklistItems.at(0);
        PerformedStep earlier;
        earlier.step = {item.patientID.c_str(), item.studyInstanceUID.c_str(), item.accessionNumber.c_str(),
                        item.requestedProcedureID.c_str(), item.spsID.c_str()};
        earlier.sopInstanceUid = "1.2.826.0.1.3680043.10.543.1";
        earlier.state = c.earlier;
        earlier.started = earlier.changed = when;
        earlier.patientName = "Virtanen^Aino";
        earlier.stepDescription = "Thorax without contrast";
        window->performedSteps.remember(earlier);
        const size_t createsBefore = messages(peer, create).size();

        listStepOfRecord(0);
        pick(0);
        ShownMessageBox asked;
        ConsoleCapture console;
        wxTEST_DIALOG(window->click(window->startButton), AnsweredMessageBox(asked, c.answer));
        EXPECT_EQ("Start the step again?", asked.caption);
        EXPECT_EQ("Patient Virtanen^Aino (ID P1001), scheduled procedure step SPS1001 \"Thorax without contrast\"\n\n"
                  "Its performed step was " +
                      c.said + " on " + startedAt(when) +
                      ".\n\nStart a new performed step for it? The earlier record is kept.",
                  asked.message);
        EXPECT_EQ(wxYES_NO | wxNO_DEFAULT, asked.style & (wxYES_NO | wxNO_DEFAULT)) << "No is the default";
        const std::vector<PerformedStep> steps = stepsOfRecord0();
        if (c.answer == wxID_NO)
        {
            EXPECT_EQ(createsBefore, messages(peer, create).size());
            EXPECT_EQ("AppDelegate::OnStart scheduled procedure step ID \"SPS1001\" is not started again, nothing sent\n",
                      console.out());
            EXPECT_EQ("Not sent: Start for Virtanen^Aino (P1001), step SPS1001: the step is not started again",
                      window->statusArea->text().utf8_string());
            ASSERT_EQ(1u, steps.size());
        }
        else
        {
            EXPECT_EQ(createsBefore + 1, messages(peer, create).size());
            ASSERT_EQ(2u, steps.size());
            EXPECT_EQ(c.earlier, steps[0].state);
            EXPECT_EQ(StepState::inProgress, steps[1].state);
        }
    }
}

TEST_F(StepsAfterTheFact, AnInstanceOpenSinceBeforeDoesNotStartAStepAnotherOneStarted)
{
    listStepOfRecord(0); // this instance shows the step as not started
    ASSERT_EQ((std::vector<std::string>{"SPS1001", "", "", "Virtanen^Aino", "P1001"}), row(window->procedureStepGrid, 0));
    std::string uid;
    const auto other = startInAnotherInstance(uid);
    ASSERT_FALSE(uid.empty()) << other->standardOutput() << other->standardError();
    other->terminate();

    pick(0);
    {
        ConsoleCapture console;
        window->click(window->startButton);
        EXPECT_EQ("AppDelegate::OnStart scheduled procedure step ID \"SPS1001\" is still in progress (" + uid +
                      "): complete or abort it first, nothing sent\n",
                  console.out());
    }
    EXPECT_EQ(1u, messages(peer, create).size()) << "one N-CREATE for the step, from the other instance";
    window->click(window->completeButton);
    const auto sets = messages(peer, set);
    ASSERT_EQ(1u, sets.size());
    EXPECT_EQ(uid, sets[0].value("RequestedSOPInstanceUID")) << "decided on the file, not on what this one read";
}

TEST_F(StepsAfterTheFact, AtStartStepsInProgressForMoreThanADayAreListedWithTheirAgeAndDamagedLinesDoNotHideThem)
{
    const std::string uid = startFirstStep();
    const std::string file = window->performedSteps.file();
    window->Destroy();
    harness::processPendingEvents();
    window = nullptr;
    // The step started three days ago, and the file has a line no one can read.
    {
        PerformedSteps store(file);
        auto locked = store.lock();
        PerformedStep old = locked.steps().at(0);
        locked.forget(old);
        old.started = old.changed = std::time(nullptr) - 3 * 24 * 60 * 60 - 60;
        locked.put(old);
        locked.save();
    }
    std::ofstream(file, std::ios::app) << "IN PROGRESS\tdamaged\n";

    ConsoleCapture console;
    window = new OpenAppDelegate();
    window->Show(true);
    harness::processPendingEvents();
    EXPECT_NE(std::string::npos, console.err().find("is damaged at line 3: kept as ")) << console.err();
    EXPECT_EQ("AppDelegate scheduled procedure step ID \"SPS1001\" (" + uid + ") has been in progress for 3 days\n",
              console.out());
    ASSERT_NE(nullptr, window->unfinishedSteps);
    EXPECT_TRUE(window->unfinishedSteps->IsShown()) << "the list opens by itself";
    ASSERT_EQ(1, window->unfinishedSteps->list->GetItemCount());
    EXPECT_EQ("3 days", listed(*window->unfinishedSteps, 0).at(6));
    EXPECT_EQ("1 performed step started here is in progress. 1 in progress for more than a day: complete, abort or "
              "forget it.",
              window->unfinishedSteps->summary->GetLabel().utf8_string());
}
