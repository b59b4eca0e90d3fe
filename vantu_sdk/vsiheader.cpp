/*
 * Decides whether a render may continue from a stored render state, by reading the fields at the
 * front of the file and comparing them with the pass about to render. The fields are stored back
 * to back without tags, so read and write must keep the same order and widths, and the version
 * tells read where the header ends. canResumeVsi joins the two halves: read fills the record, then
 * canResume tests it, and the first mismatch ends the test. Layouts 4 to 6 can still be read but
 * not resumed from, and write produces layout 7 only.
 */
#include "vantu_sdk/vsiheader.h"

#include "foundation/compression.h"
#include "foundation/logging.h"
#include "foundation/number.h"
#include "foundation/os.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/valuetypes.h"

#include <cmath>
#include <cstdarg>

namespace qx::vantu {

namespace {

// Oldest layout still read: version 4 has neither run records nor a solver id.
constexpr uint64_t s_oldestVersion = 4;
// The only layout a render resumes from.
constexpr uint64_t s_currentVersion = 7;

// The renderer's developer log lines live above this layer; the same switch turns these on.
void logDevInfo(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logDevInfo(const char *format, ...)
{
    // The variable is looked up on each call and must be exactly "1"; anything else, unset
    // included, drops the line.
    if (os::getEnv(String("VANTU_LOG_DEV")) != String("1"))
        return;
    va_list args;
    va_start(args, format);
    logMessagev(LogType::Info, format, args);
    va_end(args);
}

// A camera size in whole pixels; out-of-range values saturate and NaN counts as 0, so that
// a broken resolution can only fail to match.
int64_t roundedPixels(double value)
{
    return saturatingCast<int64_t>(std::round(value));
}

// The stored text of a node's input; empty when the input is missing.
String storedText(const vantu_sdk::Node &node, const char *name)
{
    return node.input(String(name)).asString(false, nullptr);
}

} // namespace

// A failure returns at once and leaves the fields read before it in the record, so the values
// count only when the result is true.
bool VsiHeader::read(const String &path, File file, String *errorText)
{
    *this = VsiHeader();
    if (errorText)
        *errorText = String("");
    const auto fail = [errorText](const char *message) {
        if (errorText)
            *errorText = String(message);
        return false;
    };

    if (!file.open(path, File::Mode::Read, File::Format::Binary))
        return fail("failed to open file.");
    uint8_t idBytes[3] = {0, 0, 0};
    for (uint8_t &byte : idBytes)
        if (!file.read(byte))
            return fail("failed to read file ID.");
    for (int i = 0; i < 3; ++i)
        id[i] = char(idBytes[i]);
    if (id[0] != 'V' || id[1] != 'S' || id[2] != 'I')
        return fail("wrong file ID.");
    if (!file.read(version))
        return fail("failed to read version.");
    if (version < s_oldestVersion)
        return fail("deprecated version invalid.");
    if (!file.read(sceneHash))
        return fail("failed to read scene hash.");
    if (!file.read(iterations))
        return fail("failed to read number of iterations.");
    if (!file.read(previewXRes))
        return fail("failed to read preview xres.");
    if (!file.read(previewYRes))
        return fail("failed to read preview yres.");
    // The buffer is present only when both sizes are nonzero. With 0 in either, the next bytes are
    // already xRes, and reading a buffer here would shift every later field.
    if (previewXRes != 0 && previewYRes != 0 && !file.read(preview, Compression::Zlib))
        return fail("failed to read preview buffer.");
    if (!file.read(xRes))
        return fail("failed to read xRes.");
    if (!file.read(yRes))
        return fail("failed to read yRes.");
    // 0 means no sample-count map; a scale below 1 (or NaN) would corrupt the counts read.
    if (!file.read(samplingFactor) || !(samplingFactor == 0.0f || samplingFactor >= 1.0f))
        return fail("failed to read samplingFactor.");
    if (!file.read(sharpness))
        return fail("failed to read sharpness.");
    if (!file.read(flags))
        return fail("failed to read flags.");
    // Older layouts end early, and stopping here keeps the file at the start of the body. A
    // version 4 file leaves numHosts and idSolver at 0 from the reset above; a version 5 file
    // leaves only idSolver at 0.
    if (version == 4)
        return true;
    if (!file.read(numHosts))
        return fail("failed to read num hosts.");
    if (version == 5)
        return true;
    if (!file.read(idSolver))
        return fail("failed to read idSolver.");
    return true;
}

bool VsiHeader::read(const String &path, String *errorText)
{
    File file;
    const bool ok = read(path, file, errorText);
    file.close();
    return ok;
}

// The record's own version, id and preview are ignored: a header read from a version 5 file is
// written back as version 7 without its preview.
bool VsiHeader::write(File &file, String *errorText) const
{
    const auto fail = [errorText](const char *message) {
        if (errorText)
            *errorText = String(message);
        return false;
    };
    bool idOk = true;
    for (char c : {'V', 'S', 'I'})
        idOk = idOk && file.write(uint8_t(c));
    if (!idOk)
        return fail("failed to write VSI ID.");
    // The constant's 64-bit type matters, since read takes the version into a uint64_t; a narrower
    // type would shift all that follows.
    if (!file.write(s_currentVersion))
        return fail("failed to write VSI version.");
    if (!file.write(sceneHash))
        return fail("failed to write sceneHash.");
    if (!file.write(iterations))
        return fail("failed to write iterations.");
    // No preview record is ever written.
    if (!file.write(uint32_t(0)) || !file.write(uint32_t(0)))
        return fail("failed to write preview resolution.");
    if (!file.write(xRes) || !file.write(yRes))
        return fail("failed to write VSI resolution.");
    if (!file.write(samplingFactor))
        return fail("failed to write samplingFactor.");
    if (!file.write(sharpness))
        return fail("failed to write sharpness.");
    if (!file.write(flags))
        return fail("failed to write flags.");
    if (!file.write(numHosts))
        return fail("failed to write num hosts.");
    if (!file.write(idSolver))
        return fail("failed to write idSolver.");
    return true;
}

bool VsiHeader::canResume(const vantu_sdk::Node &pass, uint64_t hash) const
{
    if (version < s_currentVersion)
        return false;
    const bool beauty = pass.isTypeOf(String("beautyPass"));
    // Only a beauty pass has a resume mode here. For other passes the text is empty, which matches
    // neither "disabled" nor "byName", so the scene hash decides.
    const String mode = beauty ? storedText(pass, "resume") : String("");
    if (mode.compareNoCase(String("disabled")) == 0)
        return false;
    const String passName = pass ? pass->name() : String("");

    // The file holds a hash of the solver's text, not the text itself. An idSolver of 0 means none
    // was recorded, and the check is skipped.
    if (idSolver != 0) {
        const uint64_t solver = storedText(pass, "solver").hash();
        if (solver != idSolver) {
            logDevInfo("Cannot resume %s due to solver mismatch (expected %llu found %llu).",
                       passName.buf(), static_cast<unsigned long long>(solver),
                       static_cast<unsigned long long>(idSolver));
            return false;
        }
    }

    const vantu_sdk::interfaces::IScene *scene = pass ? pass->scene() : nullptr;
    const vantu_sdk::interfaces::INode *camera = beauty && scene ? scene->camera() : nullptr;
    if (camera) {
        vantu_sdk::Vec2d resolution{};
        const vantu_sdk::interfaces::IInput *input = camera->input(String("resolution"));
        // An input that is missing or can't be read counts as 0 x 0, which differs from any file
        // with a real image size.
        if (!input || !input->get(resolution, false, nullptr))
            resolution = vantu_sdk::Vec2d{};
        const int64_t width = roundedPixels(resolution.x);
        const int64_t height = roundedPixels(resolution.y);
        // Compared as 64-bit signed values, so a width of -1 can't wrap round to match a stored
        // 4294967295. A width of 1919.6 was rounded to 1920 and matches a file of 1920.
        if (width != int64_t(xRes) || height != int64_t(yRes)) {
            logDevInfo("Cannot resume %s due to resolution mismatch (expected %lld x %lld found "
                       "%u x %u).",
                       passName.buf(), static_cast<long long>(width),
                       static_cast<long long>(height), xRes, yRes);
            return false;
        }
    }

    // Resuming by name waives only the scene hash; the version, solver and resolution checks above
    // have already been passed.
    if (mode.compareNoCase(String("byName")) == 0)
        return true;
    return sameScene(pass, hash);
}

bool VsiHeader::sameScene(const vantu_sdk::Node &pass, uint64_t hash) const
{
    if (sceneHash == hash)
        return true;
    const vantu_sdk::interfaces::IScene *scene = pass ? pass->scene() : nullptr;
    if (!scene)
        return false;
    // Reached only when the direct comparison fails, so the scene is hashed a second time only for
    // files that don't match outright.
    StringVector earlierRule;
    earlierRule.push_back(String(vantu_sdk::interfaces::IScene::NameMetaRule));
    return sceneHash == scene->hash(earlierRule);
}

bool canResumeVsi(const String &path, const vantu_sdk::Node &pass, uint64_t sceneHash)
{
    VsiHeader header;
    // The order matters: canResume runs only on a header that was read completely. The reason for
    // a failed read is dropped, so an unreadable file and a mismatch both give false.
    return header.read(path, nullptr) && header.canResume(pass, sceneHash);
}

} // namespace qx::vantu
