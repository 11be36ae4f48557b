// A read_file answer sent in pieces as the file is read, so the host never
// holds more than a few pieces of a document however large it is: a 1 GiB file
// used to cost the host 1 GiB (and twice that while the answer was copied).
#pragma once

#include <libsoup/soup.h>

#include "os/os.hpp"

namespace velnor {

// Answers `message` (paused by the caller, headers not yet sent) with the
// bytes of `file`. A regular file is announced with its length; a pipe's
// answer is sent in chunks until its end. A file that ends early, fails, or
// (a pipe) goes past command::max_file_bytes has its connection cut, so the
// page sees a failed read, never a short document.
void stream_file(SoupServerMessage* message, os::ReadableFile file);

} // namespace velnor
