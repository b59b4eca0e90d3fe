// Reading scene files (text, binary and zipped) and parsing scene text held in memory.

#include "vantu_sdk/impl/scene.h"

#include "foundation/file.h"
#include "foundation/fs.h"
#include "foundation/logging.h"
#include "foundation/number.h"
#include "foundation/path.h"
#include "foundation/zip.h"
#include "vantu_sdk/impl/archive.h"
#include "vantu_sdk/impl/attrdata.h"
#include "vantu_sdk/impl/backcompat.h"
#include "vantu_sdk/impl/lexer.h"
#include "vantu_sdk/impl/vsaparser.h"
#include "vantu_sdk/impl/vsxblocks.h"
#include "vantu_sdk/impl/vsxreader.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/inodeiterator.h"
#include "vantu_sdk/scene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qx::vantu_sdk::impl {

namespace {

// Files older than the version header or comment carry no version of their own.
constexpr uint64_t s_unversionedFile = 20181004;
constexpr int64_t s_minResolution = 32;
constexpr double s_minSensorSize = 0.001;

// The "Vec2" value of the node's input without following connections; (0, 0) when there is
// no such input or it cannot be read as one.
Vec2d readVec2(const interfaces::IInput *input)
{
    Vec2d value{0.0, 0.0};
    if (!input || !input->get(value, false, nullptr))
        value = Vec2d{0.0, 0.0};
    return value;
}

// A render needs at least a few pixels each way; older files could hold less.
void correctCameraResolutions(Scene *scene)
{
    interfaces::INodeIterator *cameras = scene->nodes(String("camera"), false);
    for (interfaces::INode *camera = cameras->first(); camera; camera = cameras->next()) {
        interfaces::IInput *input = camera->findInput(String("resolution"));
        const Vec2d resolution = readVec2(input);
        const int64_t width = saturatingCast<int64_t>(std::round(resolution.x));
        const int64_t height = saturatingCast<int64_t>(std::round(resolution.y));
        if (width >= s_minResolution && height >= s_minResolution)
            continue;
        logWarning("Correcting camera '%s' resolution from %d x %d to minimum of 32 x 32.",
                   camera->name().buf(), saturatingCast<int32_t>(width),
                   saturatingCast<int32_t>(height));
        if (input)
            input->setVec2(Vec2d{double(std::max(width, s_minResolution)),
                                 double(std::max(height, s_minResolution))});
    }
    cameras->decRef();
}

// A zero or broken film size would divide the view by nothing.
void correctSensorSizes(Scene *scene)
{
    const auto raise = [](double value) {
        return std::isnan(value) || value < s_minSensorSize ? s_minSensorSize : value;
    };
    interfaces::INodeIterator *sensors = scene->nodes(String("sensor"), false);
    for (interfaces::INode *sensor = sensors->first(); sensor; sensor = sensors->next()) {
        interfaces::IInput *input = sensor->findInput(String("size"));
        const Vec2d size = readVec2(input);
        if (raise(size.x) == size.x && raise(size.y) == size.y)
            continue;
        logWarning("Correcting sensor '%s' size from %f x %f to minimum of 0.001 x 0.001.",
                   sensor->name().buf(), size.x, size.y);
        if (input)
            input->setVec2(Vec2d{raise(size.x), raise(size.y)});
    }
    sensors->decRef();
}

// Unpacks the archive into its own directory. Single entries that fail are logged and
// skipped; an archive that cannot be opened or closed, or that breaks the size bounds, fails
// the whole.
bool expandArchive(const String &archive)
{
    const fs::Path archivePath(archive, true);
    if (!archivePath.exists() || archivePath.isDir()) {
        logError("Cannot expand non-existent archive: %s", archive.buf());
        return false;
    }
    const String dir = fs::Path::dir(archive, false);

    ZipReader zip;
    if (!zip.open(archive)) {
        logError("Failed to initialize zip archive: %s", archive.buf());
        return false;
    }
    ZipExpansion how = boundedZipExpansion();
    how.refusedMessage = "Unaupported file in zip archive: %s";
    how.dirFailedMessage = "Failed to create zip subdir: %s";
    how.fileTarget = [&archive](const String &target) -> String {
        // The scene is always named after the archive, whatever it was called when packed.
        const String named = target.endsWith(String(".vsx"), Comparison::NoCase)
                                 ? fs::Path::changeExt(archive, String(".vsx"))
                                 : target;
        // Replacing the archive while it is read would lose the user's file.
        return fs::Path::canonical(named) == archive ? String("") : named;
    };
    if (!expandZipEntries(zip, dir, how)) {
        zip.close();
        logZipOverBounds(archive, how, "scene");
        return false;
    }
    if (!zip.close()) {
        logError("Failed to close archive: %s", archive.buf());
        return false;
    }
    return true;
}

// The archive step: a .vsz archive is unpacked into its own directory and the scene file it
// held is read; any other path names the scene file itself. Empty after logging when there is
// no scene file to read.
String sceneFileOf(const String &given)
{
    const fs::Path resolved(given, true);
    if (!resolved.exists() || resolved.isDir()) {
        logError("File not found: %s", given.buf());
        return String();
    }
    String scenePath = resolved.canonicalText();
    if (!scenePath.endsWith(String(".vsz"), Comparison::NoCase))
        return scenePath;
    if (!expandArchive(scenePath)) {
        logError("Unable to expand the specified VSZ archive: %s", scenePath.buf());
        return String();
    }
    scenePath = fs::Path::changeExt(scenePath, String(".vsx"));
    if (!fs::Path::isFile(scenePath)) {
        logError("The VSZ archive did not contain the expected scene file: %s", scenePath.buf());
        return String();
    }
    return scenePath;
}

// Whether the file opens with the binary scene id "VSX". The content decides, not the
// extension: scenes are often renamed.
bool hasBinaryId(File &file)
{
    static const char *const s_magicLabels[3] = {"'V' id", "'S' id", "'X' id"};
    static const uint8_t s_magic[3] = {'V', 'S', 'X'};
    bool binary = true;
    for (int i = 0; i < 3; ++i) {
        uint8_t byte = 0;
        if (!file.read(byte)) {
            logError("Failed to read value: %s (pos: %llu, err: %s).", s_magicLabels[i],
                     static_cast<unsigned long long>(file.position()), file.error().buf());
            return false;
        }
        if (byte != s_magic[i])
            binary = false;
    }
    return binary;
}

// What the scene knows of the file it was read from, before a parse fills it in.
void forgetFileInfo(Scene *scene)
{
    scene->clearFileComments();
    scene->setFileVersion(s_unversionedFile);
    scene->setFileTime(String());
}

// The binary step: the file header after the id, then the commands.
bool readBinaryScene(Scene *scene, File &file)
{
    forgetFileInfo(scene);
    VsxFileBlock header;
    if (!header.read(file))
        return false;
    scene->setFileVersion(header.version);
    scene->setFileTime(header.time);
    return parseVsxSection(scene, file);
}

bool reopenAsText(File &file, const String &scenePath)
{
    if (!file.close()) {
        logError("Failed to close file, in order to re-open in text mode: %s", scenePath.buf());
        return false;
    }
    if (!file.open(scenePath, File::Mode::Read, File::Format::Text)) {
        logError("Failed to re-open file in text mode: %s", scenePath.buf());
        return false;
    }
    return true;
}

// The text step: the whole file through the lexer and parser.
bool readTextScene(Scene *scene, File &file)
{
    forgetFileInfo(scene);
    FileLexer lexer(file);
    VsaParser parser;
    return parser.parse(scene, &lexer);
}

} // namespace

bool Scene::read(const String &path)
{
    // The upgrade works through handles of the scene.
    KeepAlive keepAlive(this);
    const bool wasReading = m_reading;
    m_reading = true;
    const bool undoWasOn = m_undo.enabled();
    if (undoWasOn)
        m_undo.setEnabled(false);
    disableEvents();

    // The upgrade and the corrections follow every parse attempt, also a failed one, so that
    // whatever was read is brought up to date; they are skipped when nothing could be parsed.
    bool parsed = false;
    bool ok = false;
    const String scenePath = sceneFileOf(path);
    if (!scenePath.isEmpty()) {
        m_location = scenePath;
        File file;
        if (!file.open(scenePath, File::Mode::Read, File::Format::Binary)) {
            logError("Failed to open file in binary mode: %s", scenePath.buf());
        } else if (hasBinaryId(file)) {
            parsed = true;
            ok = readBinaryScene(this, file);
        } else if (reopenAsText(file, scenePath)) {
            parsed = true;
            ok = readTextScene(this, file);
        }
    }

    if (parsed) {
        backCompat(vantu_sdk::Scene(this));
        correctCameraResolutions(this);
        correctSensorSizes(this);
        // Names from the file were taken as they are; entering them keeps automatic naming
        // from handing any of them out again.
        SceneLock lock(*this);
        for (const interfaces::INode *node : m_nodeList) {
            const String name = node->name();
            String stem;
            unsigned long long number = 0;
            name.splitSeq(stem, number);
            m_nameNumbers[stem].set(number, name);
        }
    }

    if (undoWasOn)
        m_undo.setEnabled(true);
    enableEvents();
    m_reading = wasReading;
    return ok;
}

bool Scene::parse(const String &text)
{
    // The version and time comments of the text describe a file; the scene keeps describing
    // the file it was read from.
    const uint64_t fileVersion = m_fileVersion;
    const String fileTime = m_fileTime;
    const StringVector fileComments = m_fileComments.dup();

    // Text added to a scene the user already works on is an edit like any other; text that
    // fills an empty scene is its starting point and has nothing to tell or undo.
    bool ok = false;
    if (nodeCount() != 0) {
        ok = parseString(this, text);
    } else {
        const bool wasParsing = m_parsing;
        m_parsing = true;
        ok = parseString(this, text);
        m_parsing = wasParsing;
    }

    m_fileVersion = fileVersion;
    m_fileTime = fileTime;
    m_fileComments = fileComments;
    return ok;
}

} // namespace qx::vantu_sdk::impl
