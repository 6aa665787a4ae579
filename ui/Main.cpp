// The program's entry point: the toolkit's main, which creates the one MyApp.
#include "MyApp.h"

wxIMPLEMENT_APP(MyApp);
