#include "gui/AppDelegate.h"

// Until the help commands land these behave like the layout's handlers.
void AppDelegate::OnAbout(wxCommandEvent& event) { event.Skip(); }
void AppDelegate::OnHelp(wxCommandEvent& event) { event.Skip(); }
void AppDelegate::OnHomepage(wxCommandEvent& event) { event.Skip(); }
void AppDelegate::OnPreferences(wxCommandEvent& event) { event.Skip(); }
void AppDelegate::OnCheckForUpdates(wxCommandEvent& event) { event.Skip(); }
