// Turns the UTC-offset raster's zlib stream into its runs along each column, as C++ tables:
//
//   vantu_utcruns <input.zlib> <output.cpp> <columns> <rows>
//
// defines, in qx::utcoffset, uint32_t utcColumnRuns[columns + 1] (the first run of each column,
// then the total), uint16_t utcRunRows[] (the row where each run starts) and uint8_t
// utcRunValues[] (its cell value). Time zones are wide, so the runs are a few hundred
// kilobytes where the raster is fifteen megabytes: a lookup reads them as they are, and no
// process inflates the raster to find one cell.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool inflateAll(const std::vector<unsigned char> &stream, std::vector<unsigned char> &out)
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
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    }
    const bool whole = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole;
}

void appendList(std::string &text, const std::vector<unsigned> &values)
{
    for (size_t i = 0; i < values.size(); ++i) {
        text += i % 16 == 0 ? "\n    " : " ";
        text += std::to_string(values[i]) + ",";
    }
    text += "\n};\n";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <input.zlib> <output.cpp> <columns> <rows>\n", argv[0]);
        return 2;
    }
    const std::string outputPath = argv[2];
    const unsigned long columns = std::strtoul(argv[3], nullptr, 10);
    const unsigned long rows = std::strtoul(argv[4], nullptr, 10);
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<unsigned char> stream((std::istreambuf_iterator<char>(file)),
                                            std::istreambuf_iterator<char>());
    std::vector<unsigned char> cells;
    if (!file.good() && !file.eof()) {
        std::fprintf(stderr, "vantu_utcruns: cannot read '%s'.\n", argv[1]);
        return 1;
    }
    // The rows must fit the tables' 16-bit starts.
    if (columns == 0 || rows == 0 || rows > 65536 || !inflateAll(stream, cells) ||
        cells.size() != columns * rows) {
        std::fprintf(stderr, "vantu_utcruns: '%s' is not a whole raster of %lu x %lu cells.\n",
                     argv[1], columns, rows);
        return 1;
    }

    std::vector<unsigned> firstRuns, starts, values;
    for (unsigned long c = 0; c < columns; ++c) {
        firstRuns.push_back(unsigned(starts.size()));
        const unsigned char *column = cells.data() + c * rows;
        for (unsigned long r = 0; r < rows; ++r)
            if (r == 0 || column[r] != column[r - 1]) {
                starts.push_back(unsigned(r));
                values.push_back(column[r]);
            }
    }
    firstRuns.push_back(unsigned(starts.size()));

    std::string text;
    text += "// Generated at build time by vantu_utcruns; edit the source file, not this one.\n";
    text += "#include <cstdint>\n\nnamespace qx::utcoffset {\n\n";
    text += "extern const uint32_t utcColumnRuns[];\nextern const uint16_t utcRunRows[];\n";
    text += "extern const uint8_t utcRunValues[];\n\n";
    text += "const uint32_t utcColumnRuns[] = {";
    appendList(text, firstRuns);
    text += "const uint16_t utcRunRows[] = {";
    appendList(text, starts);
    text += "const uint8_t utcRunValues[] = {";
    appendList(text, values);
    text += "\n} // namespace qx::utcoffset\n";

    // Written beside the target and renamed, so an interrupted build leaves no half file.
    const std::string temporary = outputPath + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::fprintf(stderr, "vantu_utcruns: cannot write '%s'.\n", temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), outputPath.c_str()) != 0) {
        std::fprintf(stderr, "vantu_utcruns: cannot write '%s'.\n", outputPath.c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
