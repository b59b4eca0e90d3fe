/*
 * Checks the bookkeeping that path tracing leans on at each vertex: the branch built from a
 * material sample, the stack of nested dielectrics, the tree that stores vertices and contexts,
 * and the offset of a ray origin off a surface. A sample and the vertex it leaves give a branch,
 * the branch becomes the incoming record of the next vertex, and the tree owns the live dielectric
 * stack with its snapshots. The vertices, samples and stack entries are mostly filled in by hand,
 * so the expected numbers can be worked out on paper. Many checks compare addresses, because
 * branches and stack entries refer to media and earlier branches by pointer.
 */
#include "renderer/solvers/pathvertex.h"

#include "renderer/core/randommanager.h"
#include "renderer/materials/materiallambert.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/pointsurface.h"
#include "renderer/scene/scene.h"
#include "renderer/solvers/pathhelpers.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace qx::vantu {
namespace {

// Builds a sample whose smoothness alone selects the kind of event: low is rough, near 1 is
// specular, and -1 is a pass-through. The forward weights differ per lane (0.1, 0.2, 0.3, ...), so
// a mixed-up lane shows, and the default densities are exact binary fractions, which lets tests
// compare them for equality.
MaterialSample sampleOf(float smoothness, double pdf = 0.5, double pdfReverse = 0.25)
{
    MaterialSample s;
    s.pdf = pdf;
    s.pdfReverse = pdfReverse;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        s.weight[i] = 0.1f * float(i + 1);
        s.weightReverse[i] = 0.5f;
    }
    s.direction = {0, 0, 1};
    // With no transmitted index the branch counts as a reflection; the medium test sets one and
    // expects the reflection flag to be gone.
    s.transmittedIor = nullptr;
    s.smoothness = smoothness;
    s.indexWavelength = 255;
    s.marked = 0;
    return s;
}

TEST(LaneHelpersTest, FiniteRejectsAnInfinityOrNaNInAnyLane)
{
    struct Case {
        const char *name;
        float value;
        bool finite;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The finite extremes sit right beside the rejected patterns: the last case differs from
    // infinity only in its lowest mantissa bit, so comparing with infinity alone would let it
    // through.
    const Case cases[] = {{"zero", 0.0f, true},
                          {"negative zero", -0.0f, true},
                          {"largest", std::numeric_limits<float>::max(), true},
                          {"lowest", std::numeric_limits<float>::lowest(), true},
                          {"denormal", std::numeric_limits<float>::denorm_min(), true},
                          {"infinity", inf, false},
                          {"negative infinity", -inf, false},
                          {"quiet NaN", std::numeric_limits<float>::quiet_NaN(), false},
                          {"negative NaN", -std::numeric_limits<float>::quiet_NaN(), false},
                          {"NaN of one mantissa bit", std::bit_cast<float>(0x7f800001u), false}};
    for (const Case &c : cases)
        for (uint32_t lane = 0; lane < tracedWavelengthCount; ++lane) {
            SCOPED_TRACE(testing::Message() << c.name << " in lane " << lane);
            SpecF s;
            // The other lanes hold ordinary finite values, so only the lane under test can decide
            // the result, and a check that skipped one lane would fail there.
            for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
                s[i] = 0.5f * float(i);
            s[lane] = c.value;
            EXPECT_EQ(finite(s), c.finite);
        }
}

TEST(ControlBouncesTest, SplitsOneBounceBetweenRoughAndSmooth)
{
    struct Case {
        float s;
        float rough, smooth;
    };
    // A smoothness of 0.65 lies halfway up the ramp and gives half a bounce to each side. The
    // shares add up to 1 except for the pass-through at -1, which is no bounce at all.
    const Case cases[] = {{0.0f, 1, 0},  {0.55f, 1, 0}, {0.65f, 0.5f, 0.5f},
                          {0.75f, 0, 1}, {1.0f, 0, 1},  {-1.0f, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.s);
        // A new counter per case keeps the expected pair the share of a single update.
        ControlBounces b;
        b.update(c.s);
        EXPECT_NEAR(b.rough, c.rough, 1e-6f);
        EXPECT_NEAR(b.smooth, c.smooth, 1e-6f);
    }
}

// Vertices and contexts are built again over the records of the previous sample: the UV
// channels and medium spectra, which a texture or an albedo may read unwritten, start at zero.
TEST(PathTreeTest, RecordsBuiltOverUsedStorageStartWithZeroUvsAndMediumSpectra)
{
    PathTree<ImportanceNode> tree;
    ASSERT_TRUE(tree.create(4));
    // The first round meets fresh storage and dirties it; the second builds over what the first
    // left behind.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const NodeBranch arrival;
        // Covers both ways to take a vertex, without and with an arriving branch, since each has
        // to clear the channels.
        ImportanceNode *vertices[2] = {&tree.take(nullptr, 1), &tree.take(nullptr, 2, &arrival)};
        MaterialContext *context = tree.takeContext(sizeof(MaterialContext));
        ASSERT_NE(context, nullptr);
        for (ImportanceNode *v : vertices) {
            for (const float2 &uv : v->uvs.values) {
                EXPECT_EQ(uv.x, 0.0f);
                EXPECT_EQ(uv.y, 0.0f);
            }
            // Leaves values that cannot pass for zero, for the next round to find if a record is
            // not cleared.
            for (float2 &uv : v->uvs.values)
                uv = {0.5f, -2.0f};
        }
        for (SpecF &spectrum : context->mediumSpectra) {
            for (float lane : spectrum.values)
                EXPECT_EQ(lane, 0.0f);
            for (float &lane : spectrum.values)
                lane = 7.0f;
        }
        // Rewinds the store so that the second round reuses the same records. Without it the
        // capacity of 4 would hold both rounds side by side and the dirtied vertices would not be
        // visited again.
        tree.reset();
    }
}

TEST(NodeBranchTest, PdfsAndWeightsFollowTheSample)
{
    NodeTree from;
    from.depth = 2;
    // The column a is the probability with which this continuation was selected. For the rough
    // case the forward density is 0.5 * 0.5 = 0.25, while the reverse density stays at the
    // sample's 0.25.
    struct Case {
        float s;
        float a;
        double forward, reverse;
    };
    // Rough samples keep their densities (the forward one times a); delta events and
    // pass-throughs carry only the selection factor.
    const Case cases[] = {
        {0.3f, 0.5f, 0.25, 0.25}, {0.999f, 0.5f, 0.5, 1.0}, {-1.0f, 0.8f, 0.8, 1.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.s);
        const MaterialSample sample = sampleOf(c.s);
        const NodeBranch branch(from, ControlBounces(), nullptr, sample, 0.7, c.a, nullptr);
        // Compared with a tolerance because 0.8f widened to double is about 1.2e-8 away from 0.8.
        EXPECT_NEAR(branch.pdfForward, c.forward, 1e-7);
        EXPECT_EQ(branch.pdfReverse, c.reverse);
        // Dividing by the selection probability makes up for the continuations not followed: lane
        // 3 goes from 0.4 to 0.4 / 0.5 = 0.8 in the first case. The reverse weight is not divided.
        EXPECT_NEAR(branch.weight[3], sample.weight[3] / c.a, 1e-6f);
        EXPECT_EQ(branch.weightReverse[3], 0.5f);
        EXPECT_EQ(branch.cosine, 0.7);
        EXPECT_EQ(branch.parent, &from);
        EXPECT_TRUE(branch.flags & BranchFlag::Reflection);
    }
}

TEST(NodeBranchTest, PassThroughKeepsTheIlluminationTypeAndChainOrigin)
{
    NodeTree from;
    from.incoming.flags = uint16_t(EnumTypeIllumination::Refraction);
    const NodeBranch pass(from, ControlBounces(), nullptr, sampleOf(-1.0f), 1.0, 1.0f, nullptr);
    EXPECT_EQ(pass.illumination(), uint16_t(EnumTypeIllumination::Refraction));
    // The origin is held as the address of the earlier vertex's incoming branch, so that vertex
    // must stay in place for as long as later branches refer to it.
    EXPECT_EQ(pass.chainOrigin, &from.incoming);

    // A second pass-through keeps pointing at the last real scattering.
    NodeTree next;
    // The copied branch brings its chainOrigin along, which is how the next pass-through finds the
    // scattering before it instead of stopping at next.incoming.
    next.incoming = pass;
    const NodeBranch again(next, ControlBounces(), nullptr, sampleOf(-1.0f), 1.0, 1.0f, nullptr);
    EXPECT_EQ(again.chainOrigin, &from.incoming);
    EXPECT_EQ(&again.origin(), &from.incoming);
}

TEST(NodeBranchTest, MixedSmoothnessCountsAsSmoothWithTheSquaredRamp)
{
    // The ramp is at 0.5 for a smoothness of 0.65, and its square is 0.25.
    EXPECT_NEAR(smoothProbability(0.65f), 0.25f, 1e-6f);
    NodeTree from;
    StandardRandomManager rm;
    int smooth = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        // The type of a mixed sample is drawn at random, so each branch comes out as either
        // Reflection or Illumination, and only the share over many draws can be checked.
        const NodeBranch b(from, ControlBounces(), nullptr, sampleOf(0.65f), 1.0, 1.0f, &rm);
        if (b.illumination() == uint16_t(EnumTypeIllumination::Reflection))
            ++smooth;
        else
            EXPECT_EQ(b.illumination(), uint16_t(EnumTypeIllumination::Illumination));
    }
    // The standard error of the share is sqrt(0.25 * 0.75 / 20000), about 0.003, so the tolerance
    // spans nearly five of them.
    EXPECT_NEAR(double(smooth) / n, 0.25, 0.015);

    // Once rough, always rough; without a random manager the type is inherited.
    from.incoming.flags = uint16_t(EnumTypeIllumination::Illumination);
    // Even a perfectly smooth sample cannot turn a path back once its incoming branch is of the
    // rough type.
    EXPECT_EQ(NodeBranch(from, {}, nullptr, sampleOf(1.0f), 1, 1, &rm).illumination(),
              uint16_t(EnumTypeIllumination::Illumination));
    from.incoming.flags = 0;
    EXPECT_EQ(NodeBranch(from, {}, nullptr, sampleOf(1.0f), 1, 1, nullptr).illumination(), 0);
}

TEST(NodeBranchTest, SingleWavelengthSampleKeepsTheHeroLaneTimesEight)
{
    // The wavelength index is a static shared by the whole process, so it is put back at the end.
    // Only EXPECT checks lie in between, and a failing one does not leave the function early.
    const int32_t saved = MaterialContext::_staticIndexWavelength;
    MaterialContext::_staticIndexWavelength = 2;
    NodeTree from;
    MaterialSample dispersed = sampleOf(0.9f);
    dispersed.indexWavelength = 2;
    const NodeBranch first(from, ControlBounces(), nullptr, dispersed, 1.0, 1.0f, nullptr);
    EXPECT_TRUE(first.flags & BranchFlag::HeroWavelength);
    // Lane 2 carries 0.3 * 8 = 2.4 and the other seven are zero, so the one lane left stands for
    // all eight.
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        EXPECT_EQ(first.weight[i], i == 2 ? dispersed.weight[2] * 8.0f : 0.0f) << i;

    // Later branches of the path keep the flag and their weights.
    NodeTree next;
    next.incoming = first;
    // The flag on the incoming branch keeps the factor of 8 from being applied a second time
    // further along the path.
    const NodeBranch later(next, ControlBounces(), nullptr, dispersed, 1.0, 1.0f, nullptr);
    EXPECT_TRUE(later.flags & BranchFlag::HeroWavelength);
    EXPECT_EQ(later.weight[5], dispersed.weight[5]);
    MaterialContext::_staticIndexWavelength = saved;
}

TEST(NodeBranchTest, MediumComesFromTheNestedRecordOrTheSample)
{
    NodeTree from;
    MaterialLambert material;
    from.material = &material;
    SpecF ior, sigmaT, sigmaS;
    MaterialContext context;
    context.mediumAttenuation = &sigmaT;
    context.mediumScattering = &sigmaS;
    context.mediumValue = 0.3f;
    context.mediumMode = 2;
    MaterialSample sample = sampleOf(0.2f);
    // A transmitted index turns the sample into one that crosses the surface, and its context then
    // describes the medium on the far side.
    sample.transmittedIor = &ior;
    sample.context = &context;
    // With no nested record the medium is read from the sample's context, and the material is that
    // of the vertex being left.
    const NodeBranch derived(from, {}, nullptr, sample, 1, 1, nullptr);
    EXPECT_EQ(derived.material, &material);
    EXPECT_EQ(derived.ior, &ior);
    EXPECT_EQ(derived.sigmaS, &sigmaS);
    EXPECT_EQ(derived.mediumKind, 2);
    EXPECT_TRUE(derived.flags & BranchFlag::InMedium);
    EXPECT_FALSE(derived.flags & BranchFlag::Reflection);

    // The fields run material, index, extinction, scattering, then the medium's value and kind;
    // this record describes a far side without a medium.
    const NestedBranch outside{nullptr, &ior, nullptr, nullptr, 0.0f, 0};
    const NodeBranch given(from, {}, &outside, sample, 1, 1, nullptr);
    // A given record takes precedence over the sample's context, which still names a scattering
    // spectrum here.
    EXPECT_EQ(given.sigmaS, nullptr);
    // The branch returns the very record it was given, so the record has to outlive the branch.
    EXPECT_EQ(&given.medium(), &outside);
    // The medium flag is sticky along the path.
    NodeTree inside;
    inside.incoming = derived;
    EXPECT_TRUE(NodeBranch(inside, {}, &outside, sample, 1, 1, nullptr).flags &
                BranchFlag::InMedium);

    // Scattering without extinction is no medium, from a record or from a sample.
    const NestedBranch scatteringOnly{nullptr, &ior, nullptr, &sigmaS, 0.3f, 2};
    // Clearing the extinction in the context gives the sample the same state as the record above,
    // so the loop can expect one result from both sources. The index of refraction is taken over
    // either way.
    context.mediumAttenuation = nullptr;
    const NestedBranch *records[] = {&scatteringOnly, nullptr};
    for (const NestedBranch *record : records) {
        SCOPED_TRACE(record ? "record" : "sample");
        const NodeBranch none(from, {}, record, sample, 1, 1, nullptr);
        EXPECT_EQ(none.sigmaS, nullptr);
        EXPECT_EQ(none.sigmaT, nullptr);
        EXPECT_EQ(none.ior, &ior);
        EXPECT_FALSE(none.flags & BranchFlag::InMedium);
    }
}

// Two dielectric objects for crossing tests: glass as instance 11 and water as instance 12. A
// smaller priority number means higher precedence, so glass (5) wins over water (7), and INT_MAX
// marks a material that takes no part.
class NestedDielectricsTest : public ::testing::Test {
protected:
    NestedDielectricsTest()
    {
        stack.create(8);
        glass.priority = 5;
        water.priority = 7;
        none.priority = INT_MAX;
    }

    // Describes one crossing: the material hit, the priority of the medium the path is in, and the
    // outside medium to fall back on. updateOnImpact writes its answer into the same record, so
    // the tests make a new one for each crossing.
    NestedDielectricsUpdate update(const Material &hit, int32_t current)
    {
        NestedDielectricsUpdate u;
        u.iorOutside = &outsideIor;
        u.sigmaTOutside = &outsideSigma;
        u.material = &hit;
        u.currentPriority = current;
        return u;
    }

    NestedDielectrics stack;
    MaterialLambert glass, water, none;
    // Members are constructed in the order they are declared, so the materials and the surface
    // must stay above the instances built from them.
    PointSurface point;
    Instance a{11, vantu_sdk::Node(), 1, point, Matrix4d(), glass, FaceMaterials(), 256};
    Instance b{12, vantu_sdk::Node(), 2, point, Matrix4d(), water, FaceMaterials(), 256};
    SpecF outsideIor, outsideSigma;
};

TEST_F(NestedDielectricsTest, LowerPrecedenceDielectricIsEnteredAndLeftWithoutScattering)
{
    // Inside glass (priority 5), water (7) is of lower precedence: crossing it is no
    // interface.
    NestedDielectricsUpdate u = update(water, 5);
    // A false result means the path goes straight on. The crossing is only noted on the stack,
    // keyed by the instance index, so meeting instance 12 again counts as leaving it and removes
    // the entry.
    EXPECT_FALSE(updateOnImpact(stack, u, 12, b));
    ASSERT_EQ(stack.count, 1u);
    EXPECT_EQ(stack[0].material, &water);
    u = update(water, 5);
    EXPECT_FALSE(updateOnImpact(stack, u, 12, b));
    EXPECT_EQ(stack.count, 0u);
    // Glass seen from water is a real interface.
    u = update(glass, 7);
    EXPECT_TRUE(updateOnImpact(stack, u, 11, a));
    // No stack entry provides the far side when a medium is being entered.
    EXPECT_EQ(u.entryIndex, InvalidId);

    // Glass entered from the air with the water crossed inside it: the water's entry keeps
    // the medium inside the water, which leaving the glass goes on in.
    const SpecF waterIor, waterSigma;
    const NestedBranch inside{&water, &waterIor, &waterSigma, nullptr, 0.0f, 0};
    // Marks the glass as the active medium by hand, so that the next hit on instance 11 is read as
    // leaving it.
    stack.currentMedium = 11;
    u = update(water, 5);
    u.interior = &inside;
    EXPECT_FALSE(updateOnImpact(stack, u, 12, b));
    u = update(glass, 5);
    EXPECT_TRUE(updateOnImpact(stack, u, 11, a));
    EXPECT_EQ(u.material, &water);
    // The water is the first entry on the stack, so the real interface tested before had added
    // none.
    EXPECT_EQ(u.entryIndex, 0u);
    EXPECT_EQ(u.ior, &waterIor);
    EXPECT_EQ(u.sigmaT, &waterSigma);
}

TEST_F(NestedDielectricsTest, LeavingTheActiveMediumRestoresTheBestRemainingOrTheOutside)
{
    // Leaving instance 11 has to choose among entries of priority INT_MAX, 7 and 5. The smallest
    // number wins, which is the last entry, at index 2, and its record supplies the index and
    // extinction.
    stack.currentMedium = 11;
    *stack.add() = {&b, &none, 12};
    *stack.add() = {&b, &water, 12};
    // The medium the path travelled in when it left that glass for the active one: its index
    // and extinction are the far side's.
    const SpecF glassIor, glassSigma;
    const NestedBranch left{&glass, &glassIor, &glassSigma, nullptr, 0.0f, 0};
    *stack.add() = {&a, &glass, 11, &left};
    NestedDielectricsUpdate u = update(glass, 5);
    EXPECT_TRUE(updateOnImpact(stack, u, 11, a));
    EXPECT_EQ(u.material, &glass);
    EXPECT_EQ(u.entryIndex, 2u);
    EXPECT_EQ(u.ior, &glassIor);
    EXPECT_EQ(u.sigmaT, &glassSigma);

    // Only entries without a priority: the outside medium comes back.
    stack.count = 1;
    // Only the entry of priority INT_MAX is left after the cut, and it is never chosen as a
    // medium.
    u = update(glass, 5);
    EXPECT_TRUE(updateOnImpact(stack, u, 11, a));
    EXPECT_EQ(u.entryIndex, InvalidId);
    EXPECT_EQ(u.ior, &outsideIor);
    EXPECT_EQ(u.sigmaT, &outsideSigma);

    // The record of the outside a light path entered from names its emitter, whose priority
    // is not the largest: leaving the glass still returns to the outside, where the path
    // refracts back, rather than into the emitter's "medium" of the glass's own index.
    stack.count = 0;
    *stack.add() = {nullptr, &water, InvalidId};
    u = update(glass, 5);
    EXPECT_TRUE(updateOnImpact(stack, u, 11, a));
    // The entry has neither an instance nor a valid index, which marks it as the record of the
    // outside; its priority of 7 must not make it a candidate.
    EXPECT_EQ(u.entryIndex, InvalidId);
    EXPECT_EQ(u.ior, &outsideIor);
}

// The replay over a finished tree: water entered at v0 whose refracted continuation c1 skipped
// a glass of lower precedence on its way and leaves the water at c1 into that glass (c3); v0's
// reflected continuation c2 starts again from v0's stack.
TEST_F(NestedDielectricsTest, ReplayOverATreeGivesEachVertexTheStackTracingHadThere)
{
    Scene scene;
    ImportanceTree tree;
    ASSERT_TRUE(tree.create(16));
    const SpecF waterIor{{1.33f, 1.33f, 1.33f, 1.33f, 1.33f, 1.33f, 1.33f, 1.33f}};
    auto surface = [&](ImportanceNode &v, const Instance &instance, const Material &material) {
        v.kind = VertexKind::Surface;
        v.instance = &instance;
        v.instanceIndex = uint32_t(instance.index);
        v.material = &material;
    };
    ImportanceNode &v0 = tree.take(nullptr, 2);
    surface(v0, b, water);
    // The path arrives at v0 from outside, and this material becomes the outside entry once the
    // water is entered.
    v0.incoming.material = &none;
    ImportanceNode &c1 = tree.take(&v0, 3);
    surface(c1, b, water);
    c1.incoming.ior = &waterIor;
    c1.incoming.material = &water;
    // Names the stack entry the path goes on in after leaving the water: at c1 the stack holds the
    // outside at 0 and the skipped glass at 1.
    c1.nestedIndex = 1;
    NodeTree skipped;
    skipped.kind = VertexKind::Subordinate;
    skipped.instance = &a;
    skipped.instanceIndex = 11;
    skipped.material = &glass;
    // The skipped crossing is no vertex of the tree; it hangs on the vertex reached after it, and
    // the replay has to apply it before visiting c1.
    c1.deferredNext = &skipped;
    ImportanceNode &c3 = tree.take(&c1, 4);
    surface(c3, a, glass);
    c3.incoming.material = &glass;
    ImportanceNode &c2 = tree.take(&v0, 3);
    surface(c2, b, water);
    // A reflected continuation stays on v0's side, so the replay must not enter the water for it.
    c2.incoming.flags = BranchFlag::Reflection;
    c2.incoming.material = &none;

    using State = std::vector<std::pair<uint32_t, const Material *>>;
    struct Visit {
        const ImportanceNode *vertex;
        int32_t active;
        State entries;
    };
    // Visits go depth first. Entering the water at v0 makes 12 active and stores the outside, and
    // the skipped glass adds 11. Leaving into the glass makes 11 active and takes its entry off
    // the stack. c2 then sees v0's empty stack again.
    const Visit expected[] = {
        {&v0, -1, {}},
        {&c1, 12, {{InvalidId, &none}, {11, &glass}}},
        {&c3, 11, {{InvalidId, &none}}},
        {&c2, -1, {}},
    };
    std::vector<Visit> seen;
    resetNestedState(tree);
    walkWithNestedState(tree, v0, scene, [&](const ImportanceNode &v) {
        // The entries are copied during the visit because the live stack changes as the walk goes
        // on.
        State entries;
        for (uint32_t i = 0; i < tree.stack().count; ++i)
            entries.emplace_back(tree.stack()[i].instanceIndex, tree.stack()[i].material);
        seen.push_back({&v, tree.stack().currentMedium, entries});
    });
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].vertex, expected[i].vertex);
        EXPECT_EQ(seen[i].active, expected[i].active);
        EXPECT_EQ(seen[i].entries, expected[i].entries);
    }
    // The snapshot taken for v0's two continuations has been released again.
    EXPECT_EQ(tree.snapshotDepth, 0u);
}

TEST(SeparateBasedOnWoTest, MovesFloatStepsFarOutAndAFixedStepNearTheOrigin)
{
    // For two floats of the same sign the difference of their bit patterns counts the
    // representable values between them. Below zero a larger pattern is a more negative number,
    // hence -256 for a move of -40 towards zero.
    const auto steps = [](double from, double to) {
        return std::bit_cast<int32_t>(float(to)) - std::bit_cast<int32_t>(float(from));
    };
    struct Case {
        double c;
        float n;
        int32_t expectedSteps; // 0: a move of n 2^-16 instead
    };
    // Beyond 32 a coordinate moves by 256 n float steps: at 40 a step is 2^-18, so n = 1 moves it
    // by 2^-10, about 0.001. At exactly 32 the fixed move still applies.
    const Case cases[] = {{40.0, 1.0f, 256},   {40.0, -0.5f, -128},       {-40.0, 1.0f, -256},
                          {10.0, 1.0f, 0},     {-3.0, -1.0f, 0},          {32.0, 1.0f, 0},
                          {-32.5, 0.25f, -64}, {0.1234567890123, 0.7f, 0}};
    // Each case in each coordinate, the other two near the origin or far out: coordinates are
    // moved together when all are near, one by one otherwise.
    const double others[] = {0.0, -1.5, 100.0};
    for (const Case &c : cases) {
        for (uint32_t axis = 0; axis < 3; ++axis) {
            for (const double other : others) {
                SCOPED_TRACE(testing::Message() << c.c << " on axis " << axis << ", " << other);
                double coordinates[3] = {other, other, other};
                float normal[3] = {0.3f, -0.2f, 0.1f};
                coordinates[axis] = c.c;
                normal[axis] = c.n;
                double3 p{coordinates[0], coordinates[1], coordinates[2]};
                PtUtils::SeparateBasedOnWo(p, {normal[0], normal[1], normal[2]});
                const double moved[3] = {p.x, p.y, p.z};
                for (uint32_t k = 0; k < 3; ++k) {
                    const double from = coordinates[k];
                    const float n = normal[k];
                    int32_t expected = 0;
                    if (k == axis)
                        expected = c.expectedSteps;
                    else if (std::fabs(from) > 32.0)
                        expected = int32_t(256.0 * double(n));
                    // For the other two coordinates at 100 the count is cut towards zero: a normal
                    // component of 0.3 gives 76.8, so 76 steps.
                    if (expected != 0) {
                        EXPECT_EQ(steps(from, moved[k]), expected) << k;
                        // Always along n.
                        EXPECT_GT((moved[k] - from) * n, 0.0) << k;
                    } else {
                        // The constant is 2^-16. The sum is formed in double and then rounded to
                        // float, which the case 0.1234567890123 brings out because no float holds
                        // it exactly.
                        EXPECT_EQ(moved[k], double(float(from + double(n * 1.52587890625e-05f))))
                            << k;
                    }
                }
            }
        }
    }
}

TEST(PathTreeTest, StoreLinksChildrenAndEndsPathsWhenFull)
{
    RadianceTree tree;
    ASSERT_TRUE(tree.create(3));
    RadianceNode &root = tree.take(nullptr, 1);
    ASSERT_EQ(tree.used(), 1u);
    RadianceNode &child = tree.take(&root, 2);
    EXPECT_EQ(child.depth, 2);
    EXPECT_EQ(root.childCount, 1u);
    // Children are stored as indices into the tree, not as pointers; the root took index 0 and
    // this child index 1. Unused slots hold InvalidId.
    EXPECT_EQ(root.children[0], 1u);
    EXPECT_EQ(child.children[0], InvalidId);
    EXPECT_EQ(child.primitive, InvalidId);

    // A rejected vertex goes back to the store and leaves its parent.
    child.incoming.parent = &root;
    // giveBack is handed only the vertex, so incoming.parent must already be set for the parent's
    // child count to be corrected.
    tree.giveBack(child);
    EXPECT_EQ(tree.used(), 1u);
    EXPECT_EQ(root.childCount, 0u);

    tree.take(&root, 2);
    tree.take(&root, 2);
    // The root and two children fill the capacity of 3. A further take returns the shared sentinel
    // instead of failing, and callers can tell it by its depth of -1.
    RadianceNode &overflow = tree.take(&root, 2);
    EXPECT_EQ(&overflow, &tree.sentinel);
    EXPECT_EQ(overflow.depth, -1);
    EXPECT_EQ(tree.used(), 3u);

    tree.reset();
    EXPECT_EQ(tree.used(), 0u);
}

TEST(PathTreeTest, ContextScratchIsCarvedByDeclaredSizesUntilSpent)
{
    ImportanceTree tree;
    ASSERT_TRUE(tree.create(1));
    MaterialContext *first = tree.takeContext(100);
    MaterialContext *second = tree.takeContext(5000);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Sizes are rounded up to keep contexts aligned to 32 bytes: 100 becomes 4 * 32 = 128.
    EXPECT_EQ(reinterpret_cast<unsigned char *>(second) - reinterpret_cast<unsigned char *>(first),
              128);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(second) % 32, 0u);
    // A tree for one vertex has ContextBytesPerVertex of scratch, so a request for the full amount
    // fails as soon as part of it is taken.
    EXPECT_EQ(tree.takeContext(ContextBytesPerVertex), nullptr);
    // Rounding this size up in 32 bits would wrap around to 0 and seem to fit, so the size has to
    // be checked without that overflow.
    EXPECT_EQ(tree.takeContext(0xffffffffu), nullptr);
    tree.reset();
    EXPECT_EQ(tree.takeContext(ContextBytesPerVertex), first);

    // A tree without room makes no vertex and no context.
    RadianceTree empty;
    // create() was not called here, so the tree has no storage, yet both calls still give an
    // answer callers can test for.
    EXPECT_EQ(&empty.take(nullptr, 1), &empty.sentinel);
    EXPECT_EQ(empty.takeContext(8), nullptr);
}

TEST(PathTreeTest, BranchingRestoresTheSameStackBeforeEachContinuation)
{
    RadianceTree tree;
    ASSERT_TRUE(tree.create(4));
    MaterialLambert m;
    *tree.stack().add() = {nullptr, &m, 3};
    tree.stack().currentMedium = 3;
    // One save serves several restores: the snapshot stays valid until release(), so each
    // continuation starts with one entry and medium 3 whatever the one before it pushed.
    ASSERT_TRUE(tree.save());
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        tree.restore();
        ASSERT_EQ(tree.stack().count, 1u);
        EXPECT_EQ(tree.stack().currentMedium, 3);
        // Each continuation changes the live stack.
        *tree.stack().add() = {nullptr, &m, 4};
        tree.stack().currentMedium = 4;
    }
    tree.release();
    EXPECT_EQ(tree.snapshotDepth, 0u);
    // Releasing also empties the snapshot, with -1 for no active medium, so nothing of this
    // branching is left for the next one.
    EXPECT_EQ(tree.snapshots[0].count, 0u);
    EXPECT_EQ(tree.snapshots[0].currentMedium, -1);
}

TEST(PathTreeTest, BranchingVerticesBeyondTheSnapshotsFollowOnlyTheirFirstContinuation)
{
    RadianceTree tree;
    ASSERT_TRUE(tree.create(4));
    // Starts as true so that the check below shows the call itself clears it.
    bool saved = true;
    EXPECT_EQ(continuations(tree, 1, saved), 1u);
    EXPECT_FALSE(saved) << "a single continuation needs no snapshot";
    for (uint32_t depth = 0; depth < RadianceTree::kSnapshots; ++depth) {
        SCOPED_TRACE(depth);
        // Each granted branching holds one snapshot until it is released. None is released here,
        // as when branching vertices are nested in one another, so the loop uses them all up.
        EXPECT_EQ(continuations(tree, 3, saved), 3u);
        EXPECT_TRUE(saved);
    }
    // Later continuations would start from the stack the first one left behind.
    EXPECT_EQ(continuations(tree, 3, saved), 1u);
    EXPECT_FALSE(saved);
    EXPECT_EQ(tree.snapshotDepth, RadianceTree::kSnapshots);
}

TEST(ImportanceTreeTest, ApertureSampleAndContextStartOutsideEveryMedium)
{
    // The aperture records point at this tree's own unit spectrum, which is 1 in its last lane
    // too, and they are ready as soon as the tree is constructed, before create().
    const ImportanceTree tree;
    EXPECT_TRUE(tree.apertureMaterial.isSubpathOrigin);
    EXPECT_EQ(tree.apertureSample.transmittedIor, &tree.unit);
    EXPECT_EQ(tree.apertureSample.pdf, 1.0);
    EXPECT_EQ(tree.apertureSample.indexWavelength, 255);
    EXPECT_EQ(tree.apertureContext.iorIncident, &tree.unit);
    EXPECT_EQ(tree.unit[7], 1.0f);
    EXPECT_EQ(tree.sentinel.depth, -1);
}

} // namespace
} // namespace qx::vantu
