// The settings store: its defaults, what survives a restart, where it lives.

#include "tests/support/test_support.h"

#include "settings/DefaultsController.h"

#include <gtest/gtest.h>

#include <wx/init.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
// No test may touch the real home: the whole process, and every probe it starts, runs with a
// home of its own and without XDG_CONFIG_HOME, so that the store falls back to $HOME/.config.
class TemporaryHome : public testing::Environment
{
public:
    void SetUp() override
    {
        home = std::make_unique<testsupport::TempDir>();
        setenv("HOME", home->path().c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override { home.reset(); }

    std::unique_ptr<testsupport::TempDir> home;
};
TemporaryHome* const temporaryHome =
    static_cast<TemporaryHome*>(testing::AddGlobalTestEnvironment(new TemporaryHome));

class SettingsStore : public testing::Test
{
protected:

    // Runs the probe as a process of its own; its standard output.
    std::string probe(const std::vector<std::string>& arguments, std::map<std::string, std::string> environment = {})
    {
        std::vector<std::string> argv = {SETTINGS_PROBE};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        environment.emplace("HOME", home.string());
        testsupport::CapturedProcess child(argv, environment, home);
        EXPECT_EQ(0, child.waitForExit(20s)) << child.standardError();
        return child.standardOutput();
    }

    testsupport::TempDir homeDir;
    const fs::path home = homeDir.path();
};

const std::string defaults = "SopiudByScu=0\n"
                             "PerformingPhysicianName=Phys.Name\n"
                             "OperatorsName=Op.Name\n"
                             "ProtocolName=PROTOCOL UNDEFINED\n";
} // namespace

TEST_F(SettingsStore, ReadsTheDefaultsWhenNothingIsStoredAndStoresNone)
{
    EXPECT_EQ(defaults, probe({"read"}));
    EXPECT_FALSE(fs::exists(home / ".config/tarvo-wl-scu/tarvo-wl-scu.conf"));
}

TEST_F(SettingsStore, AFlushedValueIsReadByTheNextProcess)
{
    probe({"write", "ProtocolName", "CT HEAD W/O"});
    probe({"write", "OperatorsName", ""});
    probe({"write", "SopiudByScu", "1"});

    EXPECT_EQ("SopiudByScu=1\n"
              "PerformingPhysicianName=Phys.Name\n"
              "OperatorsName=\n"
              "ProtocolName=CT HEAD W/O\n",
              probe({"read"}));
    EXPECT_TRUE(fs::is_regular_file(home / ".config/tarvo-wl-scu/tarvo-wl-scu.conf"));
}

TEST_F(SettingsStore, LivesBesideNotInsideTheUserDataDirectory)
{
    fs::create_directory(home / ".tarvo-wl-scu");
    probe({"write", "ProtocolName", "MR KNEE"});
    EXPECT_TRUE(fs::is_directory(home / ".tarvo-wl-scu"));
    EXPECT_EQ(defaults.substr(0, defaults.rfind("ProtocolName=")) + "ProtocolName=MR KNEE\n", probe({"read"}));
}

TEST_F(SettingsStore, FollowsXdgConfigHome)
{
    const fs::path configHome = home / "elsewhere";
    probe({"write", "ProtocolName", "XR CHEST"}, {{"XDG_CONFIG_HOME", configHome.string()}});
    EXPECT_TRUE(fs::is_regular_file(configHome / "tarvo-wl-scu/tarvo-wl-scu.conf"));
    EXPECT_EQ(defaults, probe({"read"}));
}

TEST_F(SettingsStore, TextComesBackExactlyAsStoredWhateverTheLocale)
{
    const std::vector<std::string> values = {
        "Mäki^Jää", "山田^太郎", "$HOME", "${USER}", "%PATH%", "a\\b", "  padded  ", "\"quoted\"", "#; not a comment",
    };
    for (const char* locale : {"C", "C.UTF-8"})
    {
        for (const std::string& value : values)
        {
            SCOPED_TRACE(std::string(locale) + " " + value);
            probe({"write", "PerformingPhysicianName", value}, {{"LC_ALL", locale}});
            const std::string stored = probe({"read"}, {{"LC_ALL", locale}});
            EXPECT_EQ("PerformingPhysicianName=" + value, testsupport::lines(stored).at(1));
        }
    }
}

TEST(SettingsStoreInstance, IsOneObjectForTheWholeProcess)
{
    wxInitializer toolkit;
    EXPECT_EQ(&DefaultsController::instance(), &DefaultsController::instance());
    EXPECT_EQ("tarvo-wl-scu", DefaultsController::instance().GetAppName());
    // The store made its folder in the test's home.
    EXPECT_TRUE(fs::is_directory(fs::path(temporaryHome->home->path()) / ".config/tarvo-wl-scu"));
}
