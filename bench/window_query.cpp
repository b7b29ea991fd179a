// window-query AE PORT: one press of the main window's Query button against localhost, until
// the worklist grid is filled and its columns sized; the benchmark's window-side counterpart
// of findscu -W. Needs a display (run it under tests/with-display).
#include "tests/gui/open_window.h"

#include "vcs/wlscu.h"

#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>

namespace
{
class BenchApp : public wxApp
{
public:
    bool OnInit() override { return true; }
};

bool queryThroughTheWindow(const char* calledAE, const char* port)
{
    auto* window = new OpenAppDelegate();
    window->Show(true);
    window->wlAetText->SetValue(calledAE);
    window->wlPortText->SetValue(port);
    window->click(window->queryButton);
    const bool filled = !worklistItems.empty() &&
                        window->worklistGrid->GetNumberRows() >= static_cast<int>(worklistItems.size()) &&
                        !window->worklistGrid->GetCellValue(static_cast<int>(worklistItems.size()) - 1, 0).empty();
    window->Destroy();
    return filled;
}
} // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "Usage: window-query CALLED_AE PORT\n");
        return 2;
    }
    int toolkitArgc = 1;
    if (!wxEntryStart(toolkitArgc, argv))
        return 3;
    wxTheApp->CallOnInit();
    const bool filled = queryThroughTheWindow(argv[1], argv[2]);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return filled ? 0 : 1;
}
