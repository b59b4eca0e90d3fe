// Turns the UTC-offset raster's zlib stream into its runs along each column, as C++ tables:
//
//   vantu_utcruns <input.zlib> <output.cpp> <columns> <rows>
//
// defines, in qx::utcoffset, uint32_t utcColumnRuns[columns + 1] (the first run of each column,
// then the total), uint16_t utcRunRows[] (the row where each run starts) and uint8_t
// utcRunValues[] (its cell value). Time zones are wide, so the runs are a few hundred
// kilobytes where the raster is fifteen megabytes: a lookup reads them as they are, and no
// process inflates the raster to find one cell.

#include "embed/generatedfile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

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
    std::vector<unsigned char> stream, cells;
    if (!qx::tools::readFile(argv[1], stream)) {
        std::fprintf(stderr, "vantu_utcruns: cannot read '%s'.\n", argv[1]);
        return 1;
    }
    uint64_t size = 0;
    const auto keep = [&cells](const unsigned char *piece, size_t n) {
        cells.insert(cells.end(), piece, piece + n);
    };
    // The rows must fit the tables' 16-bit starts.
    if (columns == 0 || rows == 0 || rows > 65536 ||
        !qx::tools::inflateStream(stream, size, keep) || size != columns * rows) {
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

    return qx::tools::writeGeneratedFile("vantu_utcruns", outputPath, text) ? 0 : 1;
}
