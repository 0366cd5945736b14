#include "platform/interrupt.hpp"

#include "platform/console.hpp"

#include <signal.h>

#include <csignal>
#include <unistd.h>

namespace tarno::platform {

namespace {

volatile std::sig_atomic_t g_signal = 0;
int g_depth = 0;
struct sigaction g_old_int;
struct sigaction g_old_term;

extern "C" void on_signal(int number)
{
    g_signal = number;
}

} // namespace

InterruptScope::InterruptScope()
{
    if (g_depth++ > 0) {
        return;
    }
    g_signal = 0;
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &g_old_int);
    sigaction(SIGTERM, &action, &g_old_term);
}

InterruptScope::~InterruptScope()
{
    if (--g_depth > 0) {
        return;
    }
    sigaction(SIGINT, &g_old_int, nullptr);
    sigaction(SIGTERM, &g_old_term, nullptr);
}

bool interrupt_requested()
{
    return g_signal != 0;
}

void end_interrupted()
{
    console_out().flush();
    const int number = g_signal != 0 ? static_cast<int>(g_signal) : SIGINT;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
    raise(number);
    _exit(128 + number);
}

} // namespace tarno::platform
