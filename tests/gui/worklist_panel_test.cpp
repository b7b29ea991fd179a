// Verify, Query and the drill-down from worklist rows to procedure-step rows, driven through
// the window's event table against DCMTK's wlmscpfs and the project's DICOM peer.

#include "tests/gui/window_fixture.h"

#include "gui/TextConversion.h"
#include "vcs/wlscu.h"

#include <climits>

using testsupport::ConsoleCapture;
using testsupport::DicomPeer;
using testsupport::WorklistServer;
using testsupport::lines;

namespace
{
const wxColour green(64, 127, 64);
const wxColour red(127, 64, 64);

class WorklistPanel : public MainWindowWithServers
{
protected:
    void verifyPage(int page)
    {
        window->notebook->SetSelection(page);
        window->click(page == 0 ? window->wlVerifyButton : window->mppsVerifyButton);
    }
    std::string query()
    {
        ConsoleCapture console;
        window->click(window->queryButton);
        return console.out();
    }
    // The identifier of the last C-FIND the peer received: its dump without header and comments.
    static std::vector<std::string> receivedIdentifier(const DicomPeer& peer)
    {
        std::vector<std::string> elements;
        for (const auto& event : peer.events())
            if (event.kind == "message" && event.value("CommandField") == "0x0020")
                elements = datasetElements(event.dataset);
        return elements;
    }
};
} // namespace

TEST(PortField, ReadsLikeTheWideCharacterAtoi)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"11114", 11114}, {"abc", 0}, {" 104x", 104}, {"", 0}, {"  +42", 42}, {"-7", -7}, {"99999999999", INT_MAX},
    };
    for (const auto& [text, port] : cases)
        EXPECT_EQ(port, portNumber(text)) << "\"" << text << "\"";
}

TEST(TextConversion, NeverEmptiesATextSilently)
{
    // UTF-8 cannot encode a code point beyond U+10FFFF: the command is refused by name.
    OutgoingText utf8;
    EXPECT_EQ("Müller^Jürgen", utf8(wxString::FromUTF8("Müller^Jürgen"), "patient"));
    {
        // The toolkit asserts on such a text in debug builds; the program's build has that off.
        const wxAssertHandler_t failOnAssert = wxSetAssertHandler(nullptr);
        utf8(wxString(wxUniChar(0x110000)), "MPPS SCP host");
        wxSetAssertHandler(failOnAssert);
    }
    ConsoleCapture console;
    EXPECT_FALSE(utf8.allConverted("AppDelegate::OnStart"));
    EXPECT_EQ("AppDelegate::OnStart the MPPS SCP host cannot be converted to UTF-8, nothing sent\n", console.out());
    EXPECT_EQ("the MPPS SCP host cannot be converted to UTF-8", utf8.whyNotSent().utf8_string());

    // Bytes that are not UTF-8 show as Latin-1 rather than as an empty cell.
    EXPECT_EQ(wxString::FromUTF8("Jää"), windowText("J\xe4\xe4"));
    EXPECT_EQ(wxString::FromUTF8("山田"), windowText("山田"));
}

TEST_F(WorklistPanel, VerifyColoursThePageOfTheServerItAsked)
{
    DicomPeer mpps;
    useMppsServer(mpps.port(), mpps.aeTitle());
    WorklistServer worklist("basic", "OFFIS");
    useWorklistServer(worklist.port(), "OFFIS");

    ConsoleCapture console;
    verifyPage(0);
    EXPECT_EQ(green, window->wlPanel->GetBackgroundColour());
    EXPECT_EQ("", console.err());

    window->mppsPortText->SetValue(std::to_string(testsupport::freePort()));
    verifyPage(1);
    EXPECT_EQ(red, window->mppsPanel->GetBackgroundColour());
    EXPECT_EQ(green, window->wlPanel->GetBackgroundColour());
    const std::vector<std::string> errors = lines(console.err());
    ASSERT_GE(errors.size(), 2u) << console.err();
    EXPECT_EQ("Verify error", errors[0]);
    EXPECT_EQ("0006:031c TCP Initialization Error: Connection refused", errors[1]);

    useMppsServer(mpps.port(), mpps.aeTitle());
    verifyPage(1);
    EXPECT_EQ(green, window->mppsPanel->GetBackgroundColour());
    const auto associations = mpps.events();
    ASSERT_FALSE(associations.empty());
    EXPECT_EQ("DIZUDUDURI", associations.front().value("calling-ae"));
}

TEST_F(WorklistPanel, TheServersACommandUsedComeBackAtTheNextStart)
{
    DicomPeer peer;
    window->scuAetText->SetValue("CT_ROOM_2");
    window->wlHostText->SetValue("127.0.0.1");
    useWorklistServer(peer.port(), peer.aeTitle());
    verifyPage(0);
    window->mppsHostText->SetValue("127.0.0.1");
    useMppsServer(peer.port(), peer.aeTitle());
    verifyPage(1);
    // Typed, but no command used them since.
    window->mppsPortText->SetValue("4242");
    window->wlAetText->SetValue("NEVER_USED");

    window->Destroy();
    harness::processPendingEvents();
    window = new OpenAppDelegate();
    window->Show(true);
    harness::processPendingEvents();

    const std::vector<std::pair<wxTextCtrl*, std::string>> fields = {
        {window->scuAetText, "CT_ROOM_2"},
        {window->wlAetText, peer.aeTitle()},
        {window->wlHostText, "127.0.0.1"},
        {window->wlPortText, std::to_string(peer.port())},
        {window->mppsAetText, peer.aeTitle()},
        {window->mppsHostText, "127.0.0.1"},
        {window->mppsPortText, std::to_string(peer.port())},
    };
    for (const auto& [field, value] : fields)
        EXPECT_EQ(value, field->GetValue().utf8_string());
    // The preferences stay unstored: a default is never written back.
    for (const char* key : {DefaultsController::keySopiudByScu, DefaultsController::keyPerformingPhysicianName,
                            DefaultsController::keyOperatorsName, DefaultsController::keyProtocolName})
    {
        wxString stored;
        EXPECT_FALSE(DefaultsController::instance().Read(key, &stored)) << key << "=" << stored;
    }
}

TEST_F(WorklistPanel, VerifyTurnsRedWhenTheServerRejectsTheCalledTitle)
{
    DicomPeer mpps;
    useMppsServer(mpps.port(), "SOMEONE-ELSE");
    window->click(window->wlVerifyButton);
    verifyPage(1);
    EXPECT_EQ(red, window->mppsPanel->GetBackgroundColour());
}

TEST_F(WorklistPanel, QueryAsksForTheScheduledStepWithOrWithoutFilters)
{
    DicomPeer peer({}, "basic");
    useWorklistServer(peer.port(), peer.aeTitle());
    const std::vector<std::string> head = {
        "(0008,0050) SH (no value available)", "(0010,0010) PN (no value available)",
        "(0010,0020) LO (no value available)", "(0010,0030) DA (no value available)",
        "(0010,0040) CS (no value available)", "(0020,000d) UI (no value available)",
        "(0032,1060) LO (no value available)", "(0040,0100) SQ (Sequence with explicit length #=1)",
    };
    const std::vector<std::string> tail = {
        "  (fffe,e00d) na (ItemDelimitationItem for re-encoding)",
        "(fffe,e0dd) na (SequenceDelimitationItem for re-encod.)", "(0040,1001) SH (no value available)",
    };
    auto identifier = [&](const std::vector<std::string>& item) {
        std::vector<std::string> all = head;
        all.insert(all.end(), item.begin(), item.end());
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    auto filteredItem = [](const std::string& modality, const std::string& station) {
        return std::vector<std::string>{
            "  (fffe,e000) na (Item with explicit length #=7)", "    (0008,0060) CS " + modality,
            "    (0040,0001) AE " + station,                     "    (0040,0002) DA (no value available)",
            "    (0040,0003) TM (no value available)",           "    (0040,0006) PN (no value available)",
            "    (0040,0007) LO (no value available)",           "    (0040,0009) SH (no value available)",
        };
    };
    struct Case
    {
        const char* modality;
        const char* station;
        std::vector<std::string> identifier;
    };
    const std::vector<Case> cases = {
        {"", "", identifier({"  (fffe,e000) na (Item with explicit length #=0)"})},
        {"CT", "", identifier(filteredItem("[CT]", "(no value available)"))},
        {"", "CT01", identifier(filteredItem("(no value available)", "[CT01]"))},
        {"C*", "CT01", identifier(filteredItem("[C*]", "[CT01]"))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.modality) + "/" + c.station);
        window->modalityText->SetValue(c.modality);
        window->stationText->SetValue(c.station);
        window->timeLeftCheck->SetValue(true); // the date and time controls are not part of the query
        query();
        EXPECT_EQ(c.identifier, receivedIdentifier(peer));
    }
}

TEST_F(WorklistPanel, GridsGrowToTheAnswersAndNeverShrink)
{
    WorklistServer twelve("twelve", "OFFIS");
    useWorklistServer(twelve.port(), "OFFIS");
    query();
    EXPECT_EQ(12, window->worklistGrid->GetNumberRows());
    EXPECT_EQ(12, window->scheduledStepGrid->GetNumberRows());
    EXPECT_EQ(5, window->procedureStepGrid->GetNumberRows());
    ASSERT_EQ(12u, worklistItems.size());

    WorklistServer three("three", "OFFIS");
    useWorklistServer(three.port(), "OFFIS");
    query();
    EXPECT_EQ(12, window->worklistGrid->GetNumberRows());
    EXPECT_EQ(12, window->scheduledStepGrid->GetNumberRows());
    // wlmscpfs answers in the order it finds its files: the rows follow the answers.
    ASSERT_EQ(3u, worklistItems.size());
    for (int r = 0; r < 3; ++r)
    {
        const WorklistItem& item = worklistItems[r];
        EXPECT_EQ((std::vector<std::string>{item.patientName.c_str(), item.accessionNumber.c_str(),
                                            item.requestedProcedureDescription.c_str(),
                                            item.requestedProcedureID.c_str()}),
                  row(window->worklistGrid, r));
        EXPECT_EQ("A300", std::string(item.accessionNumber.substr(0, 4).c_str()));
    }
    for (int r = 3; r < 12; ++r)
        EXPECT_EQ((std::vector<std::string>{"", "", "", ""}), row(window->worklistGrid, r)) << r;
}

TEST_F(WorklistPanel, AnEmptyOrFailedQueryClearsAllThreeGrids)
{
    WorklistServer server("basic", "OFFIS");
    useWorklistServer(server.port(), "OFFIS");
    auto fillAllGrids = [this] {
        window->modalityText->SetValue("");
        query();
        selectRows(window->worklistGrid, 0, 2);
        selectRows(window->scheduledStepGrid, 0, 2);
        ASSERT_FALSE(isEmpty(window->procedureStepGrid));
    };

    fillAllGrids();
    window->modalityText->SetValue("XA"); // nothing of that modality is scheduled
    EXPECT_EQ("", query());
    EXPECT_TRUE(isEmpty(window->worklistGrid));
    EXPECT_TRUE(isEmpty(window->scheduledStepGrid));
    EXPECT_TRUE(isEmpty(window->procedureStepGrid));
    EXPECT_EQ(10, window->worklistGrid->GetNumberRows());

    fillAllGrids();
    window->wlPortText->SetValue(std::to_string(testsupport::freePort()));
    ConsoleCapture console;
    window->click(window->queryButton);
    EXPECT_EQ("ASC_requestAssociation() failed\nQuery error\n", console.out());
    EXPECT_EQ("0006:031c TCP Initialization Error: Connection refused\n", console.err());
    EXPECT_TRUE(isEmpty(window->worklistGrid));
    EXPECT_TRUE(isEmpty(window->scheduledStepGrid));
    EXPECT_TRUE(isEmpty(window->procedureStepGrid));
}

TEST_F(WorklistPanel, ARefusedQueryClearsTheGridsToo)
{
    WorklistServer server("basic", "OFFIS");
    useWorklistServer(server.port(), "OFFIS");
    query();
    ASSERT_FALSE(isEmpty(window->worklistGrid));

    DicomPeer refusing({"--find-status", "a700"}, "basic");
    useWorklistServer(refusing.port(), refusing.aeTitle());
    const std::vector<std::string> out = lines(query());
    ASSERT_FALSE(out.empty());
    EXPECT_EQ("Query error", out.back());
    EXPECT_TRUE(isEmpty(window->worklistGrid));
}

TEST_F(WorklistPanel, SelectedWorklistRowsShowTheirScheduledStepsFromTheTop)
{
    WorklistServer server("twelve", "OFFIS");
    useWorklistServer(server.port(), "OFFIS");
    query();
    ASSERT_EQ(12u, worklistItems.size());
    selectRows(window->worklistGrid, 2, 4);
    for (int i = 0; i < 3; ++i)
    {
        const WorklistItem& item = worklistItems[2 + i];
        EXPECT_EQ((std::vector<std::string>{item.requestedProcedureID.c_str(), item.modality.c_str(),
                                            item.scheduledStationAETitle.c_str(), item.spsStartDate.c_str(),
                                            item.spsStartTime.c_str(), item.spsDescription.c_str(),
                                            item.spsID.c_str()}),
                  row(window->scheduledStepGrid, i));
    }
    EXPECT_EQ("", window->scheduledStepGrid->GetCellValue(3, 0).ToStdString());
}

TEST_F(WorklistPanel, SevenSelectedStepsListOnlyTheFirstFive)
{
    WorklistServer server("seven-steps", "OFFIS");
    useWorklistServer(server.port(), "OFFIS");
    query();
    selectRows(window->worklistGrid, 0, 6);
    selectRows(window->scheduledStepGrid, 0, 6);
    ASSERT_EQ(7u, worklistItems.size());
    std::vector<std::string> firstFive;
    for (int i = 0; i < 5; ++i)
        firstFive.push_back(worklistItems[i].spsID.c_str());
    EXPECT_EQ(firstFive, column(window->procedureStepGrid, 0));
    EXPECT_EQ("SPS500", firstFive[0].substr(0, 6));
    EXPECT_EQ(5, window->procedureStepGrid->GetNumberRows());
    EXPECT_TRUE(window->scheduledStepGrid->GetSelectedRows().empty());
}

TEST_F(WorklistPanel, ARecordWithoutPatientNameCannotBeDrilledInto)
{
    DicomPeer peer({}, "empty-name");
    useWorklistServer(peer.port(), peer.aeTitle());
    query();
    ASSERT_EQ(1u, worklistItems.size());
    ConsoleCapture console;
    selectRows(window->worklistGrid, 0, 0);
    EXPECT_EQ(", empty column 0", console.log());
    EXPECT_TRUE(isEmpty(window->scheduledStepGrid));
}

TEST_F(WorklistPanel, RightClickOnlyChecksTheProcedureStepGrid)
{
    ConsoleCapture console;
    for (wxGrid* grid : {window->worklistGrid, window->procedureStepGrid})
    {
        wxGridEvent click(grid->GetId(), wxEVT_GRID_CELL_RIGHT_CLICK, grid, 1, 0);
        grid->ProcessWindowEvent(click);
    }
    EXPECT_EQ("AppDelegate::OnGridCellRightClick:917 empty column 0\n", console.log());
}
