#pragma once

// An expected message box: answered like wxExpectModal<wxMessageDialog>(answer), OK unless
// the test says otherwise, and what it showed kept for the test to compare.

#include <wx/msgdlg.h>
#include <wx/testing.h>

#include <string>

struct ShownMessageBox
{
    std::string message;
    std::string caption;
    long style = 0;
};

class AnsweredMessageBox : public wxExpectModal<wxMessageDialog>
{
public:
    explicit AnsweredMessageBox(ShownMessageBox& shown, int answer = wxOK)
        : wxExpectModal<wxMessageDialog>(answer), shown(shown)
    {
    }

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        shown.message = dialog->GetMessage().utf8_string();
        shown.caption = dialog->GetCaption().utf8_string();
        shown.style = dialog->GetMessageDialogStyle();
        return wxExpectModal<wxMessageDialog>::OnInvoked(dialog);
    }

private:
    ShownMessageBox& shown;
};
