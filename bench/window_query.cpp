// window-query AE PORT TIMES_FILE: one press of the main window's Query button against localhost, until
// the worklist grid is filled and its columns sized; the benchmark's window-side counterpart
// of findscu -W. The query runs on a worker thread while the window thread handles its events;
// the click returns once the grid is filled. Writes the wall and CPU milliseconds of the click
// alone (all threads of the process, without the toolkit's start-up) to TIMES_FILE as
// "WALL CPU": the console carries every answer.
// Needs a display (run it under tests/with-display).
#include "tests/gui/open_window.h"

#include "vcs/wlscu.h"

#include <wx/app.h>
#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sys/resource.h>

namespace
{
class BenchApp : public wxApp
{
public:
    bool OnInit() override { return true; }
};

double cpuMilliseconds()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

bool queryThroughTheWindow(const char* calledAE, const char* port, const char* timesFile)
{
    auto* window = new OpenAppDelegate();
    window->Show(true);
    window->wlAetText->SetValue(calledAE);
    window->wlPortText->SetValue(port);
    const auto start = std::chrono::steady_clock::now();
    const double cpuAtStart = cpuMilliseconds();
    window->click(window->queryButton);
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpuMilliseconds() - cpuAtStart;
    const bool filled = !worklistItems.empty() &&
                        window->worklistGrid->GetNumberRows() >= static_cast<int>(worklistItems.size()) &&
                        !window->worklistGrid->GetCellValue(static_cast<int>(worklistItems.size()) - 1, 0).empty();
    window->Destroy();
    std::ofstream(timesFile) << wall << " " << cpu << "\n";
    return filled;
}
} // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "Usage: window-query CALLED_AE PORT TIMES_FILE\n");
        return 2;
    }
    int toolkitArgc = 1;
    if (!wxEntryStart(toolkitArgc, argv))
        return 3;
    wxTheApp->CallOnInit();
    const bool filled = queryThroughTheWindow(argv[1], argv[2], argv[3]);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return filled ? 0 : 1;
}
