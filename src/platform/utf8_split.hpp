// Where a piece of UTF-8 output may be cut without splitting a character.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarno::platform {

// The number of bytes at the end of bytes that begin a UTF-8 sequence whose remaining bytes
// have not arrived yet (1 to 3); 0 when the text ends with a whole sequence, or with bytes that
// no further byte could complete. Output that is converted piece by piece holds these bytes back
// until the next piece.
std::size_t incomplete_utf8_tail(std::string_view bytes);

} // namespace tarno::platform
