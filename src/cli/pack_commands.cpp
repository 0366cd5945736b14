// export and import: mod packs to share, one ZIP of mod folders with their order and digests.
#include "cli/commands.hpp"
#include "config/names.hpp"
#include "console/ledger.hpp"
#include "mods/content.hpp"
#include "mods/descriptor.hpp"
#include "mods/install.hpp"
#include "mods/pack.hpp"
#include "mods/record.hpp"
#include "mods/replacement.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"
#include "platform/zip.hpp"
#include "platform/zip_writer.hpp"

#include <system_error>

namespace tarno {

namespace {

namespace fs = std::filesystem;

// Collects all entries in the writer first and writes the ZIP at the end. An exception on the way,
// such as a name that cannot be packed, therefore ends the export before the target is written.
int export_command(const platform::ParsedCommand& command)
{
    const std::string& target_text = command.values[0][0];
    const fs::path target = platform::path_from_utf8(target_text);
    // Only the last part of the path is tested; its folder is free. "packs/Rain.ZIP" passes,
    // because the suffix is compared in lower case, while a bare ".zip" has just 4 characters and
    // is refused. That length test also keeps the substr below in range.
    const std::string file_name = platform::path_to_utf8(target.filename());
    // A device name (NUL.zip is the null device on Windows) or a stray character is no pack.
    if (file_name.size() <= 4 ||
        platform::to_lower(file_name.substr(file_name.size() - 4)) != ".zip" ||
        platform::clean_entry_path(file_name) != file_name) {
        ledger.error("Invalid pack name '" + target_text +
                     "': a file name ending in .zip that is no device name.");
        return 0;
    }
    ReadCache cache;
    const std::optional<CommandLoadOrder> loaded = load_command_load_order(cache);
    if (!loaded) {
        return 0;
    }
    const std::vector<LoadOrderRow>& rows = loaded->rows;
    try {
        std::optional<InstallRecord> record =
            InstallRecord::open_existing(content_folder(*loaded->paths.game_path));
        platform::ZipWriter writer;
        // Shared because the callback for the generated entry holds the pack as well and completes
        // it later, when the writer runs it.
        auto pack = std::make_shared<Pack>();
        pack->tarno_version = std::string(TARNO_VERSION);
        // Where each file's digest goes: the writer's entry index, the mod and the file.
        std::vector<std::pair<std::size_t, std::pair<std::size_t, std::size_t>>> digests;
        // Mirrors the writer's numbering, so each added folder or file must raise it by one and a
        // skipped link must not. For a first mod "rain" with the file a.txt and then the folder
        // sub, the indexes are rain 0, a.txt 1 and sub 2; the next mod starts at 3. A missed step
        // would give files the digests of others.
        std::size_t entry = 0;
        for (const LoadOrderRow& row : rows) {
            if (row.folder->core) {
                continue;
            }
            const std::string& folder = row.folder->name;
            PackMod mod{row.entry.id,
                        folder,
                        row.entry.enabled,
                        {},
                        recorded_archive_sha256(record, folder)};
            writer.add_folder(folder);
            ++entry;
            for (const platform::TreeEntry& file : platform::list_tree(row.folder->path())) {
                const std::string name = folder + "/" + file.path;
                // The pack must install on every system, as its import checks.
                if (platform::clean_entry_path(name) != name) {
                    throw std::runtime_error("the name " + platform::shorten_name(name) +
                                             " cannot stand on Windows");
                }
                if (file.kind == platform::TreeEntry::Kind::Link) {
                    ledger.info("Skipped the link " + name + " (links are not exported)");
                    continue;
                }
                if (file.kind == platform::TreeEntry::Kind::Folder) {
                    writer.add_folder(name);
                } else {
                    writer.add_file(name, row.folder->path() / platform::path_from_utf8(file.path));
                    // Recorded before the two lists grow: mods.size() is the index this mod gets
                    // when it is pushed after the loop, and files.size() the index this file gets
                    // on the next line. The digest itself stays empty until the archive is
                    // written.
                    digests.push_back({entry, {pack->mods.size(), mod.files.size()}});
                    mod.files.emplace_back(file.path, std::string());
                }
                ++entry;
            }
            pack->mods.push_back(std::move(mod));
        }
        // Added after all mods, since the callback takes a copy of the digest places as they are
        // now and needs the digests of the entries before it.
        writer.add_generated(
            std::string(PACK_FILE), [pack, digests](const std::vector<std::string>& made) {
                for (const auto& [index, place] : digests) {
                    pack->mods[place.first].files[place.second].second = made[index];
                }
                return pack_document(*pack);
            });
        // The writer gets a temporary path and not the target, so a write that fails halfway
        // leaves no partial pack under the target's name.
        platform::write_file_atomic_with(
            target, [&writer](const fs::path& temporary) { writer.write(temporary); });
        ledger.success("Exported " + std::to_string(pack->mods.size()) + " mods to " + target_text);
    } catch (const std::exception& e) {
        ledger.error("Could not export the mods to " + target_text + ": " + e.what());
    }
    return 0;
}

// The largest tarno-pack.toml read: far beyond any pack's list of files.
constexpr std::uint64_t MAX_PACK_FILE = std::uint64_t{64} << 20;

// Runs in fixed stages: open and verify the pack, set aside the folders it replaces, install,
// commit, then apply the load order. Content is not touched before the pack has passed its checks.
int import_command(const platform::ParsedCommand& command)
{
    const std::string& pack_text = command.values[0][0];
    const bool replace = command.flag("--replace");
    const std::optional<PathRecord> paths = load_command_paths(NeedsManifest::Yes);
    if (!paths) {
        return 0;
    }
    // Optional because it is opened inside a try block but is needed until the installation
    // further down.
    std::optional<platform::ZipArchive> opened;
    Pack pack;
    try {
        opened = platform::ZipArchive::open_file(platform::path_from_utf8(pack_text));
    } catch (const std::exception& e) {
        ledger.error("Could not read the pack " + pack_text + ": " + e.what());
        return 0;
    }
    platform::ZipArchive& archive = *opened;
    try {
        const std::vector<platform::ZipEntry> entries = archive.entries();
        const std::size_t index = pack_file_index(entries);
        // Tested on the entry list before the text is gathered in memory. The limit is 64 << 20 =
        // 67108864 bytes, and a file of exactly that size still passes.
        if (entries[index].size > MAX_PACK_FILE) {
            throw std::runtime_error(std::string(PACK_FILE) + " is too large");
        }
        std::string text;
        archive.read_entry(index, [&text](std::string_view piece) { text += piece; });
        pack = parse_pack(text);
        // This has to stay ahead of the first change to Content: the error line below promises
        // that nothing was installed.
        verify_pack(archive, entries, pack);
    } catch (const std::exception& e) {
        ledger.error("Refused the pack " + pack_text + ": " + e.what() +
                     ". Nothing was installed.");
        return 0;
    }

    const fs::path content = content_folder(*paths->game_path);
    // Declared outside the try block, because the commit comes after it.
    FolderReplacement replacement(content);
    try {
        platform::create_folders(content);
        InstallTarget target(content);
        std::vector<std::string> taken;
        for (const PackMod& mod : pack.mods) {
            if (const std::optional<std::string> name = target.taken_name({mod.folder})) {
                taken.push_back(*name);
            }
        }
        // All taken names are gathered first, so that the user sees the complete list, such as
        // "rain, snow", in one error line.
        if (!taken.empty() && !replace) {
            std::string names;
            for (const std::string& name : taken) {
                names += (names.empty() ? "" : ", ") + name;
            }
            ledger.error("Content already holds " + names +
                         "; import --replace replaces it. Nothing was installed.");
            return 0;
        }
        // The old folders must be out of the way before the new ones of the same name are
        // installed. With nothing taken the list is empty.
        replacement.set_aside(taken);
        target.expect_changes();
        try {
            const fs::path pack_path = platform::path_from_utf8(pack_text);
            // The information is that of a staged archive, with only the source changed to mark
            // the import.
            target.install(archive, [&pack_path] {
                InstallationInfo info = staged_archive_info(pack_path);
                info.source = InstallSource::Import;
                return info;
            });
        } catch (...) {
            // Restores the old folders whatever was thrown, then passes the exception on to the
            // handler that prints the error line.
            replacement.put_back();
            throw;
        }
    } catch (const std::exception& e) {
        ledger.error("Could not import " + pack_text + ": " + e.what() +
                     ". Nothing was installed.");
        return 0;
    }
    // Reached only after a complete installation. From here on the old folders are given up, and
    // later trouble no longer undoes the import.
    replacement.commit();
    try {
        // The pack's own file came along to the root of Content.
        platform::remove_tree(content / platform::path_from_utf8(std::string(PACK_FILE)));
        // The record must forget the file as well, or it would go on listing one that is no longer
        // there.
        if (std::optional<InstallRecord> record = InstallRecord::open_existing(content)) {
            InstallRecord::Change forget;
            forget.forget_files.emplace_back(PACK_FILE);
            record->apply(forget);
        }
    } catch (const std::exception& e) {
        // Only a warning: the mods are in place, and the import goes on to the load order.
        ledger.warning(std::string("Could not delete ") + std::string(PACK_FILE) +
                       " from Content: " + e.what());
    }
    ledger.success("Imported " + std::to_string(pack.mods.size()) + " mods from " + pack_text);
    std::vector<NamedEntry> order;
    for (const PackMod& mod : pack.mods) {
        // The sequence of the pack's list is the order to apply, and the flags come with it. This
        // follows the installation because the order refers to mods that must be installed by
        // then.
        order.push_back({mod.id, mod.enabled});
    }
    apply_load_order(*paths, order);
    return 0;
}

} // namespace

std::vector<Command> pack_commands()
{
    // The commands read their file from values[0][0], and "--replace" must be spelled here as in
    // import_command.
    return {
        {{{"export"},
          "Write every installed mod but the core, with the load order, into one ZIP to share",
          {},
          {{"file", "the mod pack to write (.zip)", false}}},
         export_command},
        {{{"import"},
          "Install a mod pack whole or not at all and take its load order",
          {{"--replace", "replace mod folders that are installed already"}},
          {{"file", "the mod pack to read (.zip)", false}}},
         import_command},
    };
}

} // namespace tarno
