// Percent-decoding in the two flavours the host needs: the strict one for the
// path header of write_file (every fault is an error the page sees) and the
// forgiving one for request paths (faults become U+FFFD).
#pragma once

#include <string>
#include <string_view>

#include "result.hpp"

namespace velnor {

[[nodiscard]] Result<std::string> decode_path_header(std::string_view value);

[[nodiscard]] std::string percent_decode_lossy(std::string_view text);

} // namespace velnor
