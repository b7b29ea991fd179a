// The Help menu: the About box, the manual beside the executable, the homepage.
//
// Launches are caught by a fake xdg-open first on PATH, which records its arguments. The
// manual is looked up beside the running executable, which here is this test binary: the
// manual tests copy the binary and a manual.pdf into a folder of their own and run the copy,
// from another working directory, with a filter that selects only the child-mode test below.

#include "tests/support/test_support.h"
#include "tests/gui/harness.h"
#include "tests/gui/message_box.h"
#include "tests/gui/window_fixture.h"

#include "build_config.h"

#include <gtest/gtest.h>

#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

namespace fs = std::filesystem;

namespace
{
// A folder with an xdg-open that only writes down how it was called: the number of its
// arguments, then each argument on a line of its own.
class FakeXdgOpen
{
public:
    explicit FakeXdgOpen(const fs::path& folder) : bin(folder / "bin"), record(folder / "xdg-open.record")
    {
        fs::create_directories(bin);
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\n"
                                           "printf '%s\\n' \"$#\" \"$@\" >> \"" + record.string() + "\"\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    }

    std::string pathWithFakeFirst() const { return bin.string() + ":" + std::getenv("PATH"); }

    std::string recorded() const
    {
        std::ifstream in(record);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    fs::path bin;
    fs::path record;
};

// Sets environment variables for its lifetime and puts the previous values back afterwards.
class ScopedEnvironment
{
public:
    explicit ScopedEnvironment(const std::map<std::string, std::string>& values)
    {
        for (const auto& [name, value] : values)
        {
            const char* previous = std::getenv(name.c_str());
            saved.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnvironment()
    {
        for (const auto& [name, previous] : saved)
        {
            if (previous)
                setenv(name.c_str(), previous->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// Removed with everything in it when the test ends, also when it fails half-way.
class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        // Under $TMPDIR when set, like every temporary folder of the tests (see tools/test).
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-help-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// The launch is asynchronous: wait, bounded, until the launched process has ended. It is
// left for wx to reap (WNOWAIT), which it does while processing events.
bool waitForLaunchedProcess()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        siginfo_t ended{};
        if (waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) == -1 || ended.si_pid != 0)
        {
            harness::processPendingEvents();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

using HelpMenu = ShownMainWindow;
} // namespace

TEST_F(HelpMenu, AboutShowsVersionBuildSystemAndToolkit)
{
    ShownMessageBox shown;
    wxTEST_DIALOG(window->choose(wxID_ABOUT), AnsweredMessageBox(shown));
    EXPECT_EQ("Version 1.0.61 (20220701)\n\nRunning under:\n" + wxGetOsDescription().utf8_string() +
                  "\n\nBuilt with:\nwxWidgets 3.2.2",
              shown.message);
    EXPECT_EQ("tarvo-wl-scu", shown.caption);
    EXPECT_EQ(wxOK | wxICON_INFORMATION, shown.style & (wxOK | wxCANCEL | wxYES_NO | wxICON_MASK));
}

TEST_F(HelpMenu, HomepageOpensTheMakersPageInTheBrowser)
{
    const TemporaryFolder temporary;
    const fs::path& folder = temporary.path;
    const FakeXdgOpen xdgOpen(folder);
    {
        // Desktop associations come only from the temporary folder, so xdg-open is the one way out.
        const ScopedEnvironment launchEnvironment({{"PATH", xdgOpen.pathWithFakeFirst()},
                                                   {"XDG_DATA_DIRS", folder.string()},
                                                   {"XDG_CONFIG_DIRS", folder.string()}});
        window->choose(ID_HOMEPAGE);
        EXPECT_TRUE(waitForLaunchedProcess());
    }
    EXPECT_EQ("1\n" TARVO_HOMEPAGE_URL "\n", xdgOpen.recorded());
    EXPECT_EQ("https://", std::string(TARVO_HOMEPAGE_URL).substr(0, 8));
}

namespace
{
struct ManualCase
{
    const char* what;
    const char* folderName;
    bool manualPresent;
};

class HelpManual : public testing::TestWithParam<ManualCase>
{
};
} // namespace

TEST_P(HelpManual, OpensTheManualBesideTheExecutableNotInTheWorkingDirectory)
{
    const TemporaryFolder temporary;
    const fs::path& root = temporary.path;
    const fs::path programFolder = root / GetParam().folderName;
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directories(programFolder);
    fs::create_directories(elsewhere);
    const fs::path program = programFolder / "help_menu_test";
    fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
    if (GetParam().manualPresent)
        std::ofstream(programFolder / "manual.pdf") << "%PDF-1.4\n";
    // A decoy where a lookup in the working directory would find it.
    std::ofstream(elsewhere / "manual.pdf") << "%PDF-1.4\n";
    const FakeXdgOpen xdgOpen(root);

    // wx reads the executable's path in the locale's encoding and hands paths on in UTF-8: in
    // the plain C locale a non-ASCII folder name would not survive, on a UTF-8 desktop it does.
    testsupport::CapturedProcess child({program.string(), "--gtest_also_run_disabled_tests", "--gtest_filter=HelpChild.*"},
                       {{"PATH", xdgOpen.pathWithFakeFirst()}, {"LC_ALL", "C.UTF-8"}}, elsewhere);
    ASSERT_EQ(0, child.waitForExit(std::chrono::seconds(120)))
        << child.standardOutput() << child.standardError();

    EXPECT_EQ("1\n" + (programFolder / "manual.pdf").string() + "\n", xdgOpen.recorded())
        << "exactly one launch, of exactly that file";
    EXPECT_EQ((std::vector<fs::path>{elsewhere / "manual.pdf"}),
              std::vector<fs::path>(fs::directory_iterator(elsewhere), fs::directory_iterator()))
        << "nothing ran in the working directory";
}

INSTANTIATE_TEST_SUITE_P(
    Folders, HelpManual,
    testing::Values(ManualCase{"plain", "program", true},
                    ManualCase{"awkward", "a 'quoted'; touch injected; \"name\" with blanks, Ünïcødé ☃ 日本", true},
                    ManualCase{"missing manual", "without manual", false}),
    [](const testing::TestParamInfo<ManualCase>& info) {
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// Child mode: runs only in the copy that the tests above start. Any dialog fails it.
TEST(HelpChild, DISABLED_ChoosesHelp)
{
    auto* window = new OpenAppDelegate();
    window->Show(true);
    window->choose(wxID_HELP);
    EXPECT_TRUE(waitForLaunchedProcess());
    harness::processPendingEvents();
    window->Destroy();
    harness::processPendingEvents();
}
