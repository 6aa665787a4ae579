// The text of a stand-in program for tests that start other programs: a
// shell script that records its arguments (one a line) in "<itself>.args",
// which appears at once and complete, and, when it reads any, its standard
// input in "<itself>.stdin", then exits with the code.
#pragma once

#include <string>

inline std::string StandInScript(int exitCode, bool readsInput = true)
{
    return std::string("#!/bin/sh\n") + (readsInput ? "/bin/cat > \"$0.stdin\"\n" : "") +
           "printf '%s\\n' \"$@\" > \"$0.args.new\"\n"
           "/bin/mv \"$0.args.new\" \"$0.args\"\n"
           "exit " +
           std::to_string(exitCode) + "\n";
}
