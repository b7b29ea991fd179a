// dicom-peer as a program: its command line and its shutdown.
#include "wlscu_test_util.h"

#include <gtest/gtest.h>

#include <fstream>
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

} // namespace
