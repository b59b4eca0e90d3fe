// What the build's generators share: reading their input, inflating a zlib stream and writing
// the generated file so that an interrupted build never leaves half of one.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qx::tools {

inline bool readFile(const char *path, std::vector<unsigned char> &bytes)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

// Inflates a complete zlib stream, handing each piece to keep (which may ignore it); false when
// the stream is damaged, truncated or followed by other bytes. size receives the inflated
// length.
template <class Keep>
bool inflateStream(const std::vector<unsigned char> &stream, uint64_t &size, Keep &&keep)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<unsigned char *>(stream.data());
    z.avail_in = uInt(stream.size());
    unsigned char chunk[1 << 16];
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        result = inflate(&z, Z_NO_FLUSH);
        keep(chunk, sizeof chunk - z.avail_out);
    }
    size = z.total_out;
    const bool whole = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole;
}

// Written beside the target and renamed, so an interrupted build leaves no half file.
inline bool writeGeneratedFile(const char *tool, const std::string &outputPath,
                               const std::string &text)
{
    const std::string temporary = outputPath + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::fprintf(stderr, "%s: cannot write '%s'.\n", tool, temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), outputPath.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot write '%s'.\n", tool, outputPath.c_str());
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace qx::tools
