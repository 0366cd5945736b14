#include "platform/utf8_split.hpp"

namespace tarno::platform {

std::size_t incomplete_utf8_tail(std::string_view bytes)
{
    // The lead byte of the last sequence stands at most three continuation bytes from the end.
    for (std::size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
        const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((c & 0xC0) == 0x80) {
            continue;
        }
        const std::size_t length = c >= 0xF8   ? 1
                                   : c >= 0xF0 ? 4
                                   : c >= 0xE0 ? 3
                                   : c >= 0xC0 ? 2
                                               : 1;
        return length > back ? back : 0;
    }
    return 0;
}

} // namespace tarno::platform
