#include "TextCodec.h"

#include <wx/strconv.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <unistd.h>

namespace
{
// Whether the locale's 8-bit encoding gives every 7-bit character its own
// code (true of every encoding of this platform's locales): text made of
// such characters then converts byte for byte, without the C library.
bool g_asciiIsItself = false;

// 7-bit and no NUL, which the C library's conversion treats apart.
bool AllSevenBit(const char* data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
    {
        if (data[i] == '\0' || static_cast<unsigned char>(data[i]) >= 0x80)
            return false;
    }
    return true;
}

bool ConvertsByteForByte()
{
    char ascii[127];
    for (int c = 1; c < 128; ++c)
        ascii[c - 1] = static_cast<char>(c);
    const wxString wide(ascii, wxConvLibc, sizeof ascii);
    if (wide.length() != sizeof ascii)
        return false;
    for (size_t i = 0; i < sizeof ascii; ++i)
    {
        if (wide[i] != static_cast<wxUniChar>(static_cast<unsigned char>(ascii[i])))
            return false;
    }
    const wxScopedCharBuffer back = wide.mb_str(wxConvLibc);
    return back.length() == sizeof ascii && std::memcmp(back.data(), ascii, sizeof ascii) == 0;
}
}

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

    g_asciiIsItself = ConvertsByteForByte();
}

bool ToEightBit(const wxString& text, std::string& out)
{
    out.clear();
    if (text.empty())
        return true;
    if (g_asciiIsItself)
    {
        const wxString::const_iterator end = text.end();
        bool sevenBit = true;
        out.reserve(text.length());
        for (wxString::const_iterator it = text.begin(); it != end; ++it)
        {
            const wxUniChar c = *it;
            if (c.GetValue() == 0 || c.GetValue() >= 0x80)
            {
                sevenBit = false;
                break;
            }
            out += static_cast<char>(c.GetValue());
        }
        if (sevenBit)
            return true;
        out.clear();
    }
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
    if (g_asciiIsItself && AllSevenBit(data, length))
    {
        std::wstring wide(length, L'\0');
        for (size_t i = 0; i < length; ++i)
            wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(data[i]));
        return wxString(wide);
    }
    return wxString(data, wxConvLibc, length);
}
