#pragma once

#include "foundation/string.h"

#include <cstdint>

namespace qx::hw {

namespace impl {

// The processor's feature record, read from cpuid and xgetbv.
class Info {
public:
    // The four registers one cpuid leaf returns.
    struct Registers {
        uint32_t eax = 0;
        uint32_t ebx = 0;
        uint32_t ecx = 0;
        uint32_t edx = 0;
    };
    // The instructions the record is read through; replaced in tests by a made-up processor.
    struct Source {
        Registers (*cpuid)(uint32_t leaf, uint32_t subleaf) = nullptr;
        uint64_t (*xgetbv)(uint32_t index) = nullptr;
    };

    // Reads this machine's processor (every flag false where there is no cpuid).
    Info();
    explicit Info(const Source &source);

    // The one record of this machine, read on first use.
    static const Info &instance();

    char vendor[13] = {};
    bool avxUsable = false;
    bool avx512Usable = false;
    bool amd = false;
    bool intel = false;
    bool program64 = false;
    bool osAvx = false;
    bool osAvx512 = false;
    bool mmx = false;
    bool x64 = false;
    bool abm = false;
    bool rdrand = false;
    bool bmi1 = false;
    bool bmi2 = false;
    bool adx = false;
    bool prefetchwt1 = false;
    bool mpx = false;
    bool sse = false;
    bool sse2 = false;
    bool sse3 = false;
    bool ssse3 = false;
    bool sse41 = false;
    bool sse42 = false;
    bool sse4a = false;
    bool aes = false;
    bool sha = false;
    bool avx = false;
    // The half-float conversions (vcvtps2ph, vcvtph2ps), which need the AVX state too.
    bool f16c = false;
    bool xop = false;
    bool fma3 = false;
    bool fma4 = false;
    bool avx2 = false;
    bool avx512f = false;
    bool avx512pf = false;
    bool avx512er = false;
    bool avx512cd = false;
    bool avx512vl = false;
    bool avx512bw = false;
    bool avx512dq = false;
    bool avx512ifma = false;
    bool avx512vbmi = false;

private:
    void read(const Source &source);
};

// The operating system's name as users know it: "Linux", with the distribution and kernel
// release when they can be read.
String osName();
String osInfo(const Info &info, const String &osName);
String hwInfo(const Info &info);

} // namespace impl

// The program's architecture, the operating system and whether it enables AVX and AVX-512
// state, such as "x64 Linux (Debian GNU/Linux 12 (bookworm), kernel 6.1.0) [+] AVX [-] AVX-512".
String osInfo();
// The processor's architecture and vendor and which of eight extensions it offers, such as
// "x64 Intel [+] SSE4.1 SSE4.2 AVX AVX2 FMA3 RDRAND [-] SSE4a AVX-512".
String hwInfo();

} // namespace qx::hw
