#pragma once

#include "foundation/os.h"
#include "foundation/refcounted.h"
#include "foundation/string.h"
#include "foundation/stringvector.h"

#include <cstdint>

namespace qx::fs {

// Extended-length prefixes of local and network paths on Windows; unused on this platform.
inline constexpr char s_uncwLocalPrefix[] = "\\\\?\\";
inline constexpr char s_uncwRemotePrefix[] = "\\\\?\\UNC\\";

// What resolving found at a path. Anything that exists and is not a directory is a File.
enum class PathKind : int32_t { Unknown = 0, File = 1, Directory = 2 };

namespace impl {

// One path text parsed once into its parts and, when asked, looked up on the file system.
// Never changed after construction.
class Path final : public RefCounted {
public:
    Path(const String &text, bool resolve);

    // The directory part; for a network path prefixed with "//host/share".
    String dir() const;
    // The stem; with withExt also "." and the extension, even when that is empty.
    String file(bool withExt) const;
    // The extension; with withDot preceded by ".".
    String ext(bool withDot) const;
    // Whether the last extension is e, ignoring ASCII case; ".png" and "png" both match.
    bool hasExt(const String &e) const;
    // Resolved paths answer from the file system, others from their parsed parts.
    bool isDir() const;
    bool isFile() const;

    PathKind kind = PathKind::Unknown;
    bool resolve = true;
    String input;
    String normalized;
    String canonicalText;
    StringVector components;
    String dirPart;
    String stem;
    String extension;
    bool isUnc = false;
    String uncHost;
    String uncShare;
    bool exists = false;
    int64_t size = 0;
    int64_t modifiedTime = 0;
    int64_t changedTime = 0;
    int64_t accessedTime = 0;
    os::ErrorInfo error;
};

} // namespace impl

// Shared, immutable path value. Inside the program the separator is "/"; "\" is accepted on
// input, and a text beginning with two separators is a network path (//host/share/...).
class Path : public RefersTo<IRefCounted> {
public:
    // An empty path whose resolve flag is set.
    Path();
    explicit Path(const String &text, bool resolve = true);
    Path(const Path &other) = default;
    Path &operator=(const Path &other) = default;
    ~Path() override = default;

    const impl::Path &parts() const { return *static_cast<const impl::Path *>(m_ptr); }

    PathKind kind() const { return parts().kind; }
    bool resolve() const { return parts().resolve; }
    const String &input() const { return parts().input; }
    const String &normalized() const { return parts().normalized; }
    const String &canonicalText() const { return parts().canonicalText; }
    const StringVector &components() const { return parts().components; }
    const String &dirPart() const { return parts().dirPart; }
    const String &stem() const { return parts().stem; }
    const String &extension() const { return parts().extension; }
    bool isUnc() const { return parts().isUnc; }
    const String &uncHost() const { return parts().uncHost; }
    const String &uncShare() const { return parts().uncShare; }
    bool exists() const { return parts().exists; }
    int64_t size() const { return parts().size; }
    int64_t modifiedTime() const { return parts().modifiedTime; }
    int64_t changedTime() const { return parts().changedTime; }
    int64_t accessedTime() const { return parts().accessedTime; }
    const os::ErrorInfo &error() const { return parts().error; }

    String dir() const { return parts().dir(); }
    String file(bool withExt) const { return parts().file(withExt); }
    String ext(bool withDot) const { return parts().ext(withDot); }
    bool hasExt(const String &e) const { return parts().hasExt(e); }
    bool isDir() const { return parts().isDir(); }
    bool isFile() const { return parts().isFile(); }

    // Trims blanks, turns "\" into "/" and collapses runs of separators into one.
    static String normalize(const String &text);
    // The absolute path with ".", ".." and symbolic links resolved; the null string when the
    // path cannot be resolved.
    static String canonical(const String &text);
    // The two parts joined by exactly one "/".
    static String join(const String &a, const String &b);
    // With resolve, an existing directory is its own directory part; without, the last
    // component is always taken as a file name.
    static String dir(const String &text, bool resolve);
    static String file(const String &text, bool resolve, bool withExt);
    static String ext(const String &text, bool withDot);
    // The text with its last extension replaced by newExt (a "." is added when missing).
    static String changeExt(const String &text, const String &newExt);
    // Both always look the path up; the flag is kept for callers that pass it.
    static bool isDir(const String &text, bool = true);
    static bool isFile(const String &text, bool = true);
};

} // namespace qx::fs
