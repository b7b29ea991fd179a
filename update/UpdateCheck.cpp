#include "update/UpdateCheck.h"

#include "build_config.h"

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/utils.h>

#include <cwchar>
#include <memory>

namespace update
{
namespace
{
// The parser reports malformed XML through wxLogError, which would pop up a log window;
// the check promises to show nothing for an unreadable document.
void readDocument(wxInputStream& body, wxXmlDocument& document)
{
    wxLogNull quiet;
    document.Load(body, "UTF-8", wxXMLDOC_NONE);
}

const wxXmlNode* findEntry(const wxXmlNode* node)
{
    for (; node; node = node->GetNext())
        if (node->GetNodeContent() == programIdentifier)
            return node;
    return nullptr;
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
    const wxXmlNode* entryList = root->GetChildren();
    const wxXmlNode* entry = entryList ? findEntry(entryList->GetChildren()) : nullptr;
    if (!entry || !entry->GetNext())
        return Verdict::noEntry;
    return readBuildNumber(entry->GetNext()->GetNodeContent()) > ownBuild ? Verdict::newer : Verdict::upToDate;
}

Verdict compareWithPublished(const wxString& documentText, long ownBuild)
{
    const wxScopedCharBuffer utf8 = documentText.utf8_str();
    wxMemoryInputStream body(utf8.data(), utf8.length());
    wxXmlDocument document;
    readDocument(body, document);
    return compareWithPublished(document, ownBuild);
}

wxURLError fetchUpdateDocument(const wxString& url, wxXmlDocument& document)
{
    wxURL location(url);
    if (location.GetError() != wxURL_NOERR)
        return location.GetError();
    // wx waits 60 s for a silent server by default, and the window does not repaint meanwhile.
    location.GetProtocol().SetTimeout(fetchTimeoutSeconds);
    wxLogNull quiet;
    const std::unique_ptr<wxInputStream> body(location.GetInputStream());
    if (body && body->IsOk())
        readDocument(*body, document);
    return wxURL_NOERR;
}
} // namespace update
