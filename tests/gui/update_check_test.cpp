// "Check for updates" against a real HTTP server on loopback: what the operator sees (one
// message box, answered with OK) or what the standard error stream gets, case by case.

#include "tests/gui/harness.h"
#include "tests/gui/message_box.h"
#include "tests/gui/open_window.h"
#include "tests/update/loopback_http_server.h"

#include <gtest/gtest.h>

#include <wx/url.h>
#include <wx/utils.h>

#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
const std::string unableToCheck =
    "AppDelegate::OnCheckForUpdates:1104 Unable to check latest version available.\nNo Internet connection\n";

std::string inList(const std::string& entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<versions>\n  <programs>\n" + entries +
           "  </programs>\n</versions>\n";
}

std::string entry(const std::string& identifier, const std::string& build)
{
    return "    <name>" + identifier + "</name>\n    <build>" + build + "</build>\n";
}

class CerrCapture
{
public:
    CerrCapture() : previous(std::cerr.rdbuf(captured.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(previous); }
    std::string text() const { return captured.str(); }

private:
    std::ostringstream captured;
    std::streambuf* previous;
};

class UpdateCheck : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.running()) << "python3 -m http.server did not start";
        pointAt(server.url("/version.xml"));
        window = new OpenAppDelegate();
        window->Show(true);
        harness::processPendingEvents();
    }
    void TearDown() override
    {
        wxUnsetEnv("TARVO_UPDATE_URL");
        if (window)
            window->Destroy();
        harness::processPendingEvents();
    }

    static void pointAt(const std::string& url) { wxSetEnv("TARVO_UPDATE_URL", url); }

    // Chooses "Check for updates"; the text of the message box it shows, if any, is answered
    // with OK and returned in `shown`. Returns what went to std::cerr.
    std::string checkForUpdates(std::optional<ShownMessageBox>& shown, bool expectBox)
    {
        CerrCapture cerr;
        if (expectBox)
        {
            shown.emplace();
            wxTEST_DIALOG(window->choose(ID_CHECK_UPDATES), AnsweredMessageBox(*shown));
        }
        else
        {
            window->choose(ID_CHECK_UPDATES);
        }
        return cerr.text();
    }

    LoopbackHttpServer server;
    OpenAppDelegate* window = nullptr;
};

// A listening socket that never answers: the exchange must end by the check's own bound.
class SilentServer
{
public:
    SilentServer() : socket_(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(socket_, reinterpret_cast<sockaddr*>(&address), length);
        listen(socket_, 4);
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~SilentServer() { close(socket_); }
    int port = 0;

private:
    int socket_;
};
} // namespace

TEST_F(UpdateCheck, ShowsTheVerdictOrReportsWhyItCouldNot)
{
    enum Where
    {
        served,
        withdrawn,
        closedPort,
    };
    struct Case
    {
        const char* what;
        Where where;
        std::string document;
        std::optional<std::string> message; // the message box, when one is expected
        std::string cerr;
    };
    const std::string us = "tarvo-wl-scu-win";
    const std::vector<Case> cases = {
        {"a later build", served, inList(entry(us, "20220702")), "New version available", ""},
        {"the same build", served, inList(entry(us, "20220701")), "is up-to-date", ""},
        {"an earlier build", served, inList(entry(us, "20220630")), "is up-to-date", ""},
        {"leading blanks and trailing words", served, inList(entry(us, " 20990101 beta")), "New version available", ""},
        {"letters", served, inList(entry(us, "abc")), "is up-to-date", ""},
        {"the identifier in capitals", served, inList(entry("TARVO-WL-SCU-WIN", "20990101")), std::nullopt, ""},
        {"the identifier with blanks", served, inList(entry(" tarvo-wl-scu-win ", "20990101")), std::nullopt, ""},
        {"other programs first", served, inList(entry("other", "20990101") + entry(us, "20990101")),
         "New version available", ""},
        {"another program after", served, inList(entry(us, "20220701") + entry("other", "20990101")),
         "is up-to-date", ""},
        {"comments and processing instructions around the entry", served,
         inList("<!-- ours -->\n<?stamp 1?>\n" + entry(us, "20990101") + "<!-- end -->\n"), "New version available",
         ""},
        {"a comment between identifier and build", served,
         inList("<name>" + us + "</name><!-- 20990101 --><build>20990101</build>\n"), "is up-to-date", ""},
        {"an empty root", served, "<versions/>", std::nullopt, ""},
        {"the identifier as the last node", served, inList(entry("other", "1") + "<name>" + us + "</name>\n"),
         std::nullopt, ""},
        {"a body that is not XML", served, "tarvo-wl-scu-win 20990101\n", std::nullopt, unableToCheck},
        {"not found (404)", withdrawn, "", std::nullopt, unableToCheck},
        {"nothing listening", closedPort, "", std::nullopt, unableToCheck},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        server.publish("version.xml", c.document);
        if (c.where == withdrawn)
            server.withdraw("version.xml");
        pointAt(c.where == closedPort ? "http://127.0.0.1:" + std::to_string(testsupport::freePort()) + "/version.xml"
                                      : server.url("/version.xml"));
        std::optional<ShownMessageBox> shown;
        EXPECT_EQ(c.cerr, checkForUpdates(shown, c.message.has_value()));
        if (c.message)
        {
            EXPECT_EQ(*c.message, shown->message);
            EXPECT_EQ("tarvo-wl-scu", shown->caption);
            EXPECT_EQ(wxOK | wxICON_INFORMATION, shown->style & (wxOK | wxCANCEL | wxYES_NO | wxICON_MASK));
        }
    }
}

TEST_F(UpdateCheck, AnUnusableUrlIsReportedWithItsErrorCode)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"https://tarvo.example/version.xml", wxURL_NOPROTO},
        {"gopher://tarvo.example/version.xml", wxURL_NOPROTO},
        {"version.xml", wxURL_SNTXERR},
    };
    for (const auto& [url, code] : cases)
    {
        SCOPED_TRACE(url);
        pointAt(url);
        std::optional<ShownMessageBox> shown;
        EXPECT_EQ("AppDelegate::OnCheckForUpdates:1086 " + url + " " + std::to_string(code) + "\n",
                  checkForUpdates(shown, false));
    }
}

TEST_F(UpdateCheck, EveryCheckFetchesTheDocumentAgain)
{
    server.publish("version.xml", inList(entry("tarvo-wl-scu-win", "20220701")));
    std::optional<ShownMessageBox> shown;
    EXPECT_EQ("", checkForUpdates(shown, true));
    EXPECT_EQ(1, server.requestsServed());
    server.publish("version.xml", inList(entry("tarvo-wl-scu-win", "20990101")));
    EXPECT_EQ("", checkForUpdates(shown, true));
    EXPECT_EQ("New version available", shown->message);
    EXPECT_EQ(2, server.requestsServed());
}

TEST_F(UpdateCheck, AServerThatNeverAnswersEndsTheCheckWithinItsBound)
{
    SilentServer silent;
    pointAt("http://127.0.0.1:" + std::to_string(silent.port) + "/version.xml");
    std::optional<ShownMessageBox> shown;
    EXPECT_EQ(unableToCheck, checkForUpdates(shown, false));
}
