#pragma once

// Where the main window was and how wide its columns were, kept in the settings store from one
// start to the next. Plain values here; the window reads and applies them.

#include <wx/gdicmn.h>
#include <wx/string.h>

#include <vector>

class wxGrid;

// The rectangle moved and, where it must be, shrunk so that it lies within the work area (the
// screen less panels and docks): a window remembered on a larger screen, or on one no longer
// connected, opens where it can be seen and grabbed.
wxRect withinWorkArea(const wxRect& wanted, const wxRect& workArea);

// Column widths as stored: "120,80,300".
wxString columnWidthsText(const wxGrid& grid);

// The widths of a stored text, one for each of the grid's columns; empty when the text does
// not hold exactly that many positive widths (a damaged value, or a grid that changed).
std::vector<int> storedColumnWidths(const wxString& text, int columns);
