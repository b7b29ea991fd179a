// The performed steps remembered on disk: across restarts and instances, and when the file or
// its folder is damaged or cannot be written.

#include "gui/PerformedSteps.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>

namespace fs = std::filesystem;
using testsupport::ConsoleCapture;

namespace
{
const ScheduledStepKey virtanen = {"P1001", "1.2.3.1001", "A1001", "RP1001", "SPS1001"};
// Same step ID and requested procedure, another patient (a server without Patient ID and UID).
const ScheduledStepKey aalto = {"", "", "A9102", "RP9100", "SPS9100"};
const ScheduledStepKey berg = {"", "", "A9103", "RP9100", "SPS9100"};

PerformedStep inProgress(const std::string& uid, std::time_t when = std::time(nullptr))
{
    return {uid, StepState::inProgress, when};
}

std::string contentsOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> setAside(const std::string& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".damaged-") != std::string::npos)
            files.push_back(entry.path());
    return files;
}

class PerformedStepsFile : public testing::Test
{
protected:
    testsupport::TempDir dir;
    const std::string folder = dir.path() + "/.tarvo-wl-scu";
    const std::string file = folder + "/performed-steps.tsv";
};
} // namespace

TEST_F(PerformedStepsFile, AStartedStepIsKnownAfterARestartByTheWholeStepNotItsIdAlone)
{
    {
        PerformedSteps before(file);
        ConsoleCapture console;
        EXPECT_TRUE(before.remember(virtanen, inProgress("1.2.9.1")));
        EXPECT_TRUE(before.remember(aalto, inProgress("1.2.9.2")));
        EXPECT_EQ("", console.err());
    }
    PerformedSteps after(file);
    ASSERT_NE(nullptr, after.find(virtanen));
    EXPECT_EQ("1.2.9.1", after.find(virtanen)->sopInstanceUid);
    EXPECT_EQ(StepState::inProgress, after.find(virtanen)->state);
    ASSERT_NE(nullptr, after.find(aalto));
    EXPECT_EQ("1.2.9.2", after.find(aalto)->sopInstanceUid);
    EXPECT_EQ(nullptr, after.find(berg));
}

TEST_F(PerformedStepsFile, InstancesMergeWhatEachSavedAndEndedStepsAgeOut)
{
    PerformedSteps first(file);
    PerformedSteps second(file); // read before the first saved anything
    const std::time_t longAgo = std::time(nullptr) - (PerformedSteps::keepEndedDays + 1) * 24 * 60 * 60;
    first.remember(virtanen, inProgress("1.2.9.1", longAgo));
    first.remember(berg, {"1.2.9.3", StepState::completed, longAgo});
    second.remember(aalto, {"1.2.9.2", StepState::discontinued, std::time(nullptr)});

    PerformedSteps later(file);
    ASSERT_NE(nullptr, later.find(virtanen)) << "a step in progress is kept however old";
    ASSERT_NE(nullptr, later.find(aalto)) << "the second instance must not drop the first one's steps";
    EXPECT_EQ(StepState::discontinued, later.find(aalto)->state);
    EXPECT_EQ(nullptr, later.find(berg)) << "a step that ended long ago is dropped";
}

TEST_F(PerformedStepsFile, AFileThatCannotBeReadIsSetAsideAndReported)
{
    const std::string aFolder = "<a folder>";
    const struct
    {
        std::string contents;
        std::string why;
    } cases[] = {
        {aFolder, "cannot be read: Is a directory"},
        {"", "is empty"},
        {"steps of some other program\n", "is not a list of performed steps"},
        {"tarvo-wl-scu performed steps 1\nIN PROGRESS\t2026-12-14T10:00:00Z\t1.2\tP\t1.2\tA\tRP\n",
         "is damaged at line 2"},
        {"tarvo-wl-scu performed steps 1\nPAUSED\t2026-12-14T10:00:00Z\t1.2\tP\t1.2\tA\tRP\tSPS\n",
         "is damaged at line 2"},
        {"tarvo-wl-scu performed steps 1\nCOMPLETED\tyesterday\t1.2\tP\t1.2\tA\tRP\tSPS\n", "is damaged at line 2"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (c.contents == aFolder)
            fs::create_directory(file);
        else
            std::ofstream(file, std::ios::binary) << c.contents;

        ConsoleCapture console;
        PerformedSteps steps(file);
        const std::vector<fs::path> aside = setAside(folder);
        ASSERT_EQ(1u, aside.size());
        if (c.contents != aFolder)
        {
            EXPECT_EQ(c.contents, contentsOf(aside[0].string())) << "kept as it was";
        }
        EXPECT_EQ("PerformedSteps " + file + " " + c.why + ": kept as " + aside[0].string() +
                      ", performed steps started earlier are not known\n",
                  console.err());
        EXPECT_TRUE(steps.remember(virtanen, inProgress("1.2.9.1")));
        EXPECT_NE(nullptr, PerformedSteps(file).find(virtanen));
    }
}

TEST_F(PerformedStepsFile, AFolderThatCannotBeWrittenLosesNothingOfThisRun)
{
    // A file where the folder should be: nothing can be created in it, even by root.
    std::ofstream(folder) << "in the way";
    ConsoleCapture console;
    PerformedSteps steps(file);
    EXPECT_FALSE(steps.remember(virtanen, inProgress("1.2.9.1")));
    EXPECT_EQ("PerformedSteps::remember cannot save " + file +
                  ": Not a directory; the step is remembered until the program ends\n",
              console.err());
    ASSERT_NE(nullptr, steps.find(virtanen));
    EXPECT_EQ("1.2.9.1", steps.find(virtanen)->sopInstanceUid);
    EXPECT_EQ("in the way", contentsOf(folder));
}
