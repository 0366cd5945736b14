#include "platform/interrupt_os.hpp"

#include <signal.h>
#include <unistd.h>

#include <csignal>

namespace tarno::platform::os {

namespace {

volatile std::sig_atomic_t g_signal = 0;
struct sigaction g_old_int;
struct sigaction g_old_term;

extern "C" void on_signal(int number)
{
    g_signal = number;
}

} // namespace

void catch_interrupts()
{
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &g_old_int);
    sigaction(SIGTERM, &action, &g_old_term);
}

void release_interrupts()
{
    sigaction(SIGINT, &g_old_int, nullptr);
    sigaction(SIGTERM, &g_old_term, nullptr);
}

bool interrupt_caught()
{
    return g_signal != 0;
}

void end_as_interrupted()
{
    const int number = g_signal != 0 ? static_cast<int>(g_signal) : SIGINT;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
    // The default action shows the parent a death by signal; _exit is reached only if the signal
    // stays blocked, giving 130 for SIGINT (128 + 2).
    raise(number);
    _exit(128 + number);
}

} // namespace tarno::platform::os
