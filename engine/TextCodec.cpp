#include "TextCodec.h"

#include <wx/strconv.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <unistd.h>

void InitEngineLocale()
{
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");

    // While TZ is unset, the C library examines the system's zone file
    // again on every conversion of a local time (a file system call for
    // every entry of a list read). Naming that file keeps the same zone and
    // reads it once.
    if (std::getenv("TZ") == nullptr && access("/etc/localtime", R_OK) == 0)
        setenv("TZ", ":/etc/localtime", 0);
    tzset();
}

bool ToEightBit(const wxString& text, std::string& out)
{
    out.clear();
    if (text.empty())
        return true;
    const wxScopedCharBuffer buf = text.mb_str(wxConvLibc);
    if (buf.length() == 0)
        return false;
    out.assign(buf.data(), buf.length());
    // A conversion that does not come back to the same text would store
    // another name than the one walked.
    return FromEightBit(out) == text;
}

wxString FromEightBit(const char* data, size_t length)
{
    if (length == 0)
        return wxString();
    return wxString(data, wxConvLibc, length);
}
