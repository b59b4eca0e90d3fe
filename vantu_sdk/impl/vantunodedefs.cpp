/*
 * Inflates the node-definition stream built into the program and serves it as bytes or as text,
 * the text being built from the bytes. Both results are made on first use and then stay in static
 * storage.
 */
#include "vantu_sdk/impl/vantunodedefs.h"

#include "foundation/compression.h"
#include "foundation/logging.h"

namespace qx::vantu_sdk::impl {

// Generated at build time from vantu_sdk/vantu_sdk.vnd.
extern const uint8_t vantuNodeDefsStream[];
extern const uint64_t vantuNodeDefsStreamSize;
extern const uint64_t vantuNodeDefsStreamInflatedSize;

const ds::Vector<uint8_t> &vantuNodeDefs()
{
    // Function-local statics: several threads asking at once share one inflation.
    static const ds::Vector<uint8_t> s_decompressed = [] {
        ds::Vector<uint8_t> bytes = decompress(vantuNodeDefsStream, vantuNodeDefsStreamSize, false,
                                               vantuNodeDefsStreamInflatedSize);
        // A wrong length counts as failure, so callers get the full document or an empty one, and
        // a failure is not retried.
        if (bytes.count != vantuNodeDefsStreamInflatedSize) {
            logError("The built-in node definitions stored in the program could not be "
                     "decompressed.");
            return ds::Vector<uint8_t>();
        }
        return bytes;
    }();
    return s_decompressed;
}

String vantuNodeDefsJson()
{
    static const String s_vantuNodeDefsJson = [] {
        const ds::Vector<uint8_t> &bytes = vantuNodeDefs();
        return String(reinterpret_cast<const char *>(bytes.data), bytes.count);
    }();
    return s_vantuNodeDefsJson;
}

} // namespace qx::vantu_sdk::impl
