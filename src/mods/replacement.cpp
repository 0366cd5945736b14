/*
 * Swaps mod folders out of the content folder in a way that survives a kill at any point.
 * set_aside writes a journal of planned renames and then makes them; the caller ends with put_back
 * or commit, which work from the pairs held in m_asides. finish_interrupted needs no object: it
 * settles from the journal alone what an earlier run left.
 */
#include "mods/replacement.hpp"

#include "console/ledger.hpp"
#include "mods/content.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

#include <random>
#include <stdexcept>
#include <system_error>

namespace tarno {

namespace {

namespace fs = std::filesystem;

// Both below start with the work prefix, so that no listing of mods shows them.
const std::string ASIDE_PREFIX = std::string(WORK_FOLDER_PREFIX) + "replaced-";
const std::string JOURNAL_NAME = std::string(WORK_FOLDER_PREFIX) + "replacing.journal";

// Looks at the entry itself without following a link, so a link whose target is gone still counts
// as present.
bool present(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

} // namespace

FolderReplacement::FolderReplacement(fs::path content) : m_content(std::move(content)) {}

void FolderReplacement::finish_interrupted(const fs::path& content)
{
    const fs::path journal = content / platform::path_from_utf8(JOURNAL_NAME);
    if (!present(journal)) {
        return;
    }
    const std::string text = platform::read_file(journal);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            // A last line without a newline is still read: start then becomes size + 1, which ends
            // the loop.
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            continue;
        }
        const fs::path aside = content / platform::path_from_utf8(line.substr(0, tab));
        const std::string name = line.substr(tab + 1);
        const fs::path place = content / platform::path_from_utf8(name);
        // Either the move was never made or an earlier run has already settled this entry, so
        // going through the same journal twice does no harm.
        if (!present(aside)) {
            continue;
        }
        if (present(place)) {
            platform::remove_tree(aside);
        } else {
            platform::move_entry(aside, place);
            ledger.info("Put " + name + " back after an interrupted import");
        }
    }
    // Goes last: when a step above throws, the journal stays and the next call takes up the rest.
    platform::remove_tree(journal);
}

void FolderReplacement::set_aside(const std::vector<std::string>& names)
{
    if (names.empty()) {
        return;
    }
    static std::mt19937 generator{std::random_device{}()};
    for (const std::string& name : names) {
        platform::check_removable(m_content / platform::path_from_utf8(name));
        std::string aside;
        do {
            aside = ASIDE_PREFIX + std::to_string(generator());
        } while (present(m_content / platform::path_from_utf8(aside)));
        m_asides.emplace_back(aside, name);
    }
    // Every pair is on the disk before the first move, so no folder can sit under an aside name
    // that the journal lacks.
    write_journal();
    // From here m_asides is refilled move by move, so that put_back touches only folders that
    // really moved.
    std::vector<std::pair<std::string, std::string>> planned = std::move(m_asides);
    m_asides.clear();
    try {
        for (const auto& [aside, name] : planned) {
            platform::move_entry(m_content / platform::path_from_utf8(name),
                                 m_content / platform::path_from_utf8(aside));
            m_asides.emplace_back(aside, name);
        }
    } catch (...) {
        put_back();
        throw;
    }
}

void FolderReplacement::put_back()
{
    bool all_back = true;
    for (const auto& [aside, name] : m_asides) {
        try {
            platform::move_entry(m_content / platform::path_from_utf8(aside),
                                 m_content / platform::path_from_utf8(name));
        } catch (const std::exception& e) {
            all_back = false;
            ledger.error("Could not put " + name + " back; it is kept as " + aside + ": " +
                         e.what());
        }
    }
    m_asides.clear();
    // One failure does not stop the others, but it keeps the journal, from which
    // finish_interrupted can try again.
    if (all_back) {
        remove_journal();
    }
}

void FolderReplacement::commit()
{
    for (const auto& [aside, name] : m_asides) {
        try {
            platform::remove_tree(m_content / platform::path_from_utf8(aside));
        } catch (const std::exception& e) {
            ledger.warning("Could not delete the replaced " + name + " yet: " + e.what());
        }
    }
    m_asides.clear();
    // Deleted after the folders: a kill in between leaves a journal whose remaining asides
    // finish_interrupted deletes, provided their successors are in place.
    remove_journal();
}

void FolderReplacement::write_journal() const
{
    std::string text;
    for (const auto& [aside, name] : m_asides) {
        text += aside + "\t" + name + "\n";
    }
    platform::write_file_atomic(m_content / platform::path_from_utf8(JOURNAL_NAME), text);
}

void FolderReplacement::remove_journal() const
{
    try {
        platform::remove_tree(m_content / platform::path_from_utf8(JOURNAL_NAME));
    } catch (const std::exception& e) {
        ledger.warning("Could not delete " + JOURNAL_NAME + ": " + e.what());
    }
}

} // namespace tarno
