/*
 * Describes a surface without a reflection lobe, behind which light enters a scattering medium.
 * create hands the node inputs to the medium, onUpdateWavelengths refreshes it, and onImpact then
 * fills the hit's context with indices and medium pointers, depending on whether iorOther is
 * given.
 */
#include "renderer/materials/bssdfrw.h"

#include "renderer/cameras/nodevalues.h"
#include "renderer/core/colorconversion.h"
#include "renderer/materials/randomwalk.h"
#include "renderer/materials/vantuevalctx.h"
#include "vantu_sdk/interfaces/iinput.h"

#include <algorithm>

namespace qx::vantu {

void BssdfRW::create(const vantu_sdk::Node &node)
{
    medium.set(nodevalues::input(node, "radius"), nodevalues::input(node, "scale"),
               nodevalues::input(node, "color"), nodevalues::input(node, "anisotropy"), 1.0f);
}

void BssdfRW::onUpdateWavelengths(const ColorConversion &conversion)
{
    medium.updateWavelengths(conversion, nullptr);
}

const SpecF *BssdfRW::onPointerAttenuation() const
{
    return medium.hasAttenuation == 1 ? &medium.attenuation : nullptr;
}

const SpecF *BssdfRW::onPointerScattering() const
{
    return medium.scatteringMode != Medium::None ? &medium.scattering : nullptr;
}

void BssdfRW::onImpact(MaterialContext &baseContext, const Instance &instance,
                       const float2 *uvs, const SpecF *ior, const SpecF *iorOther) const
{
    Context &context = static_cast<Context &>(baseContext);
    if (ior)
        context.ior = *ior;
    context.extinctionOther = nullptr;
    context.iorIncident = ior;
    if (iorOther) {
        context.flags &= ~MaterialFlag::IorOtherMissing;
        context.iorOther = iorOther;
        // No medium is entered.
        context.mediumAttenuation = nullptr;
        context.mediumScattering = nullptr;
    } else {
        // The medium is index-matched to the arriving side.
        context.flags |= MaterialFlag::IorOtherMissing;
        // The pointer refers into this same record, so the context must stay in place while
        // iorOther is in use.
        context.iorOther = &context.ior;
        // The medium's own spectra serve only when readTexturedAt returns false. The two
        // conditions match those in onPointerScattering and onPointerAttenuation and have to
        // change together with them.
        if (!medium.readTexturedAt(context, instance, uvs)) {
            context.mediumScattering =
                medium.scatteringMode != Medium::None ? &medium.scattering : nullptr;
            context.mediumAttenuation = medium.hasAttenuation == 1 ? &medium.attenuation : nullptr;
        }
    }
    // The lookup at the hit is made only when a medium is entered; otherwise the stored value
    // does.
    context.mediumValue = iorOther ? medium.anisotropy : medium.anisotropyAt(instance, uvs);
    context.mediumMode = medium.scatteringMode;
}

} // namespace qx::vantu
