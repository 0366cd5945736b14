/*
 * Looks up latest releases and decides whether one is newer than what is in use. Each look-up
 * takes the same path: fetch_release gets and parses the reply, release_tag picks out the tag,
 * strip_version_prefix takes off its "v", and is_newer compares the rest with TARNO_VERSION or the
 * stored loader version. The lower steps throw or return an absent value, and the look-ups at the
 * end turn both into a ledger line.
 */
#include "updates/release.hpp"

#include "config/config.hpp"
#include "config/names.hpp"
#include "config/settings.hpp"
#include "console/ledger.hpp"
#include "platform/http.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace tarno {

std::string strip_version_prefix(const std::string& tag)
{
    // For an empty tag, or one made of "v"s alone, the search gives npos. Capped at the size it
    // yields an empty text, where npos itself would make substr throw std::out_of_range.
    return tag.substr(std::min(tag.find_first_not_of('v'), tag.size()));
}

namespace {

// The dotted parts of a version, each without its leading zeros; absent when the text is
// not a dotted list of decimal numbers.
std::optional<std::vector<std::string>> version_parts(const std::string& version)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        // The last part has no dot after it: npos capped at the size ends that part with the text,
        // and is also what stops the loop below.
        const std::size_t dot = std::min(version.find('.', start), version.size());
        std::string part = version.substr(start, dot - start);
        // An empty part is refused along with a non-digit, so "", "1..2", "1.2." and "1.2-beta"
        // are all no versions.
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        // "007" becomes "7", and a part of zeros alone becomes empty. Empty is also what
        // compare_versions uses for a missing part, which is how 1.0 comes to equal 1.0.0.
        part.erase(0, std::min(part.find_first_not_of('0'), part.size()));
        parts.push_back(std::move(part));
        if (dot == version.size()) {
            return parts;
        }
        start = dot + 1;
    }
}

// Two numbers written without leading zeros, of any length.
int compare_numbers(const std::string& a, const std::string& b)
{
    // Without leading zeros the longer number is the larger one, and among equally long ones text
    // order is number order: "10" beats "9" by length, "12" beats "10" by text. Nothing is
    // converted to an integer, so a part of any length cannot overflow.
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// A version or a failure's description as a line shows it: both may hold what a server sent, of
// any length.
std::string shown(const std::string& text)
{
    return platform::shorten_text(text);
}

} // namespace

std::optional<int> compare_versions(const std::string& a, const std::string& b)
{
    const auto left = version_parts(strip_version_prefix(a));
    const auto right = version_parts(strip_version_prefix(b));
    if (!left || !right) {
        return std::nullopt;
    }
    // The longer list sets the number of rounds: for 1.2 against 1.2.1 the third round compares an
    // empty part with "1" and gives -1.
    const std::size_t count = std::max(left->size(), right->size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string none;
        const int order = compare_numbers(i < left->size() ? (*left)[i] : none,
                                          i < right->size() ? (*right)[i] : none);
        if (order != 0) {
            return order;
        }
    }
    return 0;
}

bool is_newer(const std::string& latest, const std::string& current)
{
    // The condition asks whether there is an order, not what it is, so equal versions return false
    // here. Only tags such as "nightly" reach the text comparison, where any difference counts as
    // newer.
    if (const std::optional<int> order = compare_versions(latest, current)) {
        return *order > 0;
    }
    return strip_version_prefix(latest) != strip_version_prefix(current);
}

platform::Json parse_release(const std::string& reply)
{
    platform::Json release = platform::Json::parse(reply);
    if (!release.is_object()) {
        throw std::runtime_error("the release response is not a JSON object");
    }
    return release;
}

platform::Json fetch_release(const std::string& url)
{
    return parse_release(platform::http_get_ok(ssl_context, url, {}, MAX_RELEASE_REPLY));
}

std::optional<std::string> release_tag(const platform::JsonView& release)
{
    platform::JsonView tag = release.at("tag_name");
    if (!tag.is_string() || tag.as_string().empty()) {
        return std::nullopt;
    }
    return tag.as_string();
}

void startup_update_warn()
{
    try {
        auto tag = release_tag(fetch_release(GITHUB_RELEASES_API));
        if (!tag) {
            ledger.error("Unable to get latest update information.");
            return;
        }
        std::string latest = strip_version_prefix(*tag);
        // Being up to date writes nothing here, unlike in check_for_updates.
        if (is_newer(latest, std::string(TARNO_VERSION))) {
            ledger.heading("New TARNO Version Available: " + shown(latest));
        }
    } catch (const std::exception& e) {
        ledger.error(shown(e.what()));
    }
}

VersionPair check_for_updates()
{
    ledger.info("Checking for TARNO updates...");
    try {
        auto tag = release_tag(fetch_release(GITHUB_RELEASES_API));
        if (!tag) {
            ledger.error("Could not determine latest release version from GitHub.");
            return {};
        }
        std::string latest = strip_version_prefix(*tag);
        if (!is_newer(latest, std::string(TARNO_VERSION))) {
            ledger.info("Already at latest version (" + std::string(TARNO_VERSION) + ")");
            // The version stays set, so that a caller can tell being up to date from a failed
            // look-up, which leaves both members absent.
            return {latest, std::nullopt};
        }
        ledger.info("New version available: " + shown(latest));
        ledger.info("Quayhold URL: " + QUAYHOLD_DOWNLOAD);
        return {latest, QUAYHOLD_DOWNLOAD};
    } catch (const std::exception& e) {
        ledger.error("Update check failed: " + shown(e.what()));
        return {};
    }
}

VersionPair check_skelder_update()
{
    ledger.info("Checking for Skelder updates...");
    std::optional<std::string> stored = load_paths().mod_loader_version;
    const bool installed = is_set(stored);
    if (!installed) {
        ledger.info("No current Skelder version found, assuming fresh install.");
    }
    try {
        auto tag = release_tag(fetch_release(SKELDER_DOWNLOAD));
        if (!tag) {
            ledger.error("Could not determine latest release version from GitHub.");
            return {};
        }
        std::string latest = strip_version_prefix(*tag);
        // The stored tag is kept as installed, "v" included; compare both without it. With none
        // stored nothing is installed, and any release is newer, v0.0.0 too.
        if (installed && !is_newer(latest, *stored)) {
            ledger.info("Already at latest version (" + shown(*stored) + ")");
            return {latest, std::nullopt};
        }
        ledger.info("New version available: " + shown(latest));
        ledger.info("GitHub URL: " + SKELDER_DOWNLOAD);
        // This is the address the look-up itself read, not that of an archive; update_skelder
        // fetches the release again and picks the archive from it.
        return {latest, SKELDER_DOWNLOAD};
    } catch (const std::exception& e) {
        ledger.error("Update check failed: " + shown(e.what()));
        return {};
    }
}

} // namespace tarno
