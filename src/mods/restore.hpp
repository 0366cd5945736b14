// What removing a mod does beyond its folder: the files its installations wrote elsewhere go,
// and the files they had replaced come back from the backup.
#pragma once

#include "mods/record.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tarno {

struct RemovalPlan {
    InstallRecord::Change change;
    // The file steps after the folder itself has gone, paths relative to "Content".
    std::vector<InstallRecord::Step> steps;
    // Files outside the folder that the steps delete.
    std::vector<std::string> deleted;
    // The lines to show once the removal is done, in order.
    struct Line {
        bool warning = false;
        std::string text;
    };
    std::vector<Line> lines;
};

// The plan for removing the mod folder of content named folder: every installation that wrote
// into it goes from the record. Its files outside the folder are deleted unless they have
// changed since (or are gone: one line each); what it had replaced is restored, unless a later
// installation or another program has written that file since (a warning; the backup is kept
// for the later installation to give back). What goes is moved below aside, the removal's
// work folder (relative to "Content"), which the caller deletes at the end.
RemovalPlan plan_removal(InstallRecord& record, const std::filesystem::path& content,
                         const std::string& folder, const std::string& aside);

} // namespace tarno
