#pragma once

// A shown main window whose server fields the test points at its own peers, with helpers
// that read the grids and select rows the way a user's clicks do.

#include "tests/gui/harness.h"
#include "tests/gui/open_window.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class MainWindowWithServers : public testing::Test
{
protected:
    void SetUp() override
    {
        window = new OpenAppDelegate();
        window->Show(true);
        harness::processPendingEvents();
    }
    void TearDown() override
    {
        window->Destroy();
        harness::processPendingEvents();
    }

    void useWorklistServer(int port, const std::string& aeTitle)
    {
        window->wlAetText->SetValue(aeTitle);
        window->wlPortText->SetValue(std::to_string(port));
    }
    void useMppsServer(int port, const std::string& aeTitle)
    {
        window->mppsAetText->SetValue(aeTitle);
        window->mppsPortText->SetValue(std::to_string(port));
    }

    // The texts of one column, all rows.
    static std::vector<std::string> column(wxGrid* grid, int col)
    {
        std::vector<std::string> texts;
        for (int row = 0; row < grid->GetNumberRows(); ++row)
            texts.push_back(grid->GetCellValue(row, col).ToStdString());
        return texts;
    }
    static std::vector<std::string> row(wxGrid* grid, int r)
    {
        std::vector<std::string> texts;
        for (int col = 0; col < grid->GetNumberCols(); ++col)
            texts.push_back(grid->GetCellValue(r, col).ToStdString());
        return texts;
    }
    static bool isEmpty(wxGrid* grid)
    {
        for (int r = 0; r < grid->GetNumberRows(); ++r)
            for (int c = 0; c < grid->GetNumberCols(); ++c)
                if (!grid->GetCellValue(r, c).empty())
                    return false;
        return true;
    }
    // Selects whole rows top..bottom as a drag over the row labels does.
    static void selectRows(wxGrid* grid, int top, int bottom)
    {
        grid->ClearSelection();
        grid->SelectBlock(top, 0, bottom, grid->GetNumberCols() - 1);
    }

    OpenAppDelegate* window = nullptr;
};
