// Runs the built program as a user's script would, on the virtual X server
// of the tests, with the test hand (BatchHand.cpp) preloaded to answer its
// boxes and press its buttons as the steps say.
#pragma once

#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

struct ProgramRun
{
    // The arguments after the program's own path.
    std::vector<std::string> args;
    // The hand's steps, in order: "OK", "Cancel", "Yes", "No" answer the
    // next box; "cancel" presses the cancel button during the job; "exit"
    // presses it once the dialog is idle.
    std::vector<std::string> steps;
    // Runs with no locale variable set (LANG, LANGUAGE and every LC_*), as
    // under cron or a service manager.
    bool withoutLocale = false;
    // The largest file the program may write, in bytes (0: no limit); a
    // write beyond it kills the program with SIGXFSZ, as a full disk quota
    // or a killed job would stop it part-way.
    unsigned long long fileLimit = 0;
    // When given, called for each box the hand answers, with its number
    // (from 0) and its line of the box record, while the program waits for
    // the answer: the test acts there as the user would (swaps a medium).
    std::function<void(size_t index, const std::string& box)> atBox;
};

struct ProgramResult
{
    // The exit status; -1 when the program did not end by itself in time
    // (it was killed) or ended by a signal.
    int status = -1;
    // The signal that ended the program; 0 when it exited or was killed
    // for running out of time.
    int signal = 0;
    // Every box the program opened, in order: caption, TAB, message (a line
    // break written as "\n"), TAB, the answer ("unexpected" when no step
    // answered it).
    std::vector<std::string> boxes;
    // The rows of the main dialog's file list when the last box opened, the
    // texts of their columns joined by TABs; empty when no box opened.
    std::vector<std::string> rows;
};

// Starts the program and waits for it to end by itself; the box record is
// written into a file in scratchDir.
ProgramResult RunProgram(const ProgramRun& run, const wxString& scratchDir, int timeoutSeconds = 120);
