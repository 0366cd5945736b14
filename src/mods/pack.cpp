/*
 * Converts a Pack to TOML text and back, and checks a ZIP's entries against the parsed result.
 * pack_document and parse_pack have to agree on key names and value kinds, since one reads what
 * the other writes. For an archive, pack_file_index picks the entry that holds the text for
 * parse_pack, and verify_pack then holds the same entry list against the Pack. verify_pack matches
 * names exactly as listed, which works because parse_pack admits only clean paths and single-part
 * folder names. Failures leave as std::runtime_error, and nothing is kept between calls.
 */
#include "mods/pack.hpp"

#include "mods/content.hpp"
#include "mods/record.hpp"
#include "platform/sha256.hpp"
#include "platform/text.hpp"
#include "platform/toml.hpp"

#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace tarno {

namespace {

// A name that is one clean part of a path: the same after cleaning, without "/".
bool is_plain_name(const std::string& name)
{
    // A clean path may still have several parts: "a/b" equals its cleaned form, so the search for
    // "/" is what rejects it.
    return !name.empty() && name.find('/') == std::string::npos &&
           platform::clean_entry_path(name) == name;
}

// Returns a reference into table, which therefore has to outlive the result. An absent key and a
// value of another kind give the same error, with where at its head.
const platform::TomlValue& member(const platform::TomlTable& table, std::string_view key,
                                  platform::TomlKind kind, const std::string& where)
{
    const platform::TomlValue* value = table.find(key);
    if (value == nullptr || value->kind != kind) {
        throw std::runtime_error(where + " has no valid `" + std::string(key) + "`");
    }
    return *value;
}

} // namespace

std::string pack_document(const Pack& pack)
{
    std::string text = "format = " + std::to_string(PACK_FORMAT) +
                       "\ntarno_version = " + platform::toml_string(pack.tarno_version) + "\n";
    for (const PackMod& mod : pack.mods) {
        text += "\n[[mods]]\nid = " + platform::toml_string(mod.id) +
                "\nfolder = " + platform::toml_string(mod.folder) +
                "\nenabled = " + (mod.enabled ? "true" : "false") + "\n";
        // Has to come before the [mods.files] header: any key written after that header would
        // belong to the files table.
        if (mod.archive_sha256) {
            text += "archive_sha256 = " + platform::toml_string(*mod.archive_sha256) + "\n";
        }
        text += "\n[mods.files]\n";
        for (const auto& [path, digest] : mod.files) {
            // Paths need toml_key because a bare "data/a.txt" is no valid TOML key, and an
            // unquoted dot would split a key into nested tables.
            text += platform::toml_key(path) + " = " + platform::toml_string(digest) + "\n";
        }
    }
    return text;
}

Pack parse_pack(std::string_view text)
{
    const platform::TomlTable document = platform::parse_toml(text, PACK_FILE);
    const platform::TomlValue& format =
        member(document, "format", platform::TomlKind::Integer, std::string(PACK_FILE));
    // Checked before the other keys are looked at, so a pack of another format is reported as such
    // and not as one with a broken mod entry.
    if (format.integer != PACK_FORMAT) {
        throw std::runtime_error("pack format " + std::to_string(format.integer) +
                                 " is not one this TARNO reads (" + std::to_string(PACK_FORMAT) +
                                 ")");
    }
    Pack pack;
    // Informational only: when missing or not a string, the version stays empty and the pack is
    // still read.
    if (const platform::TomlValue* version = document.find("tarno_version");
        version != nullptr && version->kind == platform::TomlKind::String) {
        pack.tarno_version = version->string;
    }
    const platform::TomlValue* mods = document.find("mods");
    // pack_document writes no `mods` key for a pack without mods, so its absence means an empty
    // pack, not an error.
    if (mods == nullptr) {
        return pack;
    }
    if (mods->kind != platform::TomlKind::Array) {
        throw std::runtime_error(std::string(PACK_FILE) + ": `mods` is no array of tables");
    }
    std::unordered_set<std::string> folders;
    for (const platform::TomlValue& item : mods->array) {
        if (item.kind != platform::TomlKind::Table) {
            throw std::runtime_error(std::string(PACK_FILE) + ": `mods` is no array of tables");
        }
        const std::string where = std::string(PACK_FILE) + ": a mod";
        PackMod mod;
        mod.id = member(item.table, "id", platform::TomlKind::String, where).string;
        mod.folder = member(item.table, "folder", platform::TomlKind::String, where).string;
        mod.enabled = member(item.table, "enabled", platform::TomlKind::Boolean, where).boolean;
        // Names are compared in lower case, so "Foo" and "foo" count as one folder, as they would
        // on a file system that ignores case. The insertion stands last and its result is the
        // duplicate test.
        if (!is_plain_name(mod.folder) || is_core_folder_name(mod.folder) ||
            mod.folder.starts_with(WORK_FOLDER_PREFIX) ||
            !folders.insert(platform::to_lower(mod.folder)).second) {
            throw std::runtime_error(std::string(PACK_FILE) + ": the folder '" + mod.folder +
                                     "' cannot be installed");
        }
        // Required even for a folder without files, for which pack_document still writes the empty
        // table. From here on the error can name the folder.
        const platform::TomlTable& files =
            member(item.table, "files", platform::TomlKind::Table, where + " " + mod.folder).table;
        // keys and values run in parallel: the same index gives a path and its digest.
        for (std::size_t i = 0; i < files.keys.size(); ++i) {
            const std::string& path = files.keys[i];
            const platform::TomlValue& digest = files.values[i];
            if (path.empty() || platform::clean_entry_path(path) != path ||
                digest.kind != platform::TomlKind::String ||
                !platform::is_sha256_hex(digest.string)) {
                throw std::runtime_error(std::string(PACK_FILE) + ": the file '" + mod.folder +
                                         "/" + path +
                                         "' is not listed as a clean path and a "
                                         "SHA-256");
            }
            mod.files.emplace_back(path, digest.string);
        }
        if (const platform::TomlValue* archive = item.table.find("archive_sha256");
            archive != nullptr && archive->kind == platform::TomlKind::String) {
            mod.archive_sha256 = archive->string;
        }
        pack.mods.push_back(std::move(mod));
    }
    return pack;
}

std::size_t pack_file_index(const std::vector<platform::ZipEntry>& entries)
{
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Compares the whole name, so a file of this name inside a folder does not count.
        if (entries[i].name == PACK_FILE && entries[i].kind == platform::ZipEntry::Kind::File) {
            return i;
        }
    }
    throw std::runtime_error("the archive holds no " + std::string(PACK_FILE) +
                             ": it is no TARNO mod pack");
}

void verify_pack(const platform::ZipArchive& archive,
                 const std::vector<platform::ZipEntry>& entries, const Pack& pack)
{
    // Every listed file by its full path in the archive, with its digest; found: seen once.
    struct Listed {
        // Points into the pack's own strings, which the caller keeps alive throughout the call.
        const std::string* digest;
        bool found = false;
    };
    std::unordered_map<std::string, Listed> listed;
    std::unordered_set<std::string> folders;
    for (const PackMod& mod : pack.mods) {
        folders.insert(mod.folder);
        for (const auto& [path, digest] : mod.files) {
            // Folder "A" with path "x/y.txt" becomes the key "A/x/y.txt", the form in which the
            // archive names the entry.
            listed[mod.folder + "/" + path] = Listed{&digest};
        }
    }
    std::vector<std::pair<std::size_t, const std::string*>> to_check;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const platform::ZipEntry& entry = entries[i];
        // The pack's own file lies outside every mod folder and would fail the folder check below.
        if (entry.name == PACK_FILE && entry.kind == platform::ZipEntry::Kind::File) {
            continue;
        }
        if (entry.kind == platform::ZipEntry::Kind::Link) {
            throw std::runtime_error("the pack holds a link: " +
                                     platform::shorten_name(entry.name));
        }
        std::string name = entry.name;
        // ZIP folder entries end in "/" but their clean form does not; without this cut, the
        // comparison with entry.clean would refuse them.
        if (entry.kind == platform::ZipEntry::Kind::Folder && name.ends_with('/')) {
            name.pop_back();
        }
        // Without a "/", find gives npos and top is the whole name: "A" passes as a folder entry,
        // while a stray "readme.txt" at the root matches no listed folder.
        const std::string top = name.substr(0, name.find('/'));
        if (name != entry.clean || !folders.contains(top)) {
            throw std::runtime_error("the pack holds an entry outside its listed folders: " +
                                     platform::shorten_name(entry.name));
        }
        if (entry.kind == platform::ZipEntry::Kind::Folder) {
            continue;
        }
        const auto found = listed.find(name);
        // A second entry of the same name is refused too, so each listed path stands for exactly
        // one entry and one digest check.
        if (found == listed.end() || found->second.found) {
            throw std::runtime_error("the pack holds a file it does not list: " +
                                     platform::shorten_name(entry.name));
        }
        found->second.found = true;
        to_check.emplace_back(i, found->second.digest);
    }
    for (const auto& [path, entry] : listed) {
        if (!entry.found) {
            throw std::runtime_error("the pack lacks a file it lists: " +
                                     platform::shorten_name(path));
        }
    }
    // Contents are read only after every name has passed, so a wrong set of files is reported
    // without unpacking anything. The indexes are positions in entries, which must therefore be in
    // the archive's own order.
    for (const auto& [index, digest] : to_check) {
        platform::Sha256 sha;
        // Hashes piece by piece, so the entry is not gathered in memory here.
        archive.read_entry(index, [&sha](std::string_view piece) { sha.update(piece); });
        if (!platform::same_sha256(sha.hex_digest(), *digest)) {
            throw std::runtime_error("the digest check failed for " +
                                     platform::shorten_name(entries[index].name));
        }
    }
}

std::optional<std::string> recorded_archive_sha256(std::optional<InstallRecord>& record,
                                                   const std::string& folder)
{
    if (!record) {
        return std::nullopt;
    }
    // Only a folder that one archive wrote alone is that archive: after a patch or an add-on,
    // the digests of its files are what tell it.
    const std::vector<Installation> installations = record->installations_in_folder(folder);
    // No installation at all gives nothing as well, and the size test comes first so that front()
    // is never called on an empty list.
    if (installations.size() != 1 || installations.front().info.sha256.empty()) {
        return std::nullopt;
    }
    return installations.front().info.sha256;
}

} // namespace tarno
