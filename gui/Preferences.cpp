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
    loadedSopiudByScu_ = store.ReadBool(DefaultsController::keySopiudByScu, DefaultsController::defaultSopiudByScu);
    loadedPhysician_ =
        store.Read(DefaultsController::keyPerformingPhysicianName, DefaultsController::defaultPerformingPhysicianName);
    loadedOperator_ = store.Read(DefaultsController::keyOperatorsName, DefaultsController::defaultOperatorsName);
    loadedProtocol_ = store.Read(DefaultsController::keyProtocolName, DefaultsController::defaultProtocolName);
    sopiudByScuCheck->SetValue(loadedSopiudByScu_);
    physicianText->SetValue(loadedPhysician_);
    operatorText->SetValue(loadedOperator_);
    protocolText->SetValue(loadedProtocol_);
}

void Preferences::storeSettings()
{
    DefaultsController& store = DefaultsController::instance();
    if (sopiudByScuCheck->GetValue() != loadedSopiudByScu_)
        store.Write(DefaultsController::keySopiudByScu, sopiudByScuCheck->GetValue());
    const struct
    {
        const char* key;
        wxTextCtrl* field;
        const wxString& loaded;
    } texts[] = {
        {DefaultsController::keyPerformingPhysicianName, physicianText, loadedPhysician_},
        {DefaultsController::keyOperatorsName, operatorText, loadedOperator_},
        {DefaultsController::keyProtocolName, protocolText, loadedProtocol_},
    };
    for (const auto& text : texts)
        if (text.field->GetValue() != text.loaded)
            store.Write(text.key, text.field->GetValue());
    store.Flush();
}
