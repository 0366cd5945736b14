// The extraction engine under ZipArchive: writes the planned entries of an archive below a
// folder, sharing the files out among worker threads.
//
// Threads: extract_plan runs on the calling thread, which is worker 0 and uses the archive's
// own handle; it starts up to workers - 1 more threads, each opening a handle of its own
// (libzip handles are never shared), and joins them all before each stage ends. The workers
// share only the stage's run counter, the first failure (under its mutex) and the file count
// (whose progress callback runs under its mutex, one call at a time); every other thing they
// touch is their own (buffers, an inflater, a handle, the files of their runs).
#pragma once

#include "platform/zip.hpp"

#include <zip.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarno::platform::extraction {

// A libzip handle on an archive, discarded (the archive is only read) when it goes.
struct ZipDiscarder {
    void operator()(zip_t* za) const { zip_discard(za); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscarder>;

// One worker for each core this process may use, 8 at most.
std::size_t default_worker_count();

// Where the files go, and how.
struct Destination {
    std::filesystem::path folder; // exists
    bool fresh = false;           // made empty by the caller, and nothing else writes there
    bool flush = false; // each file's bytes handed on to the disk by its worker as it closes it
    // When given: one text for each planned entry, the SHA-256 of each file written (the last
    // of several of one name) computed from the bytes as they are written, empty for the
    // others. Each worker writes only the places of its own jobs' entries.
    std::vector<std::string>* digests = nullptr;
};

// Writes the planned entries below the destination with up to workers threads, each with its
// own handle on the archive: za for the calling thread, one from open for each other (a worker
// whose handle cannot be opened leaves its share to the others). Throws the failure of the
// first entry in entry order that fails, as writing them one by one would.
void extract_plan(zip_t* za, const std::function<ZipHandle()>& open, std::size_t workers,
                  const std::vector<ZipEntry>& plan, const Destination& to,
                  const ZipArchive::Progress& progress);

} // namespace tarno::platform::extraction
