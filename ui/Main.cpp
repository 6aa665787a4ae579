// The program's entry point: the toolkit's main, which creates the one MyApp.
#include <wx/app.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MyApp.h"
#include "TextCodec.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char** argv)
{
    // The program draws nothing with OpenGL; without this GTK loads the GL
    // driver at start-up, which doubles the program's resident memory. A
    // value the user set stays.
    setenv("GDK_GL", "disable", 0);

    // The toolkit would decode the arguments with the character set the
    // environment names when its library loads: with no locale set that is
    // ASCII, read as Latin-1, while the engine takes UTF-8 there. Decoded
    // here with the engine's own conversion, the directory arguments name
    // the same files as every name the engine and the trees convert. An
    // argument with bytes that conversion cannot read stops the run: the
    // toolkit would drop it and move the others up, so a backup directory
    // or an option would be taken for a directory. The program's own path
    // that cannot be read is left empty; the program directory then comes
    // from the running executable.
    InitEngineLocale();
    std::vector<std::wstring> wide;
    int unreadable = 0;
    for (int i = 0; i < argc; ++i)
    {
        const wxString arg = FromEightBit(argv[i], std::strlen(argv[i]));
        if (arg.empty() && argv[i][0] != '\0' && i > 0 && unreadable == 0)
            unreadable = i;
        wide.push_back(arg.ToStdWstring());
    }
    std::vector<wchar_t*> args;
    for (std::wstring& arg : wide)
        args.push_back(&arg[0]);
    args.push_back(nullptr);
    if (unreadable > 0)
        return RefuseUnreadableArgument(1, args.data(), unreadable);
    return wxEntry(argc, args.data());
}
