#include "gui/AppDelegate.h"

#include "gui/Preferences.h"
#include "gui/TextConversion.h"
#include "gui/Waiting.h"
#include "update/UpdateCheck.h"

#include "build_config.h"

#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/socket.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <iostream>

namespace
{
// The program's own message boxes stand alone: no parent, our name as caption.
void showInformation(const wxString& message)
{
    wxMessageBox(message, TARVO_APP_NAME, wxOK | wxICON_INFORMATION, nullptr);
}

wxString manualBesideExecutable()
{
    const wxFileName executable(wxStandardPaths::Get().GetExecutablePath());
    return executable.GetPath(wxPATH_GET_VOLUME) + wxFileName::GetPathSeparator() + "manual.pdf";
}

// What an operator reads out to a support desk.
wxString buildNumbers(long published)
{
    return wxString::Format(_("Published build %ld, running build %ld"), published, long(TARVO_BUILD_NUMBER));
}

void reportNoDocument()
{
    std::cerr << "AppDelegate::OnCheckForUpdates" << ":" << 1104 << " "
              << consoleText(_("Unable to check latest version available.")) << std::endl
              << consoleText(_("No Internet connection")) << std::endl;
}
} // namespace

void AppDelegate::OnAbout(wxCommandEvent&)
{
    showInformation(wxString::Format("Version %s (%ld)\n\nRunning under:\n%s\n\nBuilt with:\n%s", TARVO_VERSION,
                                     TARVO_BUILD_NUMBER, wxGetOsDescription(), wxVERSION_STRING));
}

void AppDelegate::OnHelp(wxCommandEvent&)
{
    // wx hands the path to xdg-open as one argument of its own (no shell), so any folder name
    // is safe. A missing manual or viewer is xdg-open's to report, not ours.
    wxLaunchDefaultApplication(manualBesideExecutable());
}

void AppDelegate::OnHomepage(wxCommandEvent&)
{
    wxLaunchDefaultBrowser(TARVO_HOMEPAGE_URL);
}

void AppDelegate::OnPreferences(wxCommandEvent&)
{
    (new Preferences(nullptr))->Show(true);
}

void AppDelegate::OnCheckForUpdates(wxCommandEvent&)
{
    const wxString url = update::updateDocumentUrl();
    const wxString what = wxString::Format(_("Check for updates at %s"), url);
    wxXmlDocument document;
    wxURLError urlError = wxURL_NOERR;
    // The toolkit's sockets serve another thread only once this thread has set them up.
    if (!wxSocketBase::IsInitialized())
        wxSocketBase::Initialize();
    BusyFeedback busy(_("Please wait, checking for updates..."), update::fetchTimeoutSeconds);
    waitFor(
        this,
        [&] {
            urlError = update::fetchUpdateDocument(url, document);
            return EC_Normal;
        },
        busy);
    if (urlError != wxURL_NOERR)
    {
        std::cerr << "AppDelegate::OnCheckForUpdates" << ":" << 1086 << " " << consoleText(url) << " " << int(urlError) << std::endl;
        showResult(Outcome::failed, what, wxString::Format(_("no update document came back (error %d)"), int(urlError)));
        return;
    }
    switch (update::compareWithPublished(document, TARVO_BUILD_NUMBER))
    {
    case update::Verdict::noDocument:
        reportNoDocument();
        showResult(Outcome::failed, what, _("no readable update document came back"));
        break;
    case update::Verdict::noEntry:
        showResult(Outcome::failed, what, _("the update document lists no build of this program"));
        break;
    case update::Verdict::newer:
        showResult(Outcome::done, what, wxString::Format(_("published build %ld is newer than running build %ld"),
                                                         update::publishedBuild(document), long(TARVO_BUILD_NUMBER)));
        showInformation(_("New version available") + "\n" + buildNumbers(update::publishedBuild(document)));
        break;
    case update::Verdict::upToDate:
        showResult(Outcome::done, what, wxString::Format(_("running build %ld is up to date (published build %ld)"),
                                                         long(TARVO_BUILD_NUMBER), update::publishedBuild(document)));
        showInformation(_("is up-to-date") + "\n" + buildNumbers(update::publishedBuild(document)));
        break;
    }
}
