#include "renderer/core/thread.h"

#include "foundation/devlog.h"
#include "vantu_sdk/evalctx.h"

#include <cfenv>
#include <mutex>
#include <system_error>

#include <pthread.h>
#include <sys/resource.h>

namespace qx::vantu {

namespace {

// Render threads evaluate the scene's chains of connected nodes one call deeper per node: they
// ask for a stack well above the usual 8 MiB (only the pages touched are ever backed) and let
// the evaluation take most of it. Under a limit of the address space, which every thread's
// whole stack counts against, and where such a stack cannot be had, a thread starts with the
// usual stack and the usual evaluation limit.
constexpr size_t RenderThreadStack = size_t(64) << 20;
constexpr size_t RenderEvaluationStack = size_t(56) << 20;

bool addressSpaceUnlimited()
{
    rlimit limit{};
    return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
}

// The body of a thread with the large stack: the evaluation limit it allows, then the work.
std::function<void()> withLargeEvaluationStack(std::function<void()> body)
{
    return [body = std::move(body)] {
        vantu_sdk::setEvaluationStack(RenderEvaluationStack);
        body();
    };
}

// std::thread takes the process's default attributes: they are raised for this one thread
// and put back at once (under a lock, as launchers run on several threads).
std::thread startWithLargeStack(const std::function<void()> &body)
{
    static std::mutex s_defaults;
    const std::lock_guard<std::mutex> lock(s_defaults);
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0)
        return std::thread();
    std::thread thread;
    size_t usual = 0;
    if (pthread_attr_getstacksize(&attributes, &usual) == 0 && usual < RenderThreadStack &&
        pthread_attr_setstacksize(&attributes, RenderThreadStack) == 0 &&
        pthread_setattr_default_np(&attributes) == 0) {
        try {
            thread = std::thread(withLargeEvaluationStack(body));
        } catch (const std::system_error &) {
            // Started below with the usual stack.
        }
        pthread_attr_setstacksize(&attributes, usual);
        pthread_setattr_default_np(&attributes);
    }
    pthread_attr_destroy(&attributes);
    return thread;
}

} // namespace

ThreadLauncher defaultThreadLauncher()
{
    return [](std::function<void()> body) {
        std::thread thread = addressSpaceUnlimited() ? startWithLargeStack(body) : std::thread();
        return thread.joinable() ? std::move(thread) : std::thread(std::move(body));
    };
}

void spinPause(uint32_t &spins)
{
    if (++spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        return;
    }
    std::this_thread::yield();
}

Thread::~Thread()
{
    if (thread.joinable())
        thread.join();
}

void Thread::clearFpuState()
{
    std::feclearexcept(FE_ALL_EXCEPT);
    fpFlags = 0;
}

bool Thread::checkFpuState()
{
    const int raised = std::fetestexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
    int32_t errors = fpErrors.load(std::memory_order_relaxed);
    if (raised & FE_OVERFLOW) {
        fpFlags |= FpOverflow;
        ++errors;
    }
    if (raised & FE_DIVBYZERO) {
        fpFlags |= FpDivByZero;
        ++errors;
    }
    if (raised & FE_INVALID)
        fpFlags |= FpInvalid;
    std::feclearexcept(FE_ALL_EXCEPT);
    if (errors != fpErrors.load(std::memory_order_relaxed))
        logDevInfo("FP errors increased to %d on thread %d", errors, index);
    fpErrors.store(errors, std::memory_order_relaxed);
    return errors <= kMaxFpErrors;
}

String Thread::fpuStatus() const
{
    static const struct {
        uint32_t flag;
        const char *text;
    } s_names[] = {{FpInexact, "[FE_INEXACT]"},
                   {FpUnderflow, "[FE_UNDERFLOW]"},
                   {FpOverflow, "[FE_OVERFLOW]"},
                   {FpDivByZero, "[FE_DIVBYZERO]"},
                   {FpInvalid, "[FE_INVALID]"}};
    String flags;
    for (const auto &name : s_names)
        if (fpFlags & name.flag)
            flags << name.text;
    if (flags.length() == 0)
        return String();
    return String::format("thread %llu reports floating point error(s): %s",
                          static_cast<unsigned long long>(index), flags.buf());
}

void ThreadImage::seedJob(uint32_t firstPass, uint32_t passes)
{
    setJob(homeOriginX, homeOriginY, homeWidth, homeHeight, firstPass, passes);
}

void ThreadImage::setJob(int32_t x, int32_t y, uint32_t width, uint32_t height, uint32_t firstPass,
                         uint32_t passes)
{
    passStart = firstPass;
    numPasses = passes;
    rectStart.x = x;
    rectStart.y = y;
    rectEnd.x = x + int32_t(width);
    rectEnd.y = y + int32_t(height);
    rectSize.x = width;
    rectSize.y = height;
    cursor.x = x;
    cursor.y = y;
}

bool ThreadImage::advance()
{
    const int32_t x = cursor.x + 1;
    if (x < rectEnd.x) {
        cursor.x = x;
        return true;
    }
    cursor.x = rectStart.x;
    const int32_t y = cursor.y + 1;
    if (y < rectEnd.y) {
        cursor.y = y;
        return true;
    }
    cursor.y = rectStart.y;
    passStart = passStart + 1;
    const uint32_t passes = numPasses;
    numPasses = passes > 0 ? passes - 1 : 0;
    return passes > 1;
}

uint64_t ThreadImage::remainingUnits() const
{
    const uint32_t passes = numPasses;
    if (passes == 0)
        return 0;
    const uint64_t rows = uint64_t(uint32_t(rectEnd.y - cursor.y));
    const uint64_t width = rectSize.x;
    const uint64_t height = rectSize.y;
    return (rows + uint64_t(passes - 1) * height) * width +
           uint64_t(uint32_t(rectEnd.x - cursor.x));
}

bool ThreadImage::worthSplitting() const
{
    const uint32_t passes = numPasses;
    if (passes == 0)
        return false;
    if (passes == 1) {
        const uint32_t width = rectSize.x;
        const int32_t rows = rectEnd.y - cursor.y;
        if (width < 4)
            return false;
        if (rows <= int32_t(width) && rows < 2 && cursor.x >= (rectStart.x + rectEnd.x) / 2)
            return false;
    }
    return remainingUnits() >= 8;
}

bool ThreadImage::splitJobWithThread(ThreadImage &other)
{
    const uint32_t passes = numPasses;
    if (passes == 0)
        return false;
    if (passes > 1) {
        const uint32_t kept = passes - passes / 2;
        other.passStart = passStart + kept;
        other.numPasses = passes / 2;
        other.rectStart = rectStart;
        other.rectEnd = rectEnd;
        other.rectSize = rectSize;
        other.cursor = rectStart;
        numPasses = kept;
        onSplitJobWithThread(other);
        return true;
    }
    const uint32_t width = rectSize.x;
    const int32_t rows = rectEnd.y - cursor.y;
    const int32_t midColumn = (rectStart.x + rectEnd.x) / 2;
    if (width < 4)
        return false;
    if (int32_t(width) < rows) {
        // By rows: the lower half of the rows left.
        const int32_t midRow = cursor.y + rows / 2;
        other.rectStart.x = rectStart.x;
        other.rectStart.y = midRow;
        other.rectEnd = rectEnd;
        other.rectSize.x = uint32_t(rectEnd.x - rectStart.x);
        other.rectSize.y = uint32_t(rectEnd.y - midRow);
        other.cursor.x = rectStart.x;
        other.cursor.y = midRow;
        rectSize.y = rectSize.y - uint32_t(rectEnd.y - midRow);
        rectEnd.y = midRow;
    } else if (cursor.x < midColumn) {
        // By columns: the right half, from the current row down.
        other.rectStart.x = midColumn;
        other.rectStart.y = rectStart.y;
        other.rectEnd = rectEnd;
        other.rectSize.x = uint32_t(rectEnd.x - midColumn);
        other.rectSize.y = uint32_t(rectEnd.y - rectStart.y);
        other.cursor.x = midColumn;
        other.cursor.y = cursor.y;
        rectSize.x = width - uint32_t(rectEnd.x - midColumn);
        rectEnd.x = midColumn;
    } else {
        if (rows < 2)
            return false;
        // The left half below the current row; this worker finishes its row and keeps the
        // right half.
        other.rectStart = rectStart;
        other.rectEnd.x = midColumn;
        other.rectEnd.y = rectEnd.y;
        other.rectSize.x = uint32_t(midColumn - rectStart.x);
        other.rectSize.y = uint32_t(rectEnd.y - rectStart.y);
        other.cursor.x = rectStart.x;
        other.cursor.y = cursor.y + 1;
        rectSize.x = width - uint32_t(midColumn - rectStart.x);
        rectStart.x = midColumn;
    }
    other.passStart = passStart;
    other.numPasses = 1;
    onSplitJobWithThread(other);
    return true;
}

} // namespace qx::vantu
