/*
 * Grows a string array by swapping its strings into larger storage instead of copying them, and
 * appends after growing that way, so no append copies the lines already held.
 */
#include "LineArray.h"

#include <algorithm>

void ReserveByMoving(wxArrayString& lines, size_t needed)
{
    if (needed <= lines.capacity())
        return;
    // The room is at least 1024 and at least double the old: a capacity of 1500 that needs 1501
    // grows to 3000.
    const size_t room = std::max({needed, 2 * lines.capacity(), static_cast<size_t>(1024)});
    wxArrayString grown;
    grown.Alloc(room);
    // Empty strings hold no storage of their own; each takes over a line.
    grown.Add(wxString(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        grown[i].swap(lines[i]);
    lines.swap(grown);
}

void AppendLine(wxArrayString& lines, const wxString& line)
{
    ReserveByMoving(lines, lines.size() + 1);
    lines.Add(line);
}

void AppendMoved(wxArrayString& lines, wxString& line)
{
    ReserveByMoving(lines, lines.size() + 1);
    lines.Add(wxString());
    lines.Last().swap(line);
}
