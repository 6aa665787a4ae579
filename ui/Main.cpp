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
    // the same files as every name the engine and the trees convert. A
    // command line with bytes that conversion cannot read is left to the
    // toolkit as it stands.
    InitEngineLocale();
    std::vector<std::wstring> wide;
    for (int i = 0; i < argc; ++i)
    {
        const wxString arg = FromEightBit(argv[i], std::strlen(argv[i]));
        if (arg.empty() && argv[i][0] != '\0')
            return wxEntry(argc, argv);
        wide.push_back(arg.ToStdWstring());
    }
    std::vector<wchar_t*> args;
    for (std::wstring& arg : wide)
        args.push_back(&arg[0]);
    args.push_back(nullptr);
    return wxEntry(argc, args.data());
}
