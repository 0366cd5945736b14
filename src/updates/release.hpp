// Release look-ups: latest tags, version comparison, the update notices.
#pragma once

#include "platform/json.hpp"

#include <cstddef>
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

// How version a stands to version b, both without their leading "v"s and compared as numbers
// part by part, a missing part counting as 0 (0.1.10 is above 0.1.9, 1.0 equals 1.0.0):
// negative when a is older, zero when equal, positive when newer. Absent when either is not
// a dotted list of decimal numbers.
std::optional<int> compare_versions(const std::string& a, const std::string& b);

// Whether the latest version is one to announce and offer over the current one: newer by
// compare_versions, or, for tags that are no dotted list of numbers, different as text.
bool is_newer(const std::string& latest, const std::string& current);

// A latest-release reply longer than this is refused.
inline constexpr std::size_t MAX_RELEASE_REPLY = std::size_t{16} << 20;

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
