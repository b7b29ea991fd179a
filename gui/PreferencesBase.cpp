#include "gui/PreferencesBase.h"

#include <wx/sizer.h>

PreferencesBase::PreferencesBase(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                 const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style)
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    sopiudByScuCheck = new wxCheckBox(this, wxID_ANY, _("Create SOP Instance UID in this program (SCU) for N-CREATE"),
                                      wxDefaultPosition, wxDefaultSize, wxCHK_2STATE);
    sopiudByScuCheck->SetToolTip(_("(0002,0003) MediaStorageSOPInstanceUID"));
    column->Add(sopiudByScuCheck, 0, wxALL, 5);
    column->Add(createNameGrid(), 1, wxEXPAND, 0);
    column->Add(createButtonRow(), 0, wxEXPAND, 0);

    SetSizer(column);
    Layout();
    Centre(wxBOTH);

    cancelButton->Bind(wxEVT_BUTTON, &PreferencesBase::OnButtonClick, this);
    closeButton->Bind(wxEVT_BUTTON, &PreferencesBase::OnButtonClick, this);
    okButton->Bind(wxEVT_BUTTON, &PreferencesBase::OnButtonClick, this);
}

PreferencesBase::~PreferencesBase()
{
    cancelButton->Unbind(wxEVT_BUTTON, &PreferencesBase::OnButtonClick, this);
    closeButton->Unbind(wxEVT_BUTTON, &PreferencesBase::OnButtonClick, this);
    okButton->Unbind(wxEVT_BUTTON, &PreferencesBase::OnButtonClick, this);
}

wxSizer* PreferencesBase::createNameGrid()
{
    auto* grid = new wxFlexGridSizer(0, 2, 0, 0);
    grid->SetFlexibleDirection(wxBOTH);
    grid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    grid->SetMinSize(wxSize(300, -1));

    physicianText = new wxTextCtrl(this, wxID_ANY, wxEmptyString);
    physicianText->SetMinSize(wxSize(300, -1));
    physicianText->SetToolTip(_("(0008,1050) PerformingPhysicianName"));
    grid->Add(physicianText, 0, wxALL, 5);
    physicianLabel = new wxStaticText(this, wxID_ANY, _("Physician Name"));
    physicianLabel->Wrap(-1);
    physicianLabel->SetToolTip(_("(0008,1050) PerformingPhysicianName"));
    grid->Add(physicianLabel, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    operatorText = new wxTextCtrl(this, wxID_ANY, wxEmptyString);
    operatorText->SetToolTip(_("(0008,1070) OperatorsName"));
    grid->Add(operatorText, 0, wxALL | wxEXPAND, 5);
    operatorLabel = new wxStaticText(this, wxID_ANY, _("Operator Name"));
    operatorLabel->Wrap(-1);
    grid->Add(operatorLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    protocolText = new wxTextCtrl(this, wxID_ANY, wxEmptyString);
    protocolText->SetToolTip(_("(0018,1030) ProtocolName"));
    grid->Add(protocolText, 0, wxALL | wxEXPAND, 5);
    protocolLabel = new wxStaticText(this, wxID_ANY, _("Protocol"));
    protocolLabel->Wrap(-1);
    grid->Add(protocolLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    return grid;
}

wxSizer* PreferencesBase::createButtonRow()
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    cancelButton = new wxButton(this, wxID_CANCEL, _("Cancel"));
    row->Add(cancelButton, 0, wxALL, 5);
    closeButton = new wxButton(this, wxID_CLOSE, _("Close"));
    row->Add(closeButton, 0, wxALL, 5);
    okButton = new wxButton(this, wxID_OK, _("OK"));
    row->Add(okButton, 0, wxALL, 5);
    return row;
}
