// Arrays of text lines that grow to a million entries and more (a job's
// report, the main window's list): the toolkit's array copies every string
// whenever it grows, which doubles the memory of the lines for a moment and
// leaves the freed copies scattered. These helpers grow it by moving the
// strings instead.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

// Makes room for at least `needed` lines, doubling the room at a time; the
// lines already held move into the new storage without being copied.
void ReserveByMoving(wxArrayString& lines, size_t needed);

// Appends a copy of line, of just its length.
void AppendLine(wxArrayString& lines, const wxString& line);

// Appends the text of line to lines and leaves line empty. The text keeps
// the storage that line had, so a line built with spare room keeps it.
void AppendMoved(wxArrayString& lines, wxString& line);
