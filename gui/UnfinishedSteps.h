#pragma once

// The performed steps this workstation started and did not end, from the store alone: many RIS
// stop listing a scheduled step once it is in progress, and without the worklist record the
// procedure-step panel cannot end it. Complete, Abort and Forget act on the selected line
// through the main window; the list only shows the store and forwards the command.

#include "steps/PerformedSteps.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>

#include <functional>
#include <vector>

class UnfinishedSteps : public wxDialog
{
public:
    struct Commands
    {
        std::function<void(const PerformedStep&, bool completed)> end;
        std::function<void(const PerformedStep&)> forget;
    };

    UnfinishedSteps(wxWindow* parent, PerformedSteps& store, Commands commands);

    // Reads the store again and shows what it holds now.
    void showAgain();
    const std::vector<PerformedStep>& shown() const { return shown_; }

    wxListCtrl* list;
    wxStaticText* summary;
    wxButton* completeButton;
    wxButton* abortButton;
    wxButton* forgetButton;
    wxButton* closeButton;

    static const char* const title;

private:
    void layOut();
    // The selected step, or null.
    const PerformedStep* selected() const;
    void OnComplete(wxCommandEvent& event);
    void OnAbort(wxCommandEvent& event);
    void OnForget(wxCommandEvent& event);
    void OnSelectionChanged(wxListEvent& event);
    void enableCommands();

    PerformedSteps& store_;
    Commands commands_;
    std::vector<PerformedStep> shown_;
};

// "3 days" for a step in progress for longer than a day, "" otherwise.
wxString longRunningAge(const PerformedStep& performed, std::time_t now);
