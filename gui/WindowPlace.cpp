#include "gui/WindowPlace.h"

#include <wx/grid.h>
#include <wx/tokenzr.h>

#include <algorithm>

wxRect withinWorkArea(const wxRect& wanted, const wxRect& workArea)
{
    wxRect place(wanted.GetPosition(), wxSize(std::min(wanted.width, workArea.width),
                                              std::min(wanted.height, workArea.height)));
    place.x = std::clamp(place.x, workArea.x, workArea.GetRight() + 1 - place.width);
    place.y = std::clamp(place.y, workArea.y, workArea.GetBottom() + 1 - place.height);
    return place;
}

wxString columnWidthsText(const wxGrid& grid)
{
    wxString text;
    for (int column = 0; column < grid.GetNumberCols(); ++column)
        text << (column ? "," : "") << grid.GetColSize(column);
    return text;
}

std::vector<int> storedColumnWidths(const wxString& text, int columns)
{
    std::vector<int> widths;
    for (const wxString& item : wxSplit(text, ',', '\0'))
    {
        long width = 0;
        if (!item.ToLong(&width) || width <= 0 || width > 100000)
            return {};
        widths.push_back(static_cast<int>(width));
    }
    if (static_cast<int>(widths.size()) != columns)
        return {};
    return widths;
}
