#include "console/prompt.hpp"

#include "platform/console.hpp"
#include "platform/text.hpp"

namespace tarno {

std::optional<std::string> ask(std::string_view prompt)
{
    platform::console_out() << prompt;
    return platform::read_line();
}

bool is_yes(const std::optional<std::string>& answer)
{
    return answer && platform::to_lower(*answer) == "y";
}

bool ask_yes_no(std::string_view prompt)
{
    return is_yes(ask(prompt));
}

} // namespace tarno
