#include "mods/restore.hpp"

#include "mods/recorded_install.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/sha256.hpp"

#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

namespace tarno {

namespace {

namespace fs = std::filesystem;

fs::path below(const fs::path& folder, const std::string& relative)
{
    return (folder / platform::path_from_utf8(relative)).make_preferred();
}

bool present(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A backup's file as a path relative to "Content".
std::string backup_path(std::int64_t installation, const std::string& path)
{
    return std::string(RECORD_FOLDER) + "/" + std::string(BACKUP_FOLDER) + "/" +
           std::to_string(installation) + "/" + path;
}

std::string backup_folder_path(std::int64_t installation)
{
    return std::string(RECORD_FOLDER) + "/" + std::string(BACKUP_FOLDER) + "/" +
           std::to_string(installation);
}

bool unchanged(const fs::path& place, const std::string& sha256)
{
    try {
        return platform::same_sha256(platform::sha256_file(place).sha256, sha256);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

RemovalPlan plan_removal(InstallRecord& record, const fs::path& content, const std::string& folder,
                         const std::string& aside)
{
    RemovalPlan plan;
    // What goes is moved into the removal's work folder, deleted as a whole at the end: a move
    // made again after a kill finds its source gone, where a deletion made again would take a
    // file that a later step has restored.
    const auto discard = [&](const std::string& path) {
        plan.steps.push_back({path, aside + "/outside/" + path});
    };
    const std::string inside = record_key(folder) + "/";
    const auto in_folder = [&](const std::string& path) {
        return record_key(path).starts_with(inside);
    };

    std::vector<Installation> removed = record.installations_in_folder(folder);
    std::set<std::int64_t> ids;
    for (const Installation& installation : removed) {
        ids.insert(installation.id);
    }
    // The backups of the removed installations, by installation and key.
    std::map<std::pair<std::int64_t, std::string>, Backup> backups;
    for (const Installation& installation : removed) {
        for (Backup& backup : record.backups_of(installation.id)) {
            backups.emplace(std::pair{installation.id, record_key(backup.path)}, std::move(backup));
        }
    }
    // What stood before any removed installation wrote a file: the backup that names an owner
    // outside them, or nothing (absent) when one of them made the file first.
    const auto earliest = [&](Backup backup) -> std::optional<Backup> {
        while (backup.owner && ids.contains(*backup.owner)) {
            const auto next = backups.find({*backup.owner, record_key(backup.path)});
            if (next == backups.end()) {
                return std::nullopt;
            }
            backup = next->second;
        }
        return backup;
    };

    std::set<std::int64_t> kept_installations;
    // Paths whose removed file is deleted, free for a restore, and those the player has changed.
    std::set<std::string> freed;
    std::set<std::string> changed;
    // Latest first: a later installation's restore sees what an earlier one left.
    for (auto installation = removed.rbegin(); installation != removed.rend(); ++installation) {
        const std::string& archive = installation->info.archive;
        for (const RecordedFile& file : record.files_of(installation->id)) {
            plan.change.forget_files.push_back(file.path);
            if (in_folder(file.path)) {
                continue;
            }
            const fs::path place = below(content, file.path);
            if (!present(place)) {
                plan.lines.push_back(
                    {false, "Skipped " + shown_text(file.path) + ": it is no longer there."});
                freed.insert(record_key(file.path));
            } else if (!unchanged(place, file.sha256)) {
                plan.lines.push_back({false, "Kept " + shown_text(file.path) +
                                                 ": it has changed since " + shown_text(archive) +
                                                 " installed it."});
                changed.insert(record_key(file.path));
            } else {
                discard(file.path);
                plan.deleted.push_back(file.path);
                freed.insert(record_key(file.path));
            }
        }
    }

    // Who holds each backed-up path now.
    std::vector<std::string> paths;
    for (const auto& [where, backup] : backups) {
        paths.push_back(backup.path);
    }
    const std::vector<std::optional<FileOwner>> owners = record.owners_of(paths);
    std::map<std::string, std::optional<FileOwner>> owner_of;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        owner_of[record_key(paths[i])] = owners[i];
    }

    std::map<std::int64_t, std::size_t> restored;
    std::vector<std::pair<std::int64_t, std::string>> later_holds; // handled below
    for (const auto& [where, backup] : backups) {
        const auto& [id, key] = where;
        plan.change.forget_backups.push_back(backup);
        if (in_folder(backup.path)) {
            continue; // the folder goes as a whole
        }
        const std::optional<FileOwner>& now = owner_of[key];
        if (now && ids.contains(now->installation) && now->installation != id) {
            continue; // the removed owner of the path gives back the earliest file
        }
        const std::optional<Backup> before = earliest(backup);
        if (now && !ids.contains(now->installation)) {
            plan.lines.push_back({true, "Did not restore " + shown_text(backup.path) + ": " +
                                            shown_text(now->archive) +
                                            " has written it since; its backup is kept."});
            later_holds.emplace_back(now->installation, key);
            // The later installation gives back what stood before, when it goes.
            Backup handed = before ? *before : backup;
            handed.installation = now->installation;
            const auto held = record.backups_of(now->installation);
            bool holds = false;
            for (const Backup& b : held) {
                holds = holds || record_key(b.path) == key;
            }
            if (holds) {
                discard(backup_path(now->installation, backup.path));
            }
            if (before) {
                plan.steps.push_back({backup_path(before->installation, before->path),
                                      backup_path(now->installation, backup.path)});
                plan.change.add_backups.push_back(handed);
            } else if (holds) {
                plan.change.forget_backups.push_back(handed);
            }
            continue;
        }
        if (!before) {
            continue; // a removed installation made the file first: nothing to give back
        }
        if (changed.contains(key)) {
            // The player's file stays; what it replaced stays in the backup.
            plan.change.forget_backups.pop_back();
            kept_installations.insert(before->installation);
            continue;
        }
        if (!freed.contains(key) && present(below(content, backup.path))) {
            plan.lines.push_back(
                {true, "Did not restore " + shown_text(backup.path) +
                           ": another program has written it since; its backup "
                           "is kept in " +
                           shown_text(backup_path(before->installation, backup.path)) + "."});
            plan.change.forget_backups.pop_back();
            kept_installations.insert(before->installation);
            continue;
        }
        if (!present(below(content, backup_path(before->installation, before->path)))) {
            plan.lines.push_back(
                {false, "Skipped " + shown_text(backup.path) + ": its backup is no longer there."});
            continue;
        }
        plan.steps.push_back({backup_path(before->installation, before->path), backup.path});
        if (before->owner) {
            plan.change.own_files.push_back(
                {{backup.path, before->size, before->sha256}, *before->owner, {}});
        }
        ++restored[id];
    }

    // Backups that later installations made of files of the removed ones: what they would give
    // back is gone with them.
    for (const Installation& installation : removed) {
        for (const Backup& held : record.backups_owned_by(installation.id)) {
            if (ids.contains(held.installation)) {
                continue;
            }
            const std::pair<std::int64_t, std::string> where{held.installation,
                                                             record_key(held.path)};
            bool handled = false;
            for (const auto& done : later_holds) {
                handled = handled || done == where;
            }
            if (handled) {
                continue;
            }
            const auto own = backups.find({installation.id, record_key(held.path)});
            if (own != backups.end() && !in_folder(held.path)) {
                if (const std::optional<Backup> before = earliest(own->second)) {
                    Backup handed = *before;
                    handed.installation = held.installation;
                    discard(backup_path(held.installation, held.path));
                    plan.steps.push_back({backup_path(before->installation, before->path),
                                          backup_path(held.installation, held.path)});
                    plan.change.add_backups.push_back(handed);
                    continue;
                }
            }
            discard(backup_path(held.installation, held.path));
            plan.change.forget_backups.push_back(held);
        }
    }

    for (const Installation& installation : removed) {
        if (const auto count = restored.find(installation.id); count != restored.end()) {
            plan.lines.push_back(
                {false, "Restored " + std::to_string(count->second) + " file(s) that " +
                            shown_text(installation.info.archive) + " had replaced."});
        }
        if (!kept_installations.contains(installation.id)) {
            plan.change.forget_installs.push_back(installation.id);
            discard(backup_folder_path(installation.id));
        }
    }
    return plan;
}

} // namespace tarno
