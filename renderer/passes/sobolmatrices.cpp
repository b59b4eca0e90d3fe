#include "renderer/passes/sobolmatrices.h"

#include "foundation/compression.h"
#include "foundation/logging.h"
#include "foundation/vector.h"

#include <charconv>
#include <vector>

namespace qx::vantu::impl {
extern const uint8_t sobolDirectionStream[];
extern const uint64_t sobolDirectionStreamSize;
extern const uint64_t sobolDirectionStreamInflatedSize;
} // namespace qx::vantu::impl

namespace qx::vantu::sobol {

namespace {

constexpr uint32_t s_bits = Matrices::size;

// The next whitespace-separated unsigned number from text at pos; false at the end or on
// anything else.
bool nextNumber(const char *text, uint64_t length, uint64_t &pos, uint64_t &value)
{
    while (pos < length && (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\r'))
        ++pos;
    const auto [end, error] = std::from_chars(text + pos, text + length, value);
    if (error != std::errc() || end == text + pos)
        return false;
    pos = uint64_t(end - text);
    return true;
}

// Columns of one dimension from its primitive polynomial (degree s, inner coefficients a) and
// initial direction numbers m_1 .. m_s, by the recurrence of Bratley and Fox:
// m_k = 2 a_1 m_(k-1) ^ 4 a_2 m_(k-2) ^ ... ^ 2^(s-1) a_(s-1) m_(k-s+1) ^ 2^s m_(k-s) ^ m_(k-s).
void fillDimension(uint64_t *columns, uint32_t s, uint64_t a, const uint64_t *initial)
{
    uint64_t m[s_bits + 1] = {};
    for (uint32_t k = 1; k <= s_bits; ++k) {
        if (k <= s) {
            m[k] = initial[k - 1];
            continue;
        }
        uint64_t value = m[k - s] ^ (m[k - s] << s);
        for (uint32_t i = 1; i < s; ++i)
            if ((a >> (s - 1 - i)) & 1u)
                value ^= m[k - i] << i;
        m[k] = value;
    }
    // m_k < 2^k, so column k - 1 = m_k * 2^(52 - k) keeps to 52 bits.
    for (uint32_t k = 1; k <= s_bits; ++k)
        columns[k - 1] = m[k] << (s_bits - k);
}

std::vector<uint64_t> build()
{
    const ds::Vector<uint8_t> bytes =
        decompress(impl::sobolDirectionStream, impl::sobolDirectionStreamSize, false,
                   impl::sobolDirectionStreamInflatedSize);
    const char *text = reinterpret_cast<const char *>(bytes.data);
    const uint64_t length = bytes.count;
    std::vector<uint64_t> table(uint64_t(Matrices::numDimensions) * s_bits);
    // Dimension 0: every m_i is 1, the bit reversal.
    for (uint32_t k = 0; k < s_bits; ++k)
        table[k] = uint64_t(1) << (s_bits - 1 - k);
    uint64_t pos = 0;
    while (pos < length && text[pos] != '\n')
        ++pos; // the header
    for (uint32_t d = 1; d < Matrices::numDimensions; ++d) {
        uint64_t dimension = 0, s = 0, a = 0;
        uint64_t initial[s_bits] = {};
        bool ok = nextNumber(text, length, pos, dimension) && dimension == d + 1 &&
                  nextNumber(text, length, pos, s) && s >= 1 && s <= s_bits &&
                  nextNumber(text, length, pos, a) && a < (uint64_t(1) << (s - 1));
        for (uint64_t i = 0; ok && i < s; ++i)
            ok = nextNumber(text, length, pos, initial[i]) && (initial[i] & 1u) &&
                 initial[i] < (uint64_t(2) << i);
        if (!ok) {
            logError("Sobol direction numbers unreadable at dimension %u.", d + 1);
            return {};
        }
        fillDimension(&table[uint64_t(d) * s_bits], uint32_t(s), a, initial);
    }
    return table;
}

} // namespace

const uint64_t *Matrices::matrices()
{
    static const std::vector<uint64_t> s_table = build();
    return s_table.empty() ? nullptr : s_table.data();
}

} // namespace qx::vantu::sobol
