#include "renderer/image/imagefilespec.h"

#include <algorithm>
#include <utility>

namespace qx::vantu {

namespace {

const std::shared_ptr<const ImageFileSpec::Record> &emptyRecord()
{
    static const std::shared_ptr<const ImageFileSpec::Record> s_empty =
        std::make_shared<const ImageFileSpec::Record>();
    return s_empty;
}

} // namespace

ImageFileSpec::ImageFileSpec() : m_record(emptyRecord())
{
}

ImageFileSpec::ImageFileSpec(std::shared_ptr<const Record> record)
    : m_record(record ? std::move(record) : emptyRecord())
{
}

uint32_t ImageFileSpec::width() const
{
    return uint32_t(std::max(m_record->info.width, 0));
}

uint32_t ImageFileSpec::height() const
{
    return uint32_t(std::max(m_record->info.height, 0));
}

uint32_t ImageFileSpec::channelCount() const
{
    return uint32_t(std::max(m_record->info.channels, 0));
}

} // namespace qx::vantu
