#include "foundation/hwinfo.h"

#include "foundation/stringvector.h"

#include <cstring>
#include <fstream>
#include <string>

#include <sys/utsname.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define QX_HAVE_CPUID 1
#endif

namespace qx::hw {

namespace impl {

namespace {

#ifdef QX_HAVE_CPUID
Info::Registers hardwareCpuid(uint32_t leaf, uint32_t subleaf)
{
    Info::Registers r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

// Inline assembly rather than _xgetbv, which needs the whole unit built for XSAVE.
uint64_t hardwareXgetbv(uint32_t index)
{
    uint32_t lo = 0;
    uint32_t hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
    return (uint64_t(hi) << 32) | lo;
}
#endif

bool bit(uint32_t value, int index)
{
    return (value >> index) & 1u;
}

// The value of one line of /etc/os-release, which may be quoted with shell escapes.
std::string unquote(const std::string &value)
{
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') ||
        value.back() != value.front())
        return value;
    std::string out;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\' && i + 2 < value.size())
            ++i;
        out += value[i];
    }
    return out;
}

std::string distributionName()
{
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        if (!file)
            continue;
        std::string line;
        std::string name;
        while (std::getline(file, line)) {
            if (line.rfind("PRETTY_NAME=", 0) == 0)
                return unquote(line.substr(12));
            if (line.rfind("NAME=", 0) == 0)
                name = unquote(line.substr(5));
        }
        if (!name.empty())
            return name;
    }
    return std::string();
}

} // namespace

Info::Info()
{
#ifdef QX_HAVE_CPUID
    read(Source{hardwareCpuid, hardwareXgetbv});
#else
    program64 = sizeof(void *) == 8;
#endif
}

Info::Info(const Source &source)
{
    read(source);
}

const Info &Info::instance()
{
    static const Info s_info;
    return s_info;
}

void Info::read(const Source &source)
{
    program64 = sizeof(void *) == 8;
    if (!source.cpuid)
        return;

    const Registers leaf0 = source.cpuid(0, 0);
    const uint32_t maxLeaf = leaf0.eax;
    std::memcpy(vendor + 0, &leaf0.ebx, 4);
    std::memcpy(vendor + 4, &leaf0.edx, 4);
    std::memcpy(vendor + 8, &leaf0.ecx, 4);
    vendor[12] = 0;
    amd = std::strcmp(vendor, "AuthenticAMD") == 0;
    intel = std::strcmp(vendor, "GenuineIntel") == 0;

    if (maxLeaf >= 1) {
        const Registers r = source.cpuid(1, 0);
        mmx = bit(r.edx, 23);
        sse = bit(r.edx, 25);
        sse2 = bit(r.edx, 26);
        sse3 = bit(r.ecx, 0);
        ssse3 = bit(r.ecx, 9);
        fma3 = bit(r.ecx, 12);
        sse41 = bit(r.ecx, 19);
        sse42 = bit(r.ecx, 20);
        aes = bit(r.ecx, 25);
        avx = bit(r.ecx, 28);
        f16c = bit(r.ecx, 29);
        rdrand = bit(r.ecx, 30);

        const bool osxsave = bit(r.ecx, 27);
        if (osxsave && avx && source.xgetbv) {
            const uint64_t xcr0 = source.xgetbv(0);
            osAvx = (xcr0 & 0x6) == 0x6;
            osAvx512 = (xcr0 & 0xe6) == 0xe6;
        }
    }
    if (maxLeaf >= 7) {
        const Registers r = source.cpuid(7, 0);
        bmi1 = bit(r.ebx, 3);
        avx2 = bit(r.ebx, 5);
        bmi2 = bit(r.ebx, 8);
        mpx = bit(r.ebx, 14);
        avx512f = bit(r.ebx, 16);
        avx512dq = bit(r.ebx, 17);
        adx = bit(r.ebx, 19);
        avx512ifma = bit(r.ebx, 21);
        avx512pf = bit(r.ebx, 26);
        avx512er = bit(r.ebx, 27);
        avx512cd = bit(r.ebx, 28);
        sha = bit(r.ebx, 29);
        avx512bw = bit(r.ebx, 30);
        avx512vl = bit(r.ebx, 31);
        prefetchwt1 = bit(r.ecx, 0);
        avx512vbmi = bit(r.ecx, 1);
    }

    const uint32_t maxExtended = source.cpuid(0x80000000u, 0).eax;
    if (maxExtended >= 0x80000001u) {
        const Registers r = source.cpuid(0x80000001u, 0);
        x64 = bit(r.edx, 29);
        abm = bit(r.ecx, 5);
        sse4a = bit(r.ecx, 6);
        xop = bit(r.ecx, 11);
        fma4 = bit(r.ecx, 16);
    }

    avxUsable = avx && osAvx;
    avx512Usable = avx512f && osAvx512;
}

String osName()
{
    std::string details = distributionName();
    struct utsname names = {};
    if (uname(&names) == 0 && names.release[0]) {
        if (!details.empty())
            details += ", ";
        details += "kernel ";
        details += names.release;
    }
    if (details.empty())
        return String("Linux");
    return String::format("Linux (%s)", details.c_str());
}

String osInfo(const Info &info, const String &osName)
{
    return String::format("%s %s%sAVX%sAVX-512", info.program64 ? "x64" : "x86", osName.buf(),
                          info.osAvx ? " [+] " : " [-] ", info.osAvx512 ? " [+] " : " [-] ");
}

String hwInfo(const Info &info)
{
    const struct {
        const char *name;
        bool offered;
    } features[] = {{"SSE4.1", info.sse41}, {"SSE4.2", info.sse42}, {"SSE4a", info.sse4a},
                    {"AVX", info.avx},      {"AVX2", info.avx2},    {"AVX-512", info.avx512f},
                    {"FMA3", info.fma3},    {"RDRAND", info.rdrand}};
    StringVector offered;
    StringVector lacking;
    for (const auto &feature : features)
        (feature.offered ? offered : lacking).push_back(feature.name);
    return String::format("%s %s [+] %s [-] %s", info.x64 ? "x64" : "x86",
                          info.amd ? "AMD" : "Intel", offered.join(" ").buf(),
                          lacking.join(" ").buf());
}

} // namespace impl

String osInfo()
{
    return impl::osInfo(impl::Info::instance(), impl::osName());
}

String hwInfo()
{
    return impl::hwInfo(impl::Info::instance());
}

} // namespace qx::hw
