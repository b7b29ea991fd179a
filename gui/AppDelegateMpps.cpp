#include "gui/AppDelegate.h"

// Until the procedure-step panel lands these behave like the layout's handlers.
void AppDelegate::OnStart(wxCommandEvent& event) { event.Skip(); }
void AppDelegate::OnComplete(wxCommandEvent& event) { event.Skip(); }
void AppDelegate::OnAbort(wxCommandEvent& event) { event.Skip(); }
void AppDelegate::endProcedureStep(bool) {}
DcmSequenceOfItems* AppDelegate::buildScheduledStepAttributes(int) { return nullptr; }
DcmSequenceOfItems* AppDelegate::buildPerformedSeries() { return nullptr; }
