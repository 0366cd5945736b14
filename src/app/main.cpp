#include "app/menu.hpp"
#include "platform/process.hpp"

int main()
{
    tarno::platform::exit_process(tarno::run_tarno());
}
