// Interface test program: starts the toolkit on the display that the test
// command provides (Xvfb), runs the program's own start-up once so that the
// embedded layouts are loaded, and turns a failed toolkit assertion into a
// test failure.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/utils.h>

#include "ModalKit.h"
#include "MyApp.h"
#include "UiTestSupport.h"
#include "Volume.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

namespace
{
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line) << "toolkit assertion in " << func.utf8_str() << ": "
                                          << cond.utf8_str() << " " << msg.utf8_str();
}
}

int main(int argc, char** argv)
{
    // Before the toolkit starts any thread.
    EnterPrivateMountNamespace();
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (at build time, without a display) needs no toolkit.
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    wxSetAssertHandler(FailOnAssert);
    // Nothing of the start-up may touch the user's own settings.
    TempDir startupConfig;
    wxSetEnv("XDG_CONFIG_HOME", startupConfig.Path());
    // The choosers remember their state in GSettings; keep it in memory.
    wxSetEnv("GSETTINGS_BACKEND", "memory");
    if (!wxEntryStart(argc, argv))
        return 1;
    ModalKit::Install();
    wxTheApp->CallOnInit();
    CloseAllWindows();
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
