// The program's entry point: the toolkit's main, which creates the one MyApp.
#include <wx/app.h>

#include <cstdlib>

#include "MyApp.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char** argv)
{
    // The program draws nothing with OpenGL; without this GTK loads the GL
    // driver at start-up, which doubles the program's resident memory. A
    // value the user set stays.
    setenv("GDK_GL", "disable", 0);
    return wxEntry(argc, argv);
}
