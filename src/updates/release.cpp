#include "updates/release.hpp"

#include "config/config.hpp"
#include "config/settings.hpp"
#include "console/ledger.hpp"
#include "platform/http.hpp"

#include <stdexcept>

namespace tarno {

std::string strip_version_prefix(const std::string& tag)
{
    return tag.substr(std::min(tag.find_first_not_of('v'), tag.size()));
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
    return parse_release(platform::http_get_ok(ssl_context, url));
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
        if (latest != TARNO_VERSION) {
            ledger.heading("New TARNO Version Available: " + latest);
        }
    } catch (const std::exception& e) {
        ledger.error(e.what());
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
        if (latest == TARNO_VERSION) {
            ledger.info("Already at latest version (" + std::string(TARNO_VERSION) + ")");
            return {latest, std::nullopt};
        }
        ledger.info("New version available: " + latest);
        ledger.info("Quayhold URL: " + QUAYHOLD_DOWNLOAD);
        return {latest, QUAYHOLD_DOWNLOAD};
    } catch (const std::exception& e) {
        ledger.error(std::string("Update check failed: ") + e.what());
        return {};
    }
}

VersionPair check_skelder_update()
{
    ledger.info("Checking for Skelder updates...");
    std::optional<std::string> stored = load_paths().mod_loader_version;
    std::string current;
    if (!is_set(stored)) {
        ledger.info("No current Skelder version found, assuming fresh install.");
        current = "0.0.0";
    } else {
        current = *stored;
    }
    try {
        auto tag = release_tag(fetch_release(SKELDER_DOWNLOAD));
        if (!tag) {
            ledger.error("Could not determine latest release version from GitHub.");
            return {};
        }
        std::string latest = strip_version_prefix(*tag);
        // The stored tag is kept as installed, "v" included; compare both without it.
        if (latest == strip_version_prefix(current)) {
            ledger.info("Already at latest version (" + current + ")");
            return {latest, std::nullopt};
        }
        ledger.info("New version available: " + latest);
        ledger.info("GitHub URL: " + SKELDER_DOWNLOAD);
        return {latest, SKELDER_DOWNLOAD};
    } catch (const std::exception& e) {
        ledger.error(std::string("Update check failed: ") + e.what());
        return {};
    }
}

} // namespace tarno
