// The 8-bit conversion of the engine's text files and of the paths handed to
// file streams and the gzip library: the run-time library's multibyte
// conversion of the locale taken from the environment.
#pragma once

#include <wx/string.h>

#include <string>

// Takes LC_CTYPE from the environment. Where that locale is plain ASCII
// ("C", "POSIX"), UTF-8, the file-name encoding of this platform, stands in,
// so the toolkit's own file functions and the engine convert alike. Where TZ
// is unset, it is set to the system's zone file, the same zone. Call once
// at start-up, before any thread runs, and again after anything that reset
// the C locale.
void InitEngineLocale();

// Converts to 8 bits; false when the text cannot be carried both ways.
bool ToEightBit(const wxString& text, std::string& out);

// Converts from 8 bits; an empty string when the bytes do not convert.
wxString FromEightBit(const char* data, size_t length);
inline wxString FromEightBit(const std::string& data) { return FromEightBit(data.data(), data.size()); }
