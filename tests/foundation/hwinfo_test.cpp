#include "foundation/hwinfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>

using qx::hw::impl::Info;

namespace {

// A made-up processor: the registers of each leaf and the XCR0 the operating system sets.
struct FakeCpu {
    std::map<std::pair<uint32_t, uint32_t>, Info::Registers> leaves;
    uint64_t xcr0 = 0;
    int xgetbvCalls = 0;
};
FakeCpu s_cpu;

Info::Registers fakeCpuid(uint32_t leaf, uint32_t subleaf)
{
    const auto it = s_cpu.leaves.find({leaf, subleaf});
    return it == s_cpu.leaves.end() ? Info::Registers{} : it->second;
}

uint64_t fakeXgetbv(uint32_t)
{
    ++s_cpu.xgetbvCalls;
    return s_cpu.xcr0;
}

Info::Registers vendorLeaf(uint32_t maxLeaf, const char *vendor)
{
    Info::Registers r;
    r.eax = maxLeaf;
    std::memcpy(&r.ebx, vendor + 0, 4);
    std::memcpy(&r.edx, vendor + 4, 4);
    std::memcpy(&r.ecx, vendor + 8, 4);
    return r;
}

constexpr uint32_t bit(int n)
{
    return 1u << n;
}

// Leaf 1 ECX bits: SSE4.1 19, SSE4.2 20, FMA3 12, RDRAND 30, OSXSAVE 27, AVX 28.
constexpr uint32_t Leaf1Ecx = bit(19) | bit(20) | bit(12) | bit(30) | bit(27) | bit(28);

void setUpCpu(const char *vendor, uint32_t leaf1Ecx, uint32_t leaf7Ebx, uint32_t extEcx,
              uint64_t xcr0, uint32_t maxLeaf = 7)
{
    s_cpu = FakeCpu();
    s_cpu.leaves[{0, 0}] = vendorLeaf(maxLeaf, vendor);
    s_cpu.leaves[{1, 0}] = {0, 0, leaf1Ecx, bit(23) | bit(25) | bit(26)};
    s_cpu.leaves[{7, 0}] = {0, leaf7Ebx, 0, 0};
    s_cpu.leaves[{0x80000000u, 0}] = {0x80000008u, 0, 0, 0};
    s_cpu.leaves[{0x80000001u, 0}] = {0, 0, extEcx, bit(29)};
    s_cpu.xcr0 = xcr0;
}

Info readFake()
{
    return Info(Info::Source{fakeCpuid, fakeXgetbv});
}

std::string str(const qx::String &s)
{
    return s.buf();
}

TEST(HwInfo, ReportsProcessorFeaturesAndOperatingSystemState)
{
    struct Case {
        const char *name;
        const char *vendor;
        uint32_t leaf1Ecx;
        uint32_t leaf7Ebx;
        uint32_t extEcx;
        uint64_t xcr0;
        const char *hw;
        const char *os;
    };
    const Case cases[] = {
        {"intel with avx2", "GenuineIntel", Leaf1Ecx, bit(5), 0, 0x7,
         "x64 Intel [+] SSE4.1 SSE4.2 AVX AVX2 FMA3 RDRAND [-] SSE4a AVX-512",
         "x64 TestOS [+] AVX [-] AVX-512"},
        // AVX offered, but its register state is not enabled by the operating system.
        {"avx state off", "GenuineIntel", Leaf1Ecx, bit(5), 0, 0x3,
         "x64 Intel [+] SSE4.1 SSE4.2 AVX AVX2 FMA3 RDRAND [-] SSE4a AVX-512",
         "x64 TestOS [-] AVX [-] AVX-512"},
        {"amd with everything", "AuthenticAMD", Leaf1Ecx, bit(5) | bit(16), bit(6), 0xe7,
         "x64 AMD [+] SSE4.1 SSE4.2 SSE4a AVX AVX2 AVX-512 FMA3 RDRAND [-] ",
         "x64 TestOS [+] AVX [+] AVX-512"},
        {"unknown vendor", "CentaurHauls", 0, 0, 0, 0,
         "x64 Intel [+]  [-] SSE4.1 SSE4.2 SSE4a AVX AVX2 AVX-512 FMA3 RDRAND",
         "x64 TestOS [-] AVX [-] AVX-512"},
        // XCR0 bits 5 to 7 without bits 1 and 2 enable neither state.
        {"avx-512 state alone", "GenuineIntel", Leaf1Ecx, bit(16), 0, 0xe0,
         "x64 Intel [+] SSE4.1 SSE4.2 AVX AVX-512 FMA3 RDRAND [-] SSE4a AVX2",
         "x64 TestOS [-] AVX [-] AVX-512"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setUpCpu(c.vendor, c.leaf1Ecx, c.leaf7Ebx, c.extEcx, c.xcr0);
        const Info info = readFake();
        EXPECT_EQ(str(qx::hw::impl::hwInfo(info)), c.hw);
        EXPECT_EQ(str(qx::hw::impl::osInfo(info, "TestOS")), c.os);
    }
}

TEST(HwInfo, ReadsOnlyTheLeavesTheProcessorReports)
{
    // Leaf 7 and the extended leaves hold every bit, but the processor reports neither.
    setUpCpu("GenuineIntel", Leaf1Ecx, 0xffffffffu, 0xffffffffu, 0x7, 1);
    s_cpu.leaves[{0x80000000u, 0}] = {0x80000000u, 0, 0, 0};
    const Info info = readFake();
    EXPECT_TRUE(info.sse41);
    EXPECT_TRUE(info.avx);
    EXPECT_FALSE(info.avx2);
    EXPECT_FALSE(info.avx512f);
    EXPECT_FALSE(info.x64);
    EXPECT_FALSE(info.sse4a);
    EXPECT_EQ(str(qx::hw::impl::hwInfo(info)),
              "x86 Intel [+] SSE4.1 SSE4.2 AVX FMA3 RDRAND [-] SSE4a AVX2 AVX-512");
}

// The half-float conversions are told by their own bit of leaf 1, read without the compiler's
// feature test (which not every compiler has for them).
TEST(HwInfo, TellsTheHalfFloatConversions)
{
    setUpCpu("GenuineIntel", Leaf1Ecx | bit(29), 0, 0, 0x7);
    EXPECT_TRUE(readFake().f16c);
    setUpCpu("GenuineIntel", Leaf1Ecx, 0, 0, 0x7);
    EXPECT_FALSE(readFake().f16c);
}

TEST(HwInfo, AsksTheOperatingSystemOnlyWhenXsaveIsEnabled)
{
    setUpCpu("GenuineIntel", Leaf1Ecx & ~bit(27), 0, 0, 0x7);
    const Info info = readFake();
    EXPECT_EQ(s_cpu.xgetbvCalls, 0);
    EXPECT_TRUE(info.avx);
    EXPECT_FALSE(info.osAvx);
    EXPECT_FALSE(info.avxUsable);
}

TEST(HwInfo, DescribesThisMachine)
{
    const std::string os = qx::hw::osInfo().buf();
    const std::string hw = qx::hw::hwInfo().buf();
    EXPECT_EQ(os.rfind(sizeof(void *) == 8 ? "x64 Linux" : "x86 Linux", 0), 0u) << os;
    EXPECT_NE(os.find(" AVX-512"), std::string::npos) << os;
    EXPECT_NE(hw.find(" [+] "), std::string::npos) << hw;
    EXPECT_NE(hw.find(" [-] "), std::string::npos) << hw;
#if defined(__x86_64__)
    EXPECT_EQ(hw.rfind("x64 ", 0), 0u) << hw;
    EXPECT_NE(hw.find("SSE4.1"), std::string::npos) << hw;
#endif
}

} // namespace
