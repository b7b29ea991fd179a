#include "gui/UnfinishedSteps.h"

#include "gui/TextConversion.h"

#include <wx/datetime.h>
#include <wx/sizer.h>

const char* const UnfinishedSteps::title = "Unfinished performed steps";

namespace
{
enum Column
{
    patientNameColumn,
    patientIdColumn,
    stepIdColumn,
    descriptionColumn,
    startedColumn,
    serverColumn,
    ageColumn,
};
} // namespace

wxString longRunningAge(const PerformedStep& performed, std::time_t now)
{
    const std::time_t age = now - performed.started;
    if (!performed.inProgress() || age <= PerformedSteps::longInProgressSeconds)
        return wxString();
    return windowText(ageText(age));
}

UnfinishedSteps::UnfinishedSteps(wxWindow* parent, PerformedSteps& store, Commands commands)
    : wxDialog(parent, wxID_ANY, _(title), wxDefaultPosition, wxSize(1000, 320),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      store_(store), commands_(std::move(commands))
{
    layOut();
    completeButton->Bind(wxEVT_BUTTON, &UnfinishedSteps::OnComplete, this);
    abortButton->Bind(wxEVT_BUTTON, &UnfinishedSteps::OnAbort, this);
    forgetButton->Bind(wxEVT_BUTTON, &UnfinishedSteps::OnForget, this);
    closeButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Hide(); });
    list->Bind(wxEVT_LIST_ITEM_SELECTED, &UnfinishedSteps::OnSelectionChanged, this);
    list->Bind(wxEVT_LIST_ITEM_DESELECTED, &UnfinishedSteps::OnSelectionChanged, this);
    showAgain();
}

void UnfinishedSteps::layOut()
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    summary = new wxStaticText(this, wxID_ANY, wxString());
    sizer->Add(summary, 0, wxALL | wxEXPAND, 8);
    list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL);
    const wxString headings[] = {_("Patient name"), _("Patient ID"),  _("SPS ID"),
                                 _("Step description"), _("Started at"), _("MPPS server"),
                                 _("In progress for")};
    for (const wxString& heading : headings)
        list->AppendColumn(heading);
    sizer->Add(list, 1, wxLEFT | wxRIGHT | wxEXPAND, 8);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    completeButton = new wxButton(this, wxID_ANY, _("Complete"));
    abortButton = new wxButton(this, wxID_ANY, _("Abort"));
    forgetButton = new wxButton(this, wxID_ANY, _("Forget..."));
    closeButton = new wxButton(this, wxID_CLOSE, _("Close"));
    completeButton->SetToolTip(_("N-SET COMPLETED to the server the step was started on"));
    abortButton->SetToolTip(_("N-SET DISCONTINUED to the server the step was started on"));
    forgetButton->SetToolTip(_("Forget the step on this workstation; nothing is sent"));
    for (wxButton* button : {completeButton, abortButton, forgetButton})
        buttons->Add(button, 0, wxRIGHT, 8);
    buttons->AddStretchSpacer();
    buttons->Add(closeButton);
    sizer->Add(buttons, 0, wxALL | wxEXPAND, 8);
    SetSizer(sizer);
    SetEscapeId(wxID_CLOSE);
}

void UnfinishedSteps::showAgain()
{
    shown_ = store_.unfinished();
    list->DeleteAllItems();
    const std::time_t now = std::time(nullptr);
    int longRunning = 0;
    for (const PerformedStep& performed : shown_)
    {
        const long item = list->InsertItem(list->GetItemCount(), windowText(performed.patientName));
        list->SetItem(item, patientIdColumn, windowText(performed.step.patientID));
        list->SetItem(item, stepIdColumn, windowText(performed.step.spsID));
        list->SetItem(item, descriptionColumn, windowText(performed.stepDescription));
        list->SetItem(item, startedColumn, wxDateTime(performed.started).Format("%Y-%m-%d %H:%M"));
        list->SetItem(item, serverColumn, windowText(performed.server.text()));
        const wxString age = longRunningAge(performed, now);
        list->SetItem(item, ageColumn, age);
        if (!age.empty())
        {
            ++longRunning;
            list->SetItemTextColour(item, wxColour(160, 0, 0));
        }
    }
    for (int column = 0; column < list->GetColumnCount(); ++column)
        list->SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
    wxString text = shown_.empty()
                        ? _("No performed step started here is in progress.")
                        : wxString::Format(wxPLURAL("%zu performed step started here is in progress.",
                                                    "%zu performed steps started here are in progress.", shown_.size()),
                                           shown_.size());
    if (longRunning > 0)
        text += " " + wxString::Format(wxPLURAL("%d in progress for more than a day: complete, abort or forget it.",
                                                "%d in progress for more than a day: complete, abort or forget them.",
                                                longRunning),
                                       longRunning);
    summary->SetLabel(text);
    enableCommands();
}

const PerformedStep* UnfinishedSteps::selected() const
{
    const long item = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    return item < 0 || item >= static_cast<long>(shown_.size()) ? nullptr : &shown_[item];
}

void UnfinishedSteps::enableCommands()
{
    const bool any = selected() != nullptr;
    for (wxButton* button : {completeButton, abortButton, forgetButton})
        button->Enable(any);
}

void UnfinishedSteps::OnSelectionChanged(wxListEvent& event)
{
    event.Skip();
    enableCommands();
}

// The main window may read the list again while it acts: act on a copy of the step.
void UnfinishedSteps::OnComplete(wxCommandEvent&)
{
    if (const PerformedStep* step = selected())
        commands_.end(PerformedStep(*step), true);
}

void UnfinishedSteps::OnAbort(wxCommandEvent&)
{
    if (const PerformedStep* step = selected())
        commands_.end(PerformedStep(*step), false);
}

void UnfinishedSteps::OnForget(wxCommandEvent&)
{
    if (const PerformedStep* step = selected())
        commands_.forget(PerformedStep(*step));
}
