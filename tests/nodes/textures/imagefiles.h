#pragma once

#include "nodes/textures/texturetestsupport.h"
#include "support/scratchdir.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qx::nodes::test {

// An image file written with OpenImageIO: width x height pixels of channels floats each,
// row after row from the top, stored as format, with extra metadata.
struct ImageFile {
    int width = 1;
    int height = 1;
    int channels = 3;
    std::vector<float> pixels;
    OIIO::TypeDesc format = OIIO::TypeDesc::FLOAT;
    std::vector<std::pair<std::string, int>> intAttributes;
    std::vector<std::pair<std::string, std::string>> stringAttributes;
};

inline bool writeImage(const std::string &path, const ImageFile &image)
{
    std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path);
    if (!out)
        return false;
    OIIO::ImageSpec spec(image.width, image.height, image.channels, image.format);
    for (const auto &[name, value] : image.intAttributes)
        spec.attribute(name, value);
    for (const auto &[name, value] : image.stringAttributes)
        spec.attribute(name, value);
    const bool ok = out->open(path, spec) &&
                    out->write_image(OIIO::TypeDesc::FLOAT, image.pixels.data()) && out->close();
    EXPECT_TRUE(ok) << path << ": " << out->geterror();
    return ok;
}

// A uniform image of one colour.
inline ImageFile solidImage(std::vector<float> color, int width = 2, int height = 2)
{
    ImageFile image;
    image.width = width;
    image.height = height;
    image.channels = int(color.size());
    for (int i = 0; i < width * height; ++i)
        image.pixels.insert(image.pixels.end(), color.begin(), color.end());
    return image;
}

// A scene and a folder for the image files its textures read.
class ImageFileTest : public ::testing::Test {
protected:
    // A node of the type naming the file (written first when image is given).
    INode *texture(const char *type, const std::string &file, const ImageFile *image = nullptr,
                   const char *name = "")
    {
        if (image) {
            EXPECT_TRUE(writeImage(m_dir.path(file), *image));
        }
        INode *node = m_scene.create(type, name);
        EXPECT_TRUE(node->setPath(String(m_dir.path(file).c_str())));
        return node;
    }

    qx::test::ScratchDir m_dir;
    NodeScene m_scene;
};

} // namespace qx::nodes::test
