// C-ECHO against dicom-peer.
#include "wlscu_test_util.h"

#include <dcmtk/dcmnet/cond.h>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

TEST(Echo, AnswerPrintsItsStatusAndIsGoodWhateverTheStatus)
{
    // A peer that answers at all is reachable; the status is only shown.
    const struct
    {
        const char *status;
        const char *line;
    } cases[] = {
        {"0000", "INFO: Received Echo Response (Success)"},
        {"0110", "INFO: Received Echo Response (Unknown Status: 0x110)"},
    };
    for (const auto &c : cases) {
        DicomPeer peer({"--echo-status", c.status});
        ConsoleCapture console;
        OFCondition cond = WLSCU::echo(callingAE, peer.aeTitle().c_str(), localhost, peer.port());
        EXPECT_TRUE(cond.good()) << c.status;
        EXPECT_EQ(lines(console.out()), std::vector<std::string>{c.line});
        EXPECT_EQ(console.err(), "");

        std::vector<PeerEvent> messages = messagesOf(peer.events());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].value("CommandField"), "0x0030");
        EXPECT_EQ(messages[0].value("AffectedSOPClassUID"), UID_VerificationSOPClass);
    }
}

TEST(Echo, StatusDetailIsPrintedAfterTheAnswer)
{
    DicomPeer peer({"--echo-status", "0110", "--error-comment", "disk full"});
    ConsoleCapture console;
    ASSERT_TRUE(WLSCU::echo(callingAE, peer.aeTitle().c_str(), localhost, peer.port()).good());
    EXPECT_EQ(lines(console.out()),
              (std::vector<std::string>{
                  "INFO: Received Echo Response (Unknown Status: 0x110)",
                  "DIMSE_echoUser(): status: ",
                  "",
                  "# Dicom-Data-Set",
                  "# Used TransferSyntax: Little Endian Implicit",
                  "(0000,0902) LO [disk full]                              #  10, 1 ErrorComment"}));
}

TEST(Echo, RejectedAssociationWritesOnlyTheRejection)
{
    DicomPeer peer;
    ConsoleCapture console;
    OFCondition cond = WLSCU::echo(callingAE, "NOBODY", localhost, peer.port());
    EXPECT_EQ(cond, DUL_ASSOCIATIONREJECTED);
    EXPECT_EQ(lines(console.out()).at(0),
              "WLSCU::negotiateAssociation ASC_requestAssociation() Rejected");
    EXPECT_EQ(console.out().find("INFO"), std::string::npos);
    EXPECT_EQ(console.err(), "");
}

TEST(Echo, SilentPeerTimesOutWithOneErrorLineAndIsReleased)
{
    DicomPeer peer({"--silent"});
    ConsoleCapture console;
    OFCondition cond = WLSCU::echo(callingAE, peer.aeTitle().c_str(), localhost, peer.port());

    EXPECT_EQ(cond, DIMSE_NODATAAVAILABLE);
    EXPECT_EQ(console.out(), "");
    EXPECT_EQ(lines(console.err()),
              std::vector<std::string>{"ERROR: Echo Failed: 0006:0207 DIMSE No data available "
                                       "(timeout in non-blocking mode)"});
    std::vector<PeerEvent> events = peer.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, "release");
}

} // namespace
