/*
 * Decompresses the Brotli-compressed front-end files built into the program and answers a request
 * path with one of them. load_asset maps the path against the embedded table, then decompresses
 * the file and picks its content type from the key and the bytes.
 */
#include "embedded_files.hpp"

#include <brotli/decode.h>

namespace velnor {

Result<std::string> decompress(const embedded::File& file)
{
    std::string bytes(file.size, '\0');
    std::size_t decoded = bytes.size();
    // An empty file skips the decoder.
    if (file.size == 0) {
        return bytes;
    }
    const auto status = BrotliDecoderDecompress(file.compressed_size, file.data, &decoded,
                                                reinterpret_cast<std::uint8_t*>(bytes.data()));
    // Any decoder failure counts as corruption, and so does output shorter than the recorded size.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) {
        return fail(std::string("corrupt embedded file ") + std::string(file.key));
    }
    return bytes;
}

Result<Asset> load_asset(std::string_view path)
{
    const std::string key =
        map_request_path(path, [](std::string_view k) { return embedded::find(k).has_value(); });
    const auto file = embedded::find(key);
    if (!file) {
        // Only a build without index.html gets here.
        return fail("the program was built without " + std::string(index_key));
    }
    auto bytes = decompress(*file);
    if (!bytes) {
        return fail(bytes.error());
    }
    const std::string_view type = content_type(key, *bytes);
    return Asset{key, std::move(*bytes), type};
}

} // namespace velnor
