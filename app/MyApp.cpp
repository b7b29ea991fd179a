#include "app/MyApp.h"

#include "gui/AppDelegate.h"
#include "settings/DefaultsController.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdict.h>

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <cstdio>
#include <iostream>

// With NDEBUG (set for this target) the entry switches the assertion handler off and
// sets the log level to Info before wxEntry runs.
wxIMPLEMENT_APP(MyApp);

namespace
{
wxString dictionaryBesideExecutable()
{
    return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath() + "/dicom.dic";
}

// DCMTK reads DCMDICTPATH when it first loads its dictionary. Point it at the file shipped
// beside the program, so the installed program does not depend on where the DCMTK package
// keeps its own copy; a DCMDICTPATH the user set is left alone.
void preferDictionary(const wxString& dictionaryPath)
{
    if (!wxGetEnv("DCMDICTPATH", nullptr))
        wxSetEnv("DCMDICTPATH", dictionaryPath);
}

wxString defaultLanguageName()
{
    const wxLanguageInfo* info = wxLocale::GetLanguageInfo(wxLANGUAGE_DEFAULT);
    return info ? info->CanonicalName : wxString();
}

void writeDirectoryDiagnostics(const wxString& appName)
{
    const wxStandardPaths& paths = wxStandardPaths::Get();
    std::cout << "MyApp::OnInit" << ":" << 92 << " " << appName
              << "\n GetExecutablePath " << paths.GetExecutablePath()
              << "\n GetPluginsDir     " << paths.GetPluginsDir()
              << "\n GetResourcesDir   " << paths.GetResourcesDir()
              << "\n GetDataDir        " << paths.GetDataDir()
              << "\n GetUserDataDir    " << paths.GetUserDataDir()
              << "\n GetUserConfigDir  " << paths.GetUserConfigDir()
              << "\n GetLocalDataDir   " << paths.GetLocalDataDir()
              << "\n GetConfigDir      " << paths.GetConfigDir()
              << "\n GetAppDocumentsDir" << paths.GetAppDocumentsDir()
              << "\n GetDocumentsDir   " << paths.GetDocumentsDir()
              << "\n GetTempDir        " << paths.GetTempDir()
              << "\n GetUserLocalDataDir" << paths.GetUserLocalDataDir() << std::endl;

    const wxString language = defaultLanguageName();
    std::cout << "\n GetLocalizedResourcesDir( " << language << " )\n\t"
              << paths.GetLocalizedResourcesDir(language, wxStandardPaths::ResourceCat_Messages) << std::endl;

    std::cout << "\nGetUserDir()"
              << "\n Dir_Cache     " << paths.GetUserDir(wxStandardPaths::Dir_Cache)
              << "\n Dir_Documents " << paths.GetUserDir(wxStandardPaths::Dir_Documents)
              << "\n Dir_Desktop   " << paths.GetUserDir(wxStandardPaths::Dir_Desktop)
              << "\n Dir_Downloads " << paths.GetUserDir(wxStandardPaths::Dir_Downloads)
              << "\n Dir_Music     " << paths.GetUserDir(wxStandardPaths::Dir_Music)
              << "\n Dir_Pictures  " << paths.GetUserDir(wxStandardPaths::Dir_Pictures)
              << "\n Dir_Videos    " << paths.GetUserDir(wxStandardPaths::Dir_Videos) << std::endl;

    std::cout << "\nGetGlobalFileName " << wxFileConfig::GetGlobalFileName(appName)
              << "\nGetLocalFileName  " << wxFileConfig::GetLocalFileName(appName, 0) << std::endl;
}

void ensureUserDataDir()
{
    const wxString dir = wxStandardPaths::Get().GetUserDataDir();
    if (!wxDirExists(dir))
        wxMkdir(dir, 0777);
}
} // namespace

MyApp::~MyApp() = default;

bool MyApp::OnInit()
{
    if (!wxApp::OnInit())
        return false;
    // Progress and failure lines must reach a log file when they happen, in step with the
    // unbuffered error stream, not when a block fills or the program ends.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

    const wxString dictionaryPath = dictionaryBesideExecutable();
    if (!wxFileName::FileExists(dictionaryPath))
        std::cerr << "MyApp::OnInit" << ":" << 74 << " " << "File doesn't exist: " << dictionaryPath << std::endl;
    else
        preferDictionary(dictionaryPath);

    // Held across the window's construction, so nothing built there sees a half-loaded dictionary.
    dcmDataDict.rdlock();
    const wxString appName = DefaultsController::instance().GetAppName();
    writeDirectoryDiagnostics(appName);
    ensureUserDataDir();

    auto* window = new AppDelegate(nullptr);
    window->Show(true);
    SetTopWindow(window);
    dcmDataDict.rdunlock();
    return true;
}

int MyApp::OnExit()
{
    return 0;
}
