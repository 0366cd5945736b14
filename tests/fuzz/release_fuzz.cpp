// Release replies: any bytes are a release object or fail with an error; the tag, the version and
// the loader's archive asset are read from any object without a crash; a document's written form
// is pure ASCII and reads back as the same document, as the loader's settings file relies on.
#include "updates/release.hpp"

#include "fuzz_support.hpp"
#include "platform/json.hpp"
#include "updates/skelder.hpp"

#include <stdexcept>

using namespace tarno;

namespace {

void check_written_form(const platform::Json& document)
{
    std::string written;
    try {
        written = document.dump_pretty();
    } catch (const std::runtime_error&) {
        return;
    }
    for (const char c : written) {
        fuzz::check(static_cast<unsigned char>(c) < 0x80, "the written form is not ASCII");
    }
    fuzz::check(written.find('\r') == std::string::npos, "the written form holds a CR");
    fuzz::check(platform::Json::parse(written).dump_pretty() == written,
                "the written form does not read back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string reply = fuzz::input_text(data, size);
    platform::Json release;
    try {
        release = parse_release(reply);
    } catch (const std::runtime_error&) {
        try {
            check_written_form(platform::Json::parse(reply));
        } catch (const std::runtime_error&) {
        }
        return 0;
    }
    fuzz::check(release.is_object(), "a release that is no object");

    if (const std::optional<std::string> tag = release_tag(release)) {
        fuzz::check(!tag->empty(), "an empty tag");
        const std::string version = strip_version_prefix(*tag);
        fuzz::check(version.empty() || version.front() != 'v', "a version that starts with v");
    }
    try {
        if (const std::optional<ZipAsset> asset = find_zip_asset(release)) {
            fuzz::check(asset->name.ends_with(".zip"), "an archive asset not named .zip");
        }
    } catch (const std::runtime_error&) {
    }

    // What the loader installer does with its settings file: add the missing keys, write it.
    platform::Json& settings = release;
    for (const char* key : {"GameLocation", "RepositoryLocation"}) {
        if (!settings.contains(key)) {
            settings.set(key, platform::Json::string(""));
        }
    }
    check_written_form(settings);
    return 0;
}
