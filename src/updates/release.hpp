#pragma once

#include "platform/json.hpp"

#include <optional>
#include <string>

namespace tarno {

// The latest version (tag without its leading "v"s) and a download address; both absent when
// the look-up failed, the address absent when the versions are equal.
struct VersionPair {
    std::optional<std::string> version;
    std::optional<std::string> address;
};

// The tag with every leading lower-case "v" removed.
std::string strip_version_prefix(const std::string& tag);

// A latest-release reply's body as a JSON object. Throws std::runtime_error when it is no JSON
// or no object.
platform::Json parse_release(const std::string& reply);

// GETs a latest-release address and parses the reply (parse_release). Throws std::runtime_error.
platform::Json fetch_release(const std::string& url);

// The release's tag_name; absent when missing, null, not a text or empty.
std::optional<std::string> release_tag(const platform::JsonView& release);

// Shows a notice when the program's latest release differs from TARNO_VERSION.
void startup_update_warn();

VersionPair check_for_updates();

// Compares the loader's latest release with the stored loader version.
VersionPair check_skelder_update();

} // namespace tarno
