#pragma once

#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "foundation/vector.h"
#include "vantu_sdk/interfaces/ipbrtextureset.h"

#include <atomic>
#include <cstdint>

namespace qx::vantu_sdk::interfaces {
class IScene;
}

namespace qx::vantu_sdk::impl {

// The channels of a set, in channel order.
enum class PbrChannel : int32_t {
    Opacity,
    Color,
    Roughness,
    Metallic,
    Specular,
    Glossiness,
    Aniso,
    AnisoRotation,
    Bump,
    Normal,
    Displacement,
    Emission,
    Scattering,
    Ao,
};
inline constexpr int32_t s_pbrChannelCount = 14;

// The one implementation of IPbrTextureSet. Constructed unresolved with no reference.
class PbrTextureSet final : public interfaces::IPbrTextureSet {
public:
    PbrTextureSet();
    ~PbrTextureSet() override;
    PbrTextureSet(const PbrTextureSet &) = delete;
    PbrTextureSet &operator=(const PbrTextureSet &) = delete;

    void incRef() override { m_refCount.fetch_add(1); }
    void decRef() override;

    uint64_t resolve(const String &path) override;
    String summary() const override;
    void addMatch(const String &channel, const String &keyword) override;
    void setMatches(const String &channel, const StringVector &keywords) override;
    StringVector getMatches(const String &channel) const override;
    String inputPath() const override { return m_inputPath; }
    StringVector resolvedPaths() const override;
    uint64_t numResolvedPaths() const override { return m_resolvedCount; }
    bool applyTo(interfaces::INode *material) const override;

    String opacity() const override { return path(PbrChannel::Opacity); }
    String color() const override { return path(PbrChannel::Color); }
    String metallic() const override { return path(PbrChannel::Metallic); }
    String roughness() const override { return path(PbrChannel::Roughness); }
    String specular() const override { return path(PbrChannel::Specular); }
    String glossiness() const override { return path(PbrChannel::Glossiness); }
    String aniso() const override { return path(PbrChannel::Aniso); }
    String anisoRotation() const override { return path(PbrChannel::AnisoRotation); }
    String bump() const override { return path(PbrChannel::Bump); }
    String normal() const override { return path(PbrChannel::Normal); }
    String displacement() const override { return path(PbrChannel::Displacement); }
    String emission() const override { return path(PbrChannel::Emission); }
    String scattering() const override { return path(PbrChannel::Scattering); }
    String ao() const override { return path(PbrChannel::Ao); }

    // Empties the channel paths, and the input path when withInput is set. Keywords,
    // extensions and the resolved count stay.
    void clear(bool withInput);
    String path(PbrChannel channel) const { return m_paths[int32_t(channel)]; }
    // The supported image extensions, each with its leading dot.
    StringVector extensions() const;

    // The most bytes one archive entry, and one archive in all, may unpack to; an archive
    // over either is refused whole. Process-wide; by default 4 GiB and 16 GiB.
    static void setArchiveBounds(uint64_t entryBytes, uint64_t totalBytes);
    // The folder archives are unpacked into, kept between runs for reuse: "vantu/pbr" in
    // the user's cache directory, made when missing. Only the user may enter it; the empty
    // text (logged) when it cannot be made so, or is a link or another account's.
    static String extractionRoot();

private:
    // -1 for a name that is no channel.
    static int32_t channelIndex(const String &name);
    // Unpacks the archive into its folder below the extraction root, once; the extracted
    // image to start the search from, or the empty text when there is none.
    String extract(const String &archive, const ds::Vector<String> &keywords) const;

    std::atomic<int32_t> m_refCount{0};
    String m_inputPath;
    uint64_t m_resolvedCount = 0;
    String m_paths[s_pbrChannelCount];
    StringVector m_keywords[s_pbrChannelCount];
};

// "principled" and "uber": the materials a set's maps are wired into by texture nodes.
StringVector disneyMaterialTypes();

// Builds in the scene the texture network of a pbr material's set for the principled or
// uber material that replaces it, wired into the material's inputs. Does nothing unless the
// nodes have those types and the pbr node's file resolves to a set.
void pbrToDisney(interfaces::IScene *scene, interfaces::INode *pbrNode,
                 interfaces::INode *material);

} // namespace qx::vantu_sdk::impl
