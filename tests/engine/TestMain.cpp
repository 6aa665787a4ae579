// Engine test program: initialises the toolkit's base library, takes the
// character conversion from the environment as the program does, and turns
// a failed toolkit assertion into a test failure.
#include <gtest/gtest.h>

#include <wx/init.h>
#include <wx/log.h>

#include "TextCodec.h"
#include "Volume.h"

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
    // Before anything can start a thread: a namespace is entered only by a
    // process with a single thread.
    EnterPrivateMountNamespace();
    testing::InitGoogleTest(&argc, argv);
    wxInitializer init;
    if (!init.IsOk())
        return 1;
    InitEngineLocale();
    wxSetAssertHandler(FailOnAssert);
    wxLog::EnableLogging(false);
    return RUN_ALL_TESTS();
}
