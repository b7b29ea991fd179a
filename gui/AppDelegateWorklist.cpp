#include "gui/AppDelegate.h"

// Until the worklist panel lands these behave like the layout's handlers.
void AppDelegate::OnVerify(wxCommandEvent& event) { event.Skip(); }
void AppDelegate::OnQuery(wxCommandEvent& event) { event.Skip(); }
void AppDelegate::OnGridRangeSelect(wxGridRangeSelectEvent& event) { event.Skip(); }
void AppDelegate::OnGridCellRightClick(wxGridEvent& event) { event.Skip(); }
DcmSequenceOfItems* AppDelegate::buildScheduledStepQuery() { return nullptr; }
int AppDelegate::findWorklistItem(const wxString&) const { return -1; }
