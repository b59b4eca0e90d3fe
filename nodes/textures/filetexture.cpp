#include "nodes/textures/filetexture.h"

#include "nodes/textures/filetexturerecord.h"
#include "nodes/textures/textureframe.h"
#include "nodes/utility/colorlists.h"
#include "vantu_sdk/colorconfig.h"
#include "vantu_sdk/interfaces/iscene.h"

#include "foundation/floatenv.h"
#include "foundation/logging.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace qx::nodes {

namespace {

// The names of the forced orientations; a name's index plus 2 is its EXIF code.
StringVector listOf(std::initializer_list<const char *> names)
{
    StringVector list;
    for (const char *name : names)
        list.push_back(String(name));
    return list;
}

// Built once, under the guarded initialisation of function statics.
const StringVector &orientations()
{
    static const StringVector s_orientations =
        listOf({"flipHorizontal", "rotate180", "flipVertical", "transpose", "rotateRight",
                "transverse", "rotateLeft"});
    return s_orientations;
}

// Extensions of files taken as sRGB when nothing else names their colour space.
const StringVector &srgbTypes()
{
    static const StringVector s_srgbTypes = listOf({"png", "jpg", "tga", "bmp"});
    return s_srgbTypes;
}

bool isAuto(const String &colorSpace)
{
    return colorSpace.compareNoCase(String("auto")) == 0;
}

// Processors between colorSpace and "linear"; both null for "linear", "auto", an empty name
// or a colour space the configuration does not know.
void buildProcessors(FileTexture &texture, const String &colorSpace)
{
    texture.toLinear.reset();
    texture.fromLinear.reset();
    if (colorSpace.isEmpty() || isAuto(colorSpace) ||
        colorSpace.compareNoCase(String("linear")) == 0)
        return;
    texture.toLinear = vantu_sdk::colorProcessor(colorSpace, String("linear"));
    texture.fromLinear = vantu_sdk::colorProcessor(String("linear"), colorSpace);
}

bool anyImageOutputConnected(const FileTexture &texture)
{
    for (const OutputEntry *entry :
         {&texture.outVector, &texture.outColor, &texture.outAlpha, &texture.outRes,
          &texture.outMin, &texture.outMax, &texture.outAverage}) {
        if (entry->output && entry->output->connected())
            return true;
    }
    return false;
}

// The EXIF code the orientation input asks for: a forced one, the file's own, or 1.
int32_t orientationCode(const String &orientation, const vantu_sdk::imageio::FileInfo &spec)
{
    const String name = orientation.trim(true, true);
    const int64_t index = orientations().find(name, Comparison::NoCase);
    int32_t code = 1;
    if (index >= 0) {
        code = int32_t(index) + 2;
    } else if (name.compareNoCase(String("useExif")) == 0) {
        code = spec.orientation;
        if (code <= 0)
            code = 1;
    }
    if (code < 1 || code > 8) {
        logError("Invalid EXIF Orientation: %d", code);
        code = 1;
    }
    return code;
}

// The colour space of a loaded image: the request, else one named in the file's name, else
// the file's metadata, else a guess from the extension.
String resolveColorSpace(const FileTexture &texture, const INode *node)
{
    const FileTexture::Data &state = texture.state;
    String colorSpace = state.colorSpace;
    if (state.autoColorSpace)
        colorSpace = vantu_sdk::ColorConfig::parseColorSpace(state.path.file(false));
    if (colorSpace.isEmpty()) {
        const std::string &metadata = texture.spec.colorSpace;
        if (!metadata.empty())
            colorSpace = vantu_sdk::ColorConfig::findColorSpace(String(metadata.c_str()));
    }
    if (!colorSpace.isEmpty() && vantu_sdk::ColorConfig::findColorSpace(colorSpace).isEmpty()) {
        logWarning("%s uses non-existent color space '%s'.", node->name().buf(), colorSpace.buf());
        colorSpace = String("");
    }
    if (colorSpace.isEmpty()) {
        const String extension = state.path.ext(false).toLower();
        colorSpace = String(srgbTypes().contains(extension) ? "sRGB" : "linear");
    }
    return colorSpace;
}

void applyImageSettings(FileTexture &texture, const INode *node)
{
    FileTexture::Data &state = texture.state;
    state.hasAlpha = texture.spec.channels > 3 || texture.spec.alphaChannel >= 0;
    state.exifOrientation = orientationCode(state.orientation, texture.spec);
    state.interpolationMode = state.interpolation.compareNoCase(String("bilinear")) == 0  ? 1
                              : state.interpolation.compareNoCase(String("bicubic")) == 0 ? 2
                                                                                          : 0;
    state.gamma = texture.spec.gamma;
    state.resolvedColorSpace = resolveColorSpace(texture, node);
    buildProcessors(texture, state.resolvedColorSpace);
}

bool sameLoadInputs(const FileTexture::Data &a, const FileTexture::Data &b)
{
    return a.needImage == b.needImage && a.colorSpace == b.colorSpace &&
           a.autoColorSpace == b.autoColorSpace && a.invert == b.invert &&
           a.interpolation == b.interpolation && a.orientation == b.orientation &&
           a.path.canonicalText() == b.path.canonicalText() && a.path.isFile() == b.path.isFile() &&
           a.path.modifiedTime() == b.path.modifiedTime() &&
           a.interpolationMode == b.interpolationMode && a.exifOrientation == b.exifOrientation;
}

// Reads the file through the image-file cache when it holds RGB or RGBA, else through the
// image library's shared cache. True when an image is loaded.
bool loadImage(FileTexture &texture)
{
    const String &fullPath = texture.state.path.canonicalText();
    vantu::ImageFileSpec fileSpec;
    if (vantu::GlobalImageFileSystem().read(texture.image, fileSpec, texture.readResult,
                                            fullPath)) {
        texture.spec = fileSpec.info();
        texture.buf.reset();
        return true;
    }
    // Only images of other channel counts are the library's: a file the cache could not open
    // or decode, or had no memory for, would fail again there, lazily, on a worker thread.
    if (texture.readResult != vantu::ImageFileSystem::Unsupported)
        return false;
    vantu_sdk::imageio::Library *library = vantu_sdk::imageio::library();
    if (!library)
        return false;
    texture.buf = library->openTexture(fullPath.buf());
    // The library's cache would allocate what the header declares on a worker thread, in
    // the middle of a render, and leave the other workers waiting for the tile for ever.
    const vantu_sdk::imageio::FileInfo &declared = texture.buf->info();
    if (!vantu::ImageFileSystem::withinLimit(declared.width, declared.height, declared.depth)) {
        logError("%s",
                 vantu::ImageFileSystem::tooLargeMessage(fullPath, declared.width, declared.height)
                     .buf());
        texture.buf.reset();
        return false;
    }
    std::string error;
    if (texture.buf->read(error)) {
        texture.spec = texture.buf->info();
        return true;
    }
    texture.buf.reset();
    if (!error.empty())
        logError("OIIO file read failed for %s: %s", fullPath.buf(), error.c_str());
    return false;
}

void prepareImage(FileTexture &texture, INode *node)
{
    FileTexture::Data &state = texture.state;
    const FileTexture::Data previous = state;
    const bool borderConnected = texture.borderColor.input->connected();
    state.colorSpace = texture.colorSpace.value;
    state.autoColorSpace = isAuto(state.colorSpace);
    state.needImage = texture.reused || anyImageOutputConnected(texture);

    const auto isTx = [](const fs::Path &path) {
        return path.ext(true).compareNoCase(String(".tx")) == 0;
    };
    const fs::Path named(node->asPath(), true);
    fs::Path chosen = named;
    if (!isTx(named) && !named.isFile()) {
        // The scene answers an empty text when its folders hold no such file either; the
        // node's own text is kept then, so that a failure can name what was looked for.
        vantu_sdk::interfaces::IScene *scene = node->scene();
        const String found = scene ? scene->resolveInputPath(node, false) : String("");
        if (!found.isEmpty())
            chosen = fs::Path(found, true);
    }
    // The search answers canonical paths, so it can land on a .tx file (through a link) that
    // the node's own text does not name; it is refused all the same.
    if (isTx(chosen)) {
        logError("OpenImageIO is crashing with .tx files, so I have disabled their use for "
                 "now.");
        state.path = fs::Path();
    } else {
        state.path = chosen;
    }
    state.interpolation = texture.interpolation.value;
    state.orientation = texture.orientation.value;
    state.invert = texture.invert.value;

    if (sameLoadInputs(state, previous))
        return;

    const fs::Path path = state.path;
    const bool needImage = state.needImage;
    if (path.isFile()) {
        // Decoders and colour management may raise floating-point flags or divide by zero;
        // the caller's environment is restored on every way out.
        FloatEnvironmentHold floatEnvironment;
        state.loaded = loadImage(texture);
        if (state.loaded) {
            applyImageSettings(texture, node);
            return;
        }
    }
    texture.clear(borderConnected);
    if (!needImage)
        return;
    if (path.isFile())
        logError("Texture for %s failed to load: %s", node->name().buf(),
                 path.canonicalText().buf());
    else if (!path.input().isEmpty())
        logError("Path for %s not found: %s", node->name().buf(), path.input().buf());
}

// An EXIF orientation as the image coordinates see it: s across a row and t down the rows
// from (u, v), swapped and then mirrored.
struct Orientation {
    bool swap;
    bool flipS;
    bool flipT;
};

// By EXIF code; 0 stands for any code outside 1 to 8, which is the identity.
const Orientation s_exifOrientations[9] = {
    {false, false, false}, {false, false, false}, {false, true, false},
    {false, true, true},   {false, false, true},  {true, false, false},
    {true, false, true},   {true, true, true},    {true, true, false},
};

void orient(int32_t code, float u, float v, float &s, float &t)
{
    const Orientation &o = s_exifOrientations[code >= 1 && code <= 8 ? code : 0];
    s = o.swap ? v : u;
    t = o.swap ? u : v;
    if (o.flipS)
        s = 1.0f - s;
    if (o.flipT)
        t = 1.0f - t;
}

// Truncation toward zero of a pixel coordinate, kept inside 0 .. size - 1: a mirrored
// orientation maps a coordinate of 0 onto 1, one pixel beyond the last, which reads the last.
int64_t clampedIndex(float x, int64_t size)
{
    const int64_t index = int64_t(x);
    return std::clamp<int64_t>(index, 0, size - 1);
}

// An index taken modulo size into 0 .. size - 1.
int64_t wrappedIndex(int64_t index, int64_t size)
{
    const int64_t r = index % size;
    return r < 0 ? r + size : r;
}

struct Sample {
    float c[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};

void addWeighted(Sample &sum, const float *pixel, int channels, float weight)
{
    for (int i = 0; i < channels; ++i)
        sum.c[i] += pixel[i] * weight;
    if (channels == 3)
        sum.c[3] += weight;
}

// The two taps and weights of the half-integer-centred linear filter along one axis.
void linearTaps(float f, int64_t index, int64_t &first, float &w0, float &w1)
{
    if (f < 0.5f) {
        first = index - 1;
        w0 = 0.5f - f;
        w1 = f + 0.5f;
    } else {
        first = index;
        w0 = 1.5f - f;
        w1 = f - 0.5f;
    }
}

// Uniform cubic B-spline weights of the four taps around a fraction f.
void bsplineWeights(float f, float w[4])
{
    const float g = 1.0f - f;
    w[0] = g * g * g / 6.0f;
    w[1] = f * f * f / 2.0f - f * f + 2.0f / 3.0f;
    w[2] = g * g * g / 2.0f - g * g + 2.0f / 3.0f;
    w[3] = f * f * f / 6.0f;
}

Sample sampleCached(const vantu::Image &image, int32_t mode, float s, float t)
{
    const int64_t width = image.size.x;
    const int64_t height = image.size.y;
    const int channels = image.type == vantu::Image::TypeRgbaFloat ? 4 : 3;
    const float *pixels = reinterpret_cast<const float *>(image.data);
    auto pixel = [&](int64_t x, int64_t y) { return pixels + (y * width + x) * channels; };
    Sample sample;
    if (mode == 1) {
        const float x = s * float(width);
        const float y = t * float(height);
        const int64_t i = int64_t(x);
        const int64_t j = int64_t(y);
        int64_t column = 0, row = 0;
        float wx[2], wy[2];
        linearTaps(x - float(i), i, column, wx[0], wx[1]);
        linearTaps(y - float(j), j, row, wy[0], wy[1]);
        sample = Sample{{0.0f, 0.0f, 0.0f, 0.0f}};
        for (int b = 0; b < 2; ++b) {
            // Rows repeat the edge, columns wrap around.
            const int64_t y0 = std::clamp<int64_t>(row + b, 0, height - 1);
            for (int a = 0; a < 2; ++a) {
                const int64_t x0 = wrappedIndex(column + a, width);
                addWeighted(sample, pixel(x0, y0), channels, wx[a] * wy[b]);
            }
        }
        return sample;
    }
    if (mode == 2) {
        const float x = s * float(width) - 0.5f;
        const float y = t * float(height) - 0.5f;
        const int64_t i = int64_t(x);
        const int64_t j = int64_t(y);
        float wx[4], wy[4];
        bsplineWeights(x - float(i), wx);
        bsplineWeights(y - float(j), wy);
        sample = Sample{{0.0f, 0.0f, 0.0f, 0.0f}};
        for (int b = 0; b < 4; ++b) {
            const int64_t y0 = wrappedIndex(j - 1 + b, height);
            for (int a = 0; a < 4; ++a) {
                const int64_t x0 = wrappedIndex(i - 1 + a, width);
                addWeighted(sample, pixel(x0, y0), channels, wx[a] * wy[b]);
            }
        }
        return sample;
    }
    const float *p =
        pixel(clampedIndex(s * float(width), width), clampedIndex(t * float(height), height));
    for (int i = 0; i < channels; ++i)
        sample.c[i] = p[i];
    return sample;
}

// Room for the interpolating calls, which write every channel of the image.
constexpr int MaxInterpolatedChannels = 64;

Sample sampleBuffer(const vantu_sdk::imageio::TextureBuffer &buf,
                    const vantu_sdk::imageio::FileInfo &spec, int32_t mode, float s, float t)
{
    Sample sample;
    const int channels = buf.channels();
    {
        FloatEnvironmentHold floatEnvironment;
        const float x = s * float(spec.width);
        const float y = t * float(spec.height);
        if (mode == 0 || channels > MaxInterpolatedChannels) {
            buf.pixelBlack(int(std::floor(x)), int(std::floor(y)), sample.c);
        } else {
            float all[MaxInterpolatedChannels];
            buf.interpolate(x, y, mode != 1, all);
            for (int i = 0; i < std::min(channels, 4); ++i)
                sample.c[i] = all[i];
        }
    }
    if (channels <= 2) {
        sample.c[1] = sample.c[0];
        sample.c[2] = sample.c[0];
        sample.c[3] = 1.0f;
    }
    return sample;
}

void toLinear(const FileTexture &texture, bool convert, float rgb[3])
{
    if (convert)
        texture.toLinear->apply(rgb, 1);
}

bool writeColorAnswer(const FileTexture &texture, const IOutput *asked, const Rgbad &color,
                      double alpha, void *result)
{
    if (asked == texture.outAlpha.output) {
        *static_cast<double *>(result) = alpha;
        return true;
    }
    return writeColorOutputs(asked, texture.outColor, texture.outMin, texture.outMax,
                             texture.outAverage, color, (color.r + color.g + color.b) * OneThird,
                             result);
}

bool evalBorder(const FileTexture &texture, const IOutput *asked, const Rgbad &border, bool convert,
                void *result)
{
    if (asked == texture.outVector.output) {
        *static_cast<vantu_sdk::Vec3d *>(result) = vantu_sdk::Vec3d{border.r, border.g, border.b};
        return true;
    }
    const FileTexture::Data &state = texture.state;
    const double alpha = state.borderConnected || !state.hasAlpha ? border.a : 0.0;
    float rgb[3] = {float(border.r), float(border.g), float(border.b)};
    Rgbad color = border;
    if (convert) {
        toLinear(texture, convert, rgb);
        color = Rgbad{rgb[0], rgb[1], rgb[2], border.a};
    }
    color.a = alpha;
    return writeColorAnswer(texture, asked, color, alpha, result);
}

bool evalPathOutput(const FileTexture &texture, const IOutput *asked, EvalCtx *ctx, void *result)
{
    String &out = *static_cast<String *>(result);
    if (asked == texture.outDir.output) {
        out = texture.dir.current(ctx);
    } else if (asked == texture.outFile.output) {
        out = texture.file.current(ctx);
    } else if (asked == texture.outExt.output) {
        out = texture.ext.current(ctx);
    } else if (asked == texture.outPath.output) {
        out = fs::Path::join(texture.dir.current(ctx),
                             texture.file.current(ctx) + texture.ext.current(ctx));
    } else {
        return false;
    }
    return true;
}

} // namespace

void FileTexture::Data::clear(bool borderConnectedNow, bool keepColorSpace)
{
    loaded = false;
    path = fs::Path();
    resolvedColorSpace = String("auto");
    interpolation = String("none");
    interpolationMode = 0;
    invert = false;
    gamma = 2.2;
    needImage = false;
    borderConnected = borderConnectedNow;
    hasAlpha = false;
    orientation = String("useExif");
    exifOrientation = 1;
    if (!keepColorSpace) {
        colorSpace = String("auto");
        autoColorSpace = true;
    }
}

void FileTexture::clear(bool borderConnected)
{
    state.clear(borderConnected, true);
    buf.reset();
    buildProcessors(*this, state.colorSpace);
}

bool bindFileTexture(INode *node, FileTexture &texture, bool reused)
{
    texture.reused = reused;
    using detail::bindInput;
    using detail::bindOutput;
    const bool bound = bindInput(node, texture.uvCoord) && bindInput(node, texture.invert) &&
                       bindInput(node, texture.colorSpace) &&
                       bindInput(node, texture.interpolation) &&
                       bindInput(node, texture.orientation) &&
                       bindInput(node, texture.borderColor) && bindOutput(node, texture.outColor) &&
                       bindOutput(node, texture.outVector) && bindOutput(node, texture.outAlpha) &&
                       bindOutput(node, texture.outRes) && bindOutput(node, texture.outMin) &&
                       bindOutput(node, texture.outMax) && bindOutput(node, texture.outAverage) &&
                       bindOutput(node, texture.outColorSpace) && bindInput(node, texture.dir) &&
                       bindInput(node, texture.file) && bindInput(node, texture.ext) &&
                       bindOutput(node, texture.outDir) && bindOutput(node, texture.outFile) &&
                       bindOutput(node, texture.outExt) && bindOutput(node, texture.outPath);
    if (!bound)
        return false;
    texture.state.clear(false, false);
    return true;
}

bool prepFileTexture(INode *node, FileTexture *texture)
{
    if (!prepNodeInfo<FileTexture>(node, texture))
        return false;
    prepareImage(*texture, node);
    return true;
}

bool evalFileTexture(const FileTexture &texture, const IOutput *asked, EvalCtx *ctx, void *result)
{
    if (!result)
        return false;
    const FileTexture::Data &state = texture.state;
    if (asked == texture.outColorSpace.output) {
        *static_cast<String *>(result) = state.resolvedColorSpace;
        return true;
    }
    if (asked == texture.outRes.output) {
        *static_cast<Vec2d *>(result) =
            Vec2d{double(float(texture.spec.width)), double(float(texture.spec.height))};
        return true;
    }
    const Vec2d uv = texture.uvCoord.current(ctx);
    const Rgbad border = texture.borderColor.current(ctx);
    const bool convert =
        texture.toLinear && !ctx->isForNormal() && (!ctx->isForScalar() || !state.autoColorSpace);

    const float u = float(uv.x);
    const float v = float(uv.y);
    const vantu::Image *cached = texture.image.get();
    const bool inside = cached ? (u >= 0.0f && u < 1.0f && v >= 0.0f && v < 1.0f)
                               : (u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f);
    if (!state.loaded || !inside || (!cached && !texture.buf))
        return evalBorder(texture, asked, border, convert, result);

    float s = 0.0f, t = 0.0f;
    orient(state.exifOrientation, u, v, s, t);
    const Sample sample =
        cached ? sampleCached(*cached, state.interpolationMode, s, t)
               : sampleBuffer(*texture.buf, texture.spec, state.interpolationMode, s, t);
    float rgb[3] = {sample.c[0], sample.c[1], sample.c[2]};
    const float a = sample.c[3];
    if (asked == texture.outVector.output) {
        for (float &c : rgb)
            c = state.invert ? 1.0f - c : c;
        *static_cast<vantu_sdk::Vec3d *>(result) =
            vantu_sdk::Vec3d{double(rgb[0]), double(rgb[1]), double(rgb[2])};
        return true;
    }
    if (asked == texture.outDir.output || asked == texture.outFile.output ||
        asked == texture.outExt.output || asked == texture.outPath.output)
        return evalPathOutput(texture, asked, ctx, result);

    toLinear(texture, convert, rgb);
    if (state.invert)
        for (float &c : rgb)
            c = 1.0f - c;
    if (asked == texture.outColor.output) {
        double c[3] = {rgb[0], rgb[1], rgb[2]};
        if (std::fabs(1.0 - double(a)) >= NegligibleAmount) {
            float back[3] = {float(border.r), float(border.g), float(border.b)};
            toLinear(texture, convert, back);
            for (int i = 0; i < 3; ++i)
                c[i] = c[i] * double(a) + double(back[i]) * (1.0 - double(a));
        }
        *static_cast<Rgbad *>(result) =
            Rgbad{std::clamp(c[0], 0.0, 1.0), std::clamp(c[1], 0.0, 1.0),
                  std::clamp(c[2], 0.0, 1.0), std::clamp(double(a), 0.0, 1.0)};
        return true;
    }
    const Rgbad color{rgb[0], rgb[1], rgb[2], a};
    const double mean = (double(rgb[0]) + double(rgb[1]) + double(rgb[2])) * OneThird;
    return writeColorAnswer(texture, asked, color, state.hasAlpha ? double(a) : mean, result);
}

} // namespace qx::nodes

using namespace qx::nodes;

extern "C" bool fileTextureInit(INode *node, void **data)
{
    const bool reused = data && *data;
    FileTexture *texture = recordForInit<FileTexture>(node, data);
    return texture && bindFileTexture(node, *texture, reused);
}

extern "C" bool fileTexturePrep(INode *node, void *data)
{
    return prepFileTexture(node, static_cast<FileTexture *>(data));
}

extern "C" bool fileTextureEval(EvalCtx *ctx, void *result)
{
    const FileTexture *texture = textureRecord<FileTexture>(ctx);
    if (!texture)
        return false;
    return evalFileTexture(*texture, ctx->output(), ctx, result);
}

extern "C" bool fileTextureFree(INode *, void **data)
{
    return freeNodeInfo<FileTexture>(data);
}

extern "C" void fileTexture_colorSpace_enumValues(qx::StringVector *values)
{
    if (!values)
        return;
    values->push_back(qx::String("Auto"));
    ocioDisplay_colorSpace_enumValues(values);
}
