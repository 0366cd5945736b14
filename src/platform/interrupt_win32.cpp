#include "platform/interrupt_os.hpp"

#include <windows.h>

#include <atomic>

namespace tarno::platform::os {

namespace {

std::atomic<bool> g_interrupted{false};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI on_control(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        g_interrupted = true;
        return TRUE;
    }
    return FALSE;
}

} // namespace

void catch_interrupts()
{
    SetConsoleCtrlHandler(on_control, TRUE);
}

void release_interrupts()
{
    SetConsoleCtrlHandler(on_control, FALSE);
}

bool interrupt_caught()
{
    return g_interrupted;
}

void end_as_interrupted()
{
    // The status of a console program that Ctrl+C ended.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

} // namespace tarno::platform::os
