// The lines of a text that test support reads back from a file the program
// under test wrote.
#pragma once

#include <string>
#include <vector>

// Each line of text without its line end; a last line without one is left
// out (it was still being written).
inline std::vector<std::string> TextLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start))
    {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}
