#include "update/UpdateCheck.h"

#include "update/DeadlineAlarm.h"
#include "update/NestingDepth.h"

#include "build_config.h"

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/utils.h>

#include <chrono>
#include <cwchar>
#include <memory>
#include <string>

namespace update
{
namespace
{
using Clock = std::chrono::steady_clock;

// A document nested too deep is refused before the parser builds a tree. The parser reports
// malformed XML through wxLogError, which would pop up a log window; the check promises to
// show nothing for an unreadable document.
void readDocument(const std::string& text, wxXmlDocument& document)
{
    if (nestsDeeperThan(text, maximumNesting))
        return;
    wxMemoryInputStream body(text.data(), text.size());
    wxLogNull quiet;
    document.Load(body, "UTF-8", wxXMLDOC_NONE);
}

long millisecondsLeft(Clock::time_point deadline)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

// Reads the body as it arrives until the server closes the connection, which ends the answer
// to wxHTTP's HTTP/1.0 request. False when the deadline or the size limit comes first, or the
// connection breaks. A wait that the alarm cut short looks like a closed connection to wx,
// hence the look at the clock.
bool readBody(wxSocketBase& connection, Clock::time_point deadline, std::string& body)
{
    char chunk[4096];
    for (;;)
    {
        const long left = millisecondsLeft(deadline);
        if (left <= 0 || !connection.WaitForRead(0, left))
            return false;
        connection.Read(chunk, sizeof chunk);
        if (connection.LastCount() == 0)
            return connection.IsClosed() && Clock::now() < deadline;
        body.append(chunk, connection.LastCount());
        if (body.size() > maximumDocumentBytes)
            return false;
    }
}

// GETs the document into `body`; false when it could not be had whole within the deadline
// and the size limit.
bool fetchBody(wxURL& location, Clock::time_point deadline, std::string& body)
{
    wxProtocol& http = location.GetProtocol();
    // wx registers a socket without wxSOCKET_BLOCK with the window's main loop, whose thread
    // would then read it while this one closes it; and it waits for it by running that loop,
    // which no signal cuts short. With it, wx waits in select(), which the alarm breaks. The
    // socket itself stays non-blocking, and a read without wxSOCKET_WAITALL hands over what
    // has arrived: readBody does the waiting, to its deadline.
    http.SetFlags(wxSOCKET_BLOCK);
    // Each of wx's own waits ends after this, also should the alarm's signal not get through.
    http.SetTimeout(fetchTimeoutSeconds);
    const DeadlineAlarm alarm(deadline);
    wxLogNull quiet;
    const std::unique_ptr<wxInputStream> response(location.GetInputStream());
    return response && readBody(http, deadline, body);
}

const wxXmlNode* findEntry(const wxXmlNode* node)
{
    for (; node; node = node->GetNext())
        if (node->GetNodeContent() == programIdentifier)
            return node;
    return nullptr;
}

// The node after our identifier, which holds the published build number; null when the list
// has no such node.
const wxXmlNode* publishedBuildNode(const wxXmlNode& root)
{
    const wxXmlNode* entryList = root.GetChildren();
    const wxXmlNode* entry = entryList ? findEntry(entryList->GetChildren()) : nullptr;
    return entry ? entry->GetNext() : nullptr;
}
} // namespace

wxString updateDocumentUrl()
{
    wxString url;
    if (wxGetEnv("TARVO_UPDATE_URL", &url))
        return url;
    return TARVO_UPDATE_URL;
}

long readBuildNumber(const wxString& text)
{
    return std::wcstol(text.wc_str(), nullptr, 10);
}

Verdict compareWithPublished(const wxXmlDocument& document, long ownBuild)
{
    const wxXmlNode* root = document.GetRoot();
    if (!root)
        return Verdict::noDocument;
    // A root without a list, or our identifier closing the list without a number behind it,
    // is a broken publication rather than news for the operator: both end quietly.
    if (!publishedBuildNode(*root))
        return Verdict::noEntry;
    return publishedBuild(document) > ownBuild ? Verdict::newer : Verdict::upToDate;
}

long publishedBuild(const wxXmlDocument& document)
{
    const wxXmlNode* root = document.GetRoot();
    const wxXmlNode* build = root ? publishedBuildNode(*root) : nullptr;
    return build ? readBuildNumber(build->GetNodeContent()) : 0;
}

Verdict compareWithPublished(const wxString& documentText, long ownBuild)
{
    wxXmlDocument document;
    readDocument(documentText.utf8_string(), document);
    return compareWithPublished(document, ownBuild);
}

wxURLError fetchUpdateDocument(const wxString& url, wxXmlDocument& document)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(fetchTimeoutSeconds);
    wxURL location(url);
    if (location.GetError() != wxURL_NOERR)
        return location.GetError();
    std::string body;
    if (fetchBody(location, deadline, body))
        readDocument(body, document);
    return wxURL_NOERR;
}
} // namespace update
