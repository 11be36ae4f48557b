// Build-time generator of the embedded file table.
//
//   velnor-embed LIST OUT.cpp OUT.bin [CACHE_DIR]
//
// LIST names the front-end root on its first line and one file per following
// line, relative to the root with "/" separators. Every file is compressed
// with Brotli on its own into OUT.bin; OUT.cpp pulls that blob in with
// .incbin (a multi-megabyte array literal would slow the compiler down a lot)
// and holds the entries with a perfect-hash index computed here, so a lookup
// needs no set-up at run time. Brotli's best quality is slow, so compressed
// files are kept in CACHE_DIR by content hash: changing one file of the front
// end recompresses only that file.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "core/perfect_hash.hpp"

namespace {

struct Entry {
    std::string key;
    std::size_t offset = 0;
    std::size_t compressed_size = 0;
    std::size_t size = 0;
};

struct Index {
    std::vector<std::uint32_t> seeds;
    std::vector<std::uint32_t> slots;
};

bool read_whole(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool is_text(const std::string& key)
{
    for (const char* suffix : {".html", ".css", ".js", ".mjs", ".json", ".svg", ".webmanifest", "LICENSE"}) {
        if (key.ends_with(suffix)) {
            return true;
        }
    }
    return false;
}

std::string compress_now(const std::string& key, const std::string& bytes)
{
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t out_size = out.size();
    const int ok = BrotliEncoderCompress(
        BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, is_text(key) ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
        bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size,
        reinterpret_cast<std::uint8_t*>(out.data()));
    if (ok == BROTLI_FALSE) {
        return {};
    }
    out.resize(out_size);
    return out;
}

std::string cache_name(const std::string& key, const std::string& bytes)
{
    std::uint64_t h = 14695981039346656037ULL;
    const auto mix = [&h](const std::string& text) {
        for (const char c : text) {
            h = (h ^ static_cast<std::uint8_t>(c)) * 1099511628211ULL;
        }
        h = (h ^ 0xFFU) * 1099511628211ULL;
    };
    mix(key);
    mix(bytes);
    char name[40];
    std::snprintf(name, sizeof name, "%016llx-%zu.br", static_cast<unsigned long long>(h), bytes.size());
    return name;
}

std::string compress(const std::string& key, const std::string& bytes, const std::string& cache_dir)
{
    std::string packed;
    const std::string cached = cache_dir.empty() ? "" : cache_dir + "/" + cache_name(key, bytes);
    if (!cached.empty() && read_whole(cached, packed) && !packed.empty()) {
        return packed;
    }
    packed = compress_now(key, bytes);
    if (!cached.empty() && !packed.empty()) {
        std::ofstream(cached, std::ios::binary).write(packed.data(), static_cast<std::streamsize>(packed.size()));
    }
    return packed;
}

// Hash and displace: the biggest buckets are placed first, each with the
// first seed that sends all its keys to free slots.
bool build_index(const std::vector<Entry>& entries, Index& index)
{
    const auto n = static_cast<std::uint32_t>(entries.size());
    const std::uint32_t bucket_count = std::max<std::uint32_t>(1, n / 2);
    std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
    for (std::uint32_t i = 0; i < n; ++i) {
        buckets[velnor::seeded_hash(entries[i].key, 0) % bucket_count].push_back(i);
    }
    std::vector<std::uint32_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0U);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return buckets[a].size() > buckets[b].size(); });

    constexpr std::uint32_t no_entry = 0xFFFFFFFFU;
    index.seeds.assign(bucket_count, 0);
    index.slots.assign(n, no_entry);
    for (const std::uint32_t b : order) {
        if (buckets[b].empty()) {
            continue;
        }
        bool placed = false;
        for (std::uint32_t seed = 1; seed < 10'000'000 && !placed; ++seed) {
            std::vector<std::uint32_t> taken;
            bool fits = true;
            for (const std::uint32_t e : buckets[b]) {
                const std::uint32_t slot = velnor::seeded_hash(entries[e].key, seed) % n;
                if (index.slots[slot] != no_entry || std::ranges::find(taken, slot) != taken.end()) {
                    fits = false;
                    break;
                }
                taken.push_back(slot);
            }
            if (fits) {
                for (std::size_t k = 0; k < taken.size(); ++k) {
                    index.slots[taken[k]] = buckets[b][k];
                }
                index.seeds[b] = seed;
                placed = true;
            }
        }
        if (!placed) {
            return false;
        }
    }
    return true;
}

std::string cpp_string(const std::string& text)
{
    std::ostringstream out;
    out << '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        } else if (byte < 0x20 || byte >= 0x7F || c == '?') {
            // Octal escapes of three digits cannot run into the next character.
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", byte);
            out << buffer;
        } else {
            out << c;
        }
    }
    out << '"';
    return out.str();
}

template <typename T>
void write_list(std::ostream& out, const std::vector<T>& values)
{
    for (std::size_t i = 0; i < values.size(); ++i) {
        out << values[i] << (i + 1 < values.size() ? "," : "") << ((i + 1) % 12 == 0 ? "\n" : "");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: velnor-embed LIST OUT.cpp OUT.bin [CACHE_DIR]\n";
        return 2;
    }
    const std::string cache_dir = argc == 5 ? argv[4] : "";
    std::ifstream list(argv[1]);
    std::string root;
    if (!std::getline(list, root)) {
        std::cerr << "velnor-embed: empty list " << argv[1] << "\n";
        return 1;
    }
    std::vector<Entry> entries;
    std::string blob;
    for (std::string relative; std::getline(list, relative);) {
        if (relative.empty()) {
            continue;
        }
        std::string bytes;
        if (!read_whole(root + "/" + relative, bytes)) {
            std::cerr << "velnor-embed: cannot read " << root << "/" << relative << "\n";
            return 1;
        }
        Entry entry{"/" + relative, blob.size(), 0, bytes.size()};
        const std::string packed = compress(entry.key, bytes, cache_dir);
        if (packed.empty() && !bytes.empty()) {
            std::cerr << "velnor-embed: cannot compress " << relative << "\n";
            return 1;
        }
        entry.compressed_size = packed.size();
        blob += packed;
        entries.push_back(std::move(entry));
    }
    std::ranges::sort(entries, {}, &Entry::key);

    Index index;
    if (!entries.empty() && !build_index(entries, index)) {
        std::cerr << "velnor-embed: no perfect hash found\n";
        return 1;
    }

    const std::string blob_path = argv[3];
    {
        std::ofstream out(blob_path, std::ios::binary);
        out.write(blob.data(), static_cast<std::streamsize>(blob.size()));
        if (!out) {
            std::cerr << "velnor-embed: cannot write " << blob_path << "\n";
            return 1;
        }
    }

    // The path appears inside an assembler string inside a C++ string.
    const std::string incbin_path = cpp_string(cpp_string(blob_path));
    std::string text = "// Generated by velnor-embed from the front-end root. Do not edit.\n"
                       "#include \"shell/embedded_table.hpp\"\n\n"
                       "#include \"core/perfect_hash.hpp\"\n\n"
                       "asm(\".section .rodata\\n\"\n"
                       "    \".balign 16\\n\"\n"
                       "    \".globl velnor_embedded_blob\\n\"\n"
                       "    \".hidden velnor_embedded_blob\\n\"\n"
                       "    \"velnor_embedded_blob:\\n\"\n"
                       "    \".incbin \" "
                       + incbin_path
                       + " \"\\n\"\n"
                         "    \".previous\\n\");\n\n";

    std::ostringstream rest;
    rest << "extern \"C\" const unsigned char velnor_embedded_blob[];\n\n"
         << "namespace velnor::embedded {\nnamespace {\n\n"
         << "constexpr std::uint32_t entry_count = " << entries.size() << ";\n"
         << "constexpr std::uint32_t bucket_count = " << std::max<std::size_t>(1, index.seeds.size()) << ";\n\n"
         << "struct Row {\n    std::string_view key;\n    std::size_t offset;\n"
         << "    std::size_t compressed_size;\n    std::size_t size;\n};\n\n";
    if (entries.empty()) {
        rest << "constexpr Row rows[1] = {{\"\", 0, 0, 0}};\n"
             << "constexpr std::uint32_t seeds[1] = {0};\nconstexpr std::uint32_t slots[1] = {0};\n";
    } else {
        rest << "constexpr Row rows[entry_count] = {\n";
        for (const auto& e : entries) {
            rest << "    {" << cpp_string(e.key) << ", " << e.offset << ", " << e.compressed_size << ", "
                 << e.size << "},\n";
        }
        rest << "};\n\nconstexpr std::uint32_t seeds[bucket_count] = {\n";
        write_list(rest, index.seeds);
        rest << "};\n\nconstexpr std::uint32_t slots[entry_count] = {\n";
        write_list(rest, index.slots);
        rest << "};\n";
    }
    rest << "\n} // namespace\n\n"
         << "std::optional<File> find(std::string_view key)\n{\n"
         << "    if (entry_count == 0) {\n        return std::nullopt;\n    }\n"
         << "    const Row& row = rows[slots[perfect_slot(key, seeds, bucket_count, entry_count)]];\n"
         << "    if (row.key != key) {\n        return std::nullopt;\n    }\n"
         << "    return File{row.key, velnor_embedded_blob + row.offset, row.compressed_size, row.size};\n}\n\n"
         << "std::size_t count()\n{\n    return entry_count;\n}\n\n"
         << "std::optional<File> at(std::size_t position)\n{\n"
         << "    if (position >= entry_count) {\n        return std::nullopt;\n    }\n"
         << "    const Row& row = rows[position];\n"
         << "    return File{row.key, velnor_embedded_blob + row.offset, row.compressed_size, row.size};\n}\n\n"
         << "} // namespace velnor::embedded\n";
    text += rest.str();

    std::ofstream out(argv[2], std::ios::binary);
    out << text;
    if (!out) {
        std::cerr << "velnor-embed: cannot write " << argv[2] << "\n";
        return 1;
    }
    std::cout << "velnor-embed: " << entries.size() << " files, " << blob.size() << " bytes compressed\n";
    return 0;
}
