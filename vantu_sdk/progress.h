#pragma once

#include "foundation/refcounted.h"
#include "foundation/string.h"

#include <cstdint>
#include <utility>

namespace qx::vantu_sdk {

namespace impl {

// The progress record of a pass; the solvers fill the numbers. kind tells a client which of
// them to show: Plain (a stage and its fraction), Solver (a render's level, times and speed) or
// Pass (an auxiliary pass's elapsed time and fraction).
class Progress : public RefCounted {
public:
    enum Kind : int32_t { Plain = 0, Solver = 1, Pass = 2 };

    Progress(String text, double value) : text(std::move(text)), value(value) {}

    int32_t kind = Plain;
    String text;
    // The fraction done, 0 to 1.
    double value = 0.0;
    uint64_t level = 0;
    uint64_t elapsed = 0;
    uint64_t next = 0;
    uint64_t remaining = 0;
    uint64_t bench = 0;
};

} // namespace impl

// Counted handle of a progress record (what is being done and how far); copies share it.
class Progress : public RefersTo<IRefCounted> {
public:
    Progress() = default;
    // A record of the plain kind, its other numbers 0.
    Progress(String text, double value) : RefersTo(new impl::Progress(std::move(text), value)) {}

    // The record; null for an empty handle.
    impl::Progress *record() const { return static_cast<impl::Progress *>(m_ptr); }
};

} // namespace qx::vantu_sdk
