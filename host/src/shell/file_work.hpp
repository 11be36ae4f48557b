// read_file and write_file run on a worker thread, whichever transport the
// request came by. Reading a FIFO or a file on a slow network mount may block
// for as long as the other side likes, and a large save takes seconds to reach
// the disk: on the main thread either would freeze the window, closing
// included.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gobject_ptr.hpp"
#include "os/os.hpp"

namespace velnor {

struct FileWork {
    enum class Kind { Read, Write };
    Kind kind = Kind::Read;
    std::string path;
    // Write: the new bytes in the pieces they arrived in (one buffer the size
    // of the whole would have to be set aside, or copied as it grows, on the
    // main thread), released as soon as they are on disk.
    std::vector<std::string> input;
    // Read: a file whose size is known stays open, to be sent in pieces by the
    // caller; a pipe is read here whole (up to command::max_file_bytes).
    std::optional<os::ReadableFile> opened;
    std::string output;
    std::optional<std::string> failure;
};

// Runs `work` on a worker thread and hands it to `done` on the main thread,
// exactly once. Saves never overlap, by any transport: they would share one
// temporary file.
void start_file_work(std::unique_ptr<FileWork> work, std::function<void(FileWork&)> done);

} // namespace velnor
