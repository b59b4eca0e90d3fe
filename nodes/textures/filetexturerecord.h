#pragma once

// Private to the file-texture, bump-map and normal-map procedures and their tests: the record
// of a file texture, which the bump and normal maps embed as their first member.

#include "nodes/nodeinfo.h"
#include "renderer/image/imagefilesystem.h"
#include "vantu_sdk/imageio.h"

#include "foundation/path.h"

#include <cstdint>
#include <memory>
#include <tuple>

namespace qx::nodes {

struct FileTexture {
    // The loaded-image state: what the last Prep decided and what it loaded.
    struct Data {
        // Back to "nothing loaded"; keepColorSpace keeps the colour-space request.
        void clear(bool borderConnected, bool keepColorSpace);

        bool loaded = false;
        fs::Path path;
        String colorSpace{"auto"};
        bool autoColorSpace = true;
        String resolvedColorSpace{"auto"};
        String interpolation{"none"};
        int32_t interpolationMode = 0; // 0 none, 1 bilinear, 2 bicubic
        bool invert = false;
        double gamma = 2.2;
        bool needImage = false;
        bool borderConnected = false;
        bool hasAlpha = false;
        String orientation{"useExif"};
        int32_t exifOrientation = 1;
    };

    // Resets the state for a reload or after a failed load and builds the colour processors
    // from an explicit colour-space request (none for "auto").
    void clear(bool borderConnected);

    InputEntry<AttrType::Vec2> uvCoord{"uvCoord"};
    InputEntry<AttrType::Bool> invert{"invert"};
    InputEntry<AttrType::String> colorSpace{"colorSpace"};
    InputEntry<AttrType::String> interpolation{"interpolation"};
    InputEntry<AttrType::String> orientation{"orientation"};
    InputEntry<AttrType::Rgba> borderColor{"borderColor"};
    OutputEntry outColor{"outColor"};
    OutputEntry outVector{"outVector"};
    OutputEntry outAlpha{"outAlpha"};
    OutputEntry outRes{"outRes"};
    OutputEntry outMin{"outMin"};
    OutputEntry outMax{"outMax"};
    OutputEntry outAverage{"outAverage"};
    OutputEntry outColorSpace{"outColorSpace"};
    InputEntry<AttrType::String> dir{"dir"};
    InputEntry<AttrType::String> file{"file"};
    InputEntry<AttrType::String> ext{"ext"};
    OutputEntry outDir{"outDir"};
    OutputEntry outFile{"outFile"};
    OutputEntry outExt{"outExt"};
    OutputEntry outPath{"outPath"};

    auto inputs()
    {
        return std::tie(uvCoord, invert, colorSpace, interpolation, orientation, borderColor, dir,
                        file, ext);
    }

    // Init found the record already in place (always so for the bump and normal maps).
    bool reused = false;
    Data state;
    // The image when the image library read it directly rather than the image-file cache.
    std::unique_ptr<vantu_sdk::imageio::TextureBuffer> buf;
    vantu_sdk::imageio::FileInfo spec;
    vantu::ImageFileSystem::EnumResult readResult = vantu::ImageFileSystem::Ok;
    // The image when the image-file cache supplied it (float RGB or RGBA).
    vantu::ImageSmart image;
    vantu_sdk::imageio::ColorProcessorPtr toLinear;
    vantu_sdk::imageio::ColorProcessorPtr fromLinear;
};

// Binds the record's entries to the node in their mixed order, as fileTextureInit does; the
// caller has put the record in place.
bool bindFileTexture(INode *node, FileTexture &texture, bool reused);

// fileTexturePrep on the record of a file texture, or on the one a bump or normal map embeds.
bool prepFileTexture(INode *node, FileTexture *texture);

// fileTextureEval on the record for the output asked, which may differ from the context's.
bool evalFileTexture(const FileTexture &texture, const IOutput *asked, EvalCtx *ctx, void *result);

} // namespace qx::nodes
