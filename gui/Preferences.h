#pragma once

#include "gui/PreferencesBase.h"

// The preferences window: shows the four stored settings and writes them back on OK or Close.
// It keeps nothing itself; the settings store is read when it opens and written when it closes.
class Preferences : public PreferencesBase
{
public:
    explicit Preferences(wxWindow* parent);

protected:
    void OnButtonClick(wxCommandEvent& event) override;

private:
    void loadSettings();
    void storeSettings();
};
