// Reading to the end, the same on every system on top of its read_some.
#include <algorithm>

#include "os.hpp"

namespace velnor::os {

Result<std::string> read_rest(ReadableFile& file, std::uint64_t max_bytes)
{
    // The size is a hint only: the file may change while it is read. Files of
    // /proc say 0 and are read to their end all the same.
    constexpr std::size_t unknown_size_start = 65536;
    const auto hint = file.size().value_or(0);
    std::string bytes;
    bytes.resize(hint > 0 ? static_cast<std::size_t>(std::min(hint, max_bytes)) + 1 : unknown_size_start);
    std::size_t used = 0;
    while (true) {
        if (used == bytes.size()) {
            if (used > max_bytes) {
                return fail(std::string(command::too_large_text));
            }
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() * 2, max_bytes + 1)));
        }
        auto got = read_some(file, bytes.data() + used, bytes.size() - used);
        if (!got) {
            return fail(got.error());
        }
        if (*got == 0) {
            break;
        }
        used += *got;
    }
    if (used > max_bytes) {
        return fail(std::string(command::too_large_text));
    }
    bytes.resize(used);
    return bytes;
}

Result<std::string> read_file(const std::string& path, std::uint64_t max_bytes)
{
    auto file = open_for_reading(path, max_bytes);
    if (!file) {
        return fail(file.error());
    }
    return read_rest(*file, max_bytes);
}

} // namespace velnor::os
