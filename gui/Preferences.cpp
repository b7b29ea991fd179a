#include "gui/Preferences.h"

#include "settings/DefaultsController.h"

Preferences::Preferences(wxWindow* parent)
    : PreferencesBase(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(521, 311),
                      wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL)
{
    loadSettings();
}

void Preferences::OnButtonClick(wxCommandEvent& event)
{
    if (event.GetId() == wxID_CLOSE || event.GetId() == wxID_OK)
        storeSettings();
    Close(false);
}

void Preferences::loadSettings()
{
    DefaultsController& store = DefaultsController::instance();
    sopiudByScuCheck->SetValue(store.ReadBool(DefaultsController::keySopiudByScu, DefaultsController::defaultSopiudByScu));
    physicianText->SetValue(store.Read(DefaultsController::keyPerformingPhysicianName,
                                       DefaultsController::defaultPerformingPhysicianName));
    operatorText->SetValue(store.Read(DefaultsController::keyOperatorsName, DefaultsController::defaultOperatorsName));
    protocolText->SetValue(store.Read(DefaultsController::keyProtocolName, DefaultsController::defaultProtocolName));
}

void Preferences::storeSettings()
{
    DefaultsController& store = DefaultsController::instance();
    store.Write(DefaultsController::keySopiudByScu, sopiudByScuCheck->GetValue());
    store.Write(DefaultsController::keyPerformingPhysicianName, physicianText->GetValue());
    store.Write(DefaultsController::keyOperatorsName, operatorText->GetValue());
    store.Write(DefaultsController::keyProtocolName, protocolText->GetValue());
    store.Flush();
}
