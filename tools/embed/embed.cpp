// Build-time generator: turns a readable data file of the repository into a .cpp file holding
// the zlib stream of its bytes as a constant array, with the stream's length and the length
// it inflates to.
//
//   vantu_embed <input> <output.cpp> <namespace> <name>
//   vantu_embed --stream <input.zlib> <output.cpp> <namespace> <name>
//
// defines, in the namespace, uint8_t <name>[], uint64_t <name>Size (the stream's bytes) and
// uint64_t <name>InflatedSize (the input's bytes). With --stream the input is already a zlib
// stream (data that a generator made and compressed once): it is embedded as it is, after it
// has been inflated in full to prove it whole and to learn its inflated size.

#include "embed/generatedfile.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using qx::tools::readFile;

int main(int argc, char **argv)
{
    const bool stream = argc == 6 && std::string(argv[1]) == "--stream";
    if (argc != 5 && !stream) {
        std::fprintf(stderr, "usage: %s [--stream] <input> <output.cpp> <namespace> <name>\n",
                     argv[0]);
        return 2;
    }
    const int first = stream ? 2 : 1;
    const char *inputPath = argv[first];
    const std::string outputPath = argv[first + 1];
    const std::string ns = argv[first + 2];
    const std::string name = argv[first + 3];

    std::vector<unsigned char> input;
    if (!readFile(inputPath, input)) {
        std::fprintf(stderr, "vantu_embed: cannot read '%s'.\n", inputPath);
        return 1;
    }

    std::vector<unsigned char> compressed;
    uint64_t inputSize = input.size();
    if (stream) {
        if (!qx::tools::inflateStream(input, inputSize, [](const unsigned char *, size_t) {})) {
            std::fprintf(stderr, "vantu_embed: '%s' is not a whole zlib stream.\n", inputPath);
            return 1;
        }
        compressed = std::move(input);
    } else {
        uLongf compressedSize = compressBound(uLong(input.size()));
        compressed.resize(compressedSize);
        if (compress2(compressed.data(), &compressedSize, input.data(), uLong(input.size()),
                      Z_BEST_COMPRESSION) != Z_OK) {
            std::fprintf(stderr, "vantu_embed: cannot compress '%s'.\n", inputPath);
            return 1;
        }
        compressed.resize(compressedSize);
    }

    std::string text;
    text += "// Generated at build time by vantu_embed; edit the source file, not this one.\n";
    text += "#include <cstdint>\n\n";
    if (!ns.empty())
        text += "namespace " + ns + " {\n\n";
    text += "extern const uint8_t " + name + "[];\n";
    text += "extern const uint64_t " + name + "Size;\n";
    text += "extern const uint64_t " + name + "InflatedSize;\n\n";
    // One string literal in lines of 64 bytes: a compiler reads a literal many times faster
    // than a list of as many numbers. Printable bytes stand for themselves, others as three
    // octal digits, which no following digit can extend. The literal's closing NUL is one
    // byte beyond the data.
    text += "const uint8_t " + name + "[] =";
    char escape[8];
    for (size_t i = 0; i < compressed.size(); ++i) {
        if (i % 64 == 0)
            text += i == 0 ? "\n    \"" : "\"\n    \"";
        const unsigned char byte = compressed[i];
        if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\' && byte != '?') {
            text += char(byte);
        } else {
            std::snprintf(escape, sizeof escape, "\\%03o", unsigned(byte));
            text += escape;
        }
    }
    text += compressed.empty() ? " \"\";\n" : "\";\n";
    text += "const uint64_t " + name + "Size = " + std::to_string(compressed.size()) + "u;\n";
    text += "const uint64_t " + name + "InflatedSize = " + std::to_string(inputSize) + "u;\n";
    if (!ns.empty())
        text += "\n} // namespace " + ns + "\n";

    return qx::tools::writeGeneratedFile("vantu_embed", outputPath, text) ? 0 : 1;
}
