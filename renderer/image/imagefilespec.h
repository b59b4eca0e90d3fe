#pragma once

#include "vantu_sdk/imageio.h"

#include <cstdint>
#include <memory>

namespace qx::vantu {

// The description of an image file as its decoder read it (size, channels, metadata). Copies
// share one immutable record.
class ImageFileSpec {
public:
    // An empty description: 0 x 0 pixels, no channels.
    ImageFileSpec();

    uint32_t width() const;
    uint32_t height() const;
    uint32_t channelCount() const;

    struct Record {
        vantu_sdk::imageio::FileInfo info;
    };
    const Record &record() const { return *m_record; }
    const vantu_sdk::imageio::FileInfo &info() const { return m_record->info; }
    explicit ImageFileSpec(std::shared_ptr<const Record> record);

private:
    std::shared_ptr<const Record> m_record;
};

} // namespace qx::vantu
