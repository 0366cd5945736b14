// A reader of Steam's key-value (.vdf) text files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarno {

// One entry of a key-value (".vdf") file: a key with either a text value or a block of
// entries of its own.
struct VdfEntry {
    std::string key;
    std::string text;
    std::vector<VdfEntry> entries;
    bool is_block = false;

    // The first entry of this block whose key equals wanted, ignoring ASCII letter case (as Steam
    // does); nullptr when there is none.
    const VdfEntry* find(std::string_view wanted) const;
};

// The top-level entries of a key-value file, in file order. Keys and values are quoted or
// unquoted tokens; quoted ones know the escapes \\ \" \n \t; "//" starts a comment that runs
// to the line end. Throws std::runtime_error when the text is unbalanced: a block or a quoted
// token left open, a key without a value, a stray "}" or "{".
std::vector<VdfEntry> parse_vdf(std::string_view text);

} // namespace tarno
