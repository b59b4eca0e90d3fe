/*
 * Splits a path text into directory, stem, extension and network host and share, and optionally
 * looks it up on disk. The constructor of impl::Path does all the work once: it normalizes the
 * text, runs canonical and stat if asked to, then takes the components apart. The accessors only
 * recombine the stored parts. The static helpers work on plain text or build a temporary Path for
 * one answer, and disk lookups go through the process-wide error record of qx::os.
 */
#include "foundation/path.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace qx::fs {

namespace {

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

} // namespace

namespace impl {

Path::Path(const String &text, bool resolveOnDisk) : resolve(resolveOnDisk)
{
    if (text.isEmpty())
        return;
    input = text;
    const String trimmed = text.trim();
    // Tested on the trimmed input, because normalize folds the leading pair of separators into
    // one.
    isUnc = trimmed.length() >= 2 && isSeparator(trimmed.buf()[0]) && isSeparator(trimmed.buf()[1]);
    normalized = fs::Path::normalize(input);

    if (resolve) {
        canonicalText = fs::Path::canonical(normalized);
        struct stat status {};
        // canonical has recorded its own outcome by now. Clearing again also zeroes errno, which a
        // successful stat leaves as it was, so error describes this stat alone.
        os::clearCurrentError();
        exists = ::stat(normalized.buf(), &status) == 0;
        os::captureCurrentError("Path");
        error = os::currentError();
        if (exists) {
            modifiedTime = status.st_mtim.tv_sec;
            changedTime = status.st_ctim.tv_sec;
            accessedTime = status.st_atim.tv_sec;
            if (S_ISDIR(status.st_mode)) {
                kind = PathKind::Directory;
            } else {
                // Whatever is not a directory counts as a file, devices and sockets included. stat
                // follows links, so a link takes the kind of its target.
                kind = PathKind::File;
                size = status.st_size;
            }
        }
    }

    components = normalized.split('/');
    // The extractions below shorten rest, while components keeps the whole list.
    StringVector rest = components.dup();
    if (rest.isEmpty())
        return;
    if (isUnc && rest.count() >= 2) {
        uncHost = rest.extract(0);
        uncShare = rest.extract(0);
    }
    // A directory found on disk keeps its last name in dirPart and gets no stem, even if that name
    // has a dot.
    if (kind != PathKind::Directory && !rest.isEmpty()) {
        const String name = rest.extract(rest.count() - 1);
        const std::string bytes(name.buf(), name.length());
        // The last dot decides: a.tar.gz gives stem a.tar and extension gz, and .profile gives an
        // empty stem and extension profile.
        const size_t dot = bytes.rfind('.');
        if (dot == std::string::npos) {
            stem = name;
        } else {
            stem = name.substring(0, dot);
            extension = name.substring(dot + 1);
        }
    }
    if (!rest.isEmpty())
        dirPart = rest.join("/");
    if (normalized.startsWith("/"))
        dirPart = String("/") + dirPart;
}

String Path::dir() const
{
    // A text like "//host" names no share, so it has no network prefix to give back.
    if (!isUnc || uncHost.isEmpty())
        return dirPart;
    // The leading pair is added after normalize, which would fold it: host h, share s and dirPart
    // /a give h/s//a, then h/s/a, then //h/s/a.
    return String("//") + fs::Path::normalize(uncHost + "/" + uncShare + "/" + dirPart);
}

String Path::file(bool withExt) const
{
    return withExt ? stem + "." + extension : stem;
}

String Path::ext(bool withDot) const
{
    return withDot ? String(".") + extension : extension;
}

bool Path::hasExt(const String &e) const
{
    const String wanted = e.trim();
    return wanted.compareNoCase(ext(wanted.startsWith("."))) == 0;
}

bool Path::isDir() const
{
    if (resolve)
        return exists && kind == PathKind::Directory;
    return !dirPart.isEmpty() && stem.isEmpty() && extension.isEmpty();
}

bool Path::isFile() const
{
    if (resolve)
        return exists && kind == PathKind::File;
    // Judged by text alone, a name without an extension, such as README, is not a file.
    return !stem.isEmpty() && !extension.isEmpty();
}

} // namespace impl

Path::Path() : Path(String(), true)
{
}

Path::Path(const String &text, bool resolve) : RefersTo(new impl::Path(text, resolve))
{
}

String Path::normalize(const String &text)
{
    const String trimmed = text.trim();
    if (trimmed.isEmpty())
        return trimmed;
    std::string result;
    result.reserve(trimmed.length());
    // Folds runs of either separator but keeps a single trailing one, and leaves . and .. alone:
    // a\\b//c/ becomes a/b/c/.
    for (uint64_t i = 0; i < trimmed.length(); ++i) {
        const char c = trimmed.buf()[i] == '\\' ? '/' : trimmed.buf()[i];
        if (c == '/' && !result.empty() && result.back() == '/')
            continue;
        result.push_back(c);
    }
    return String(result.data(), result.size());
}

String Path::canonical(const String &text)
{
    if (text.isEmpty())
        return String();
    const String normalizedText = normalize(text);
    os::clearCurrentError();
    char *resolved = ::realpath(normalizedText.buf(), nullptr);
    os::captureCurrentError("canonical");
    String result;
    if (resolved && *resolved)
        result = String(resolved);
    std::free(resolved);
    return result;
}

String Path::join(const String &a, const String &b)
{
    const String normalizedA = normalize(a);
    const String left = normalizedA.trimCharsEnd("/");
    // trimChars with one set strips the right part's separators at both ends.
    const String right = normalize(b).trimChars("/");
    // The root needs its own case: trimming leaves it empty, and the result would otherwise be the
    // relative right part.
    if (normalizedA == String("/"))
        return String("/") + right;
    if (right.isEmpty())
        return left;
    if (left.isEmpty())
        return right;
    return left + "/" + right;
}

String Path::dir(const String &text, bool resolve)
{
    return Path(text, resolve).dir();
}

String Path::file(const String &text, bool resolve, bool withExt)
{
    return Path(text, resolve).file(withExt);
}

String Path::ext(const String &text, bool withDot)
{
    return Path(text, false).ext(withDot);
}

String Path::changeExt(const String &text, const String &newExt)
{
    const String dottedExt = newExt.startsWith(".") ? newExt : String(".") + newExt;
    if (text.isEmpty())
        return dottedExt;
    // Split without the disk, so an existing directory's name is divided too: a/b.tar.gz with zip
    // gives a/b.tar.zip.
    const Path path(text, false);
    return normalize(join(path.dir(), path.file(false) + dottedExt));
}

bool Path::isDir(const String &text, bool)
{
    return Path(text, true).isDir();
}

bool Path::isFile(const String &text, bool)
{
    return Path(text, true).isFile();
}

} // namespace qx::fs
