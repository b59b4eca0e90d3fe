#pragma once

#include "foundation/refcounted.h"
#include "foundation/string.h"

#include <cstdint>
#include <utility>

namespace qx::vantu_sdk {

namespace impl {

// The progress record of a pass; the solvers fill the numbers.
class Progress : public RefCounted {
public:
    Progress(String text, double progress) : text(std::move(text)), progress(progress) {}

    String text;
    double progress = 0.0;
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
    Progress(String text, double progress) : RefersTo(new impl::Progress(std::move(text), progress))
    {
    }

    // The record; null for an empty handle.
    impl::Progress *record() const { return static_cast<impl::Progress *>(m_ptr); }
};

} // namespace qx::vantu_sdk
