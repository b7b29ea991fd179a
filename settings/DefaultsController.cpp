#include "settings/DefaultsController.h"

#include "build_config.h"

#include <wx/filename.h>
#include <wx/utils.h>

namespace
{
wxString xdgConfigHome()
{
    wxString configured;
    // The XDG base directory rules ignore relative values.
    if (wxGetEnv("XDG_CONFIG_HOME", &configured) && wxFileName(configured).IsAbsolute())
        return configured;
    return wxFileName(wxGetHomeDir(), wxEmptyString).GetPath() + "/.config";
}
} // namespace

wxString DefaultsController::userFilePath()
{
    const wxString appName = TARVO_APP_NAME;
    return xdgConfigHome() + "/" + appName + "/" + appName + ".conf";
}

DefaultsController& DefaultsController::instance()
{
    // Never destroyed: handlers may still read settings while the last windows go away.
    static DefaultsController* const store = new DefaultsController();
    return *store;
}

DefaultsController::DefaultsController()
    : wxFileConfig(TARVO_APP_NAME, TARVO_VENDOR_NAME, userFilePath(), wxEmptyString,
                   wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE, wxConvUTF8)
{
    // A stored "$HOME" is a name someone typed, not a variable: it goes out as typed.
    SetExpandEnvVars(false);
    // Flush() writes through a temporary file and a rename but does not create the folder.
    wxFileName::Mkdir(wxFileName(userFilePath()).GetPath(), 0700, wxPATH_MKDIR_FULL);
}

DefaultsController::~DefaultsController() = default;
