// Solver creation and parameters, solver lookup and deletion, re-rendering one pass and
// writing a pass image.
#include "engine/vantu.h"

#include "engine/devlog.h"
#include "foundation/fs.h"
#include "foundation/logging.h"
#include "foundation/number.h"
#include "foundation/path.h"
#include "renderer/cameras/nodevalues.h"
#include "renderer/core/vector.h"
#include "renderer/passes/geometrypasses.h"
#include "renderer/passes/shadowpass.h"
#include "renderer/passes/surfaceattributepasses.h"
#include "renderer/scene/scene.h"
#include "renderer/solvers/diva.h"
#include "renderer/solvers/interactive.h"
#include "renderer/solvers/photonmapping.h"
#include "renderer/solvers/qmcsolver.h"
#include "renderer/solvers/solver.h"
#include "vantu_sdk/attrtype.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/vsiheader.h"

#include <algorithm>

namespace qx::vantu {

namespace {

using vantu_sdk::Node;
namespace values = nodevalues;

// Readers of the pass's inputs, evaluated; a missing input or a failed read gives 0, false
// or the empty text.
struct PassInputs {
    // Held by reference, so a PassInputs must not outlive the node it was made from; the functions
    // here use it only as a local.
    const Node &pass;

    String text(const char *name) const { return values::readString(values::input(pass, name)); }
    uint64_t unsignedValue(const char *name) const
    {
        return values::read<unsigned long long>(values::input(pass, name), 0ull);
    }
    int64_t signedValue(const char *name) const
    {
        return values::read<long long>(values::input(pass, name), 0ll);
    }
    double real(const char *name) const { return values::readReal(values::input(pass, name)); }
    // Parameters travel as text, so the flag is returned as a word that String can take directly.
    const char *boolean(const char *name) const
    {
        return values::readBool(values::input(pass, name)) ? "true" : "false";
    }
};

using ParameterList = Vector<SolverParameter>;

// Appends without looking for an entry of the same name. A name may therefore occur more than
// once, and since createSolver hands the list over from front to back, the later entry reaches the
// solver after the earlier one.
void add(ParameterList &list, const char *name, const String &value)
{
    SolverParameter &parameter = list.add();
    parameter.name = name;
    parameter.value = value;
}

// The parameters of a beauty pass; kind receives the solver class that renders it.
void beautyParameters(const Node &pass, const Node &settings, bool interactive,
                      ParameterList &list, SolverClass &kind)
{
    const PassInputs in{pass};
    // Read only when the pass has a text input of this name. Otherwise the mode stays empty,
    // matches none of the tests below, and the choice rests on the solver name alone.
    const String engineMode =
        pass.hasInput(String("engineMode"), vantu_sdk::AttrType::String) ? in.text("engineMode")
                                                                          : String("");
    String ending = in.text("stopAt");
    const uint64_t quality = in.unsignedValue("targetQuality");
    const uint64_t level = in.unsignedValue("targetLevel");
    // The input is multiplied by 60 to give seconds: 1.5 becomes 90.
    double seconds = values::readFiniteReal(values::input(pass, "targetTime")) * 60.0;
    const String solverName = in.text("solver");

    // Interactive mode is tested first, so it overrides both the solver name and the mode. It also
    // replaces the pass's own stopping rule: the render ends by time, and the time comes from the
    // settings node instead of the pass.
    if (interactive) {
        kind = SolverClass::Vived;
        ending = String("time");
        seconds = values::readFiniteReal(values::input(settings, "iprTargetTime")) * 60.0;
    } else if (solverName == "reredo" || engineMode == "ppm") {
        // The solver name is tested before the remaining modes, so a "reredo" pass gets this class
        // even when its mode says "ipr" or "qmc".
        kind = SolverClass::Rudevova;
    } else if (engineMode == "ipr") {
        kind = SolverClass::Vived;
    } else if (engineMode == "qmc") {
        kind = SolverClass::QmcSolver;
    } else {
        kind = SolverClass::Diva;
    }

    add(list, "endingMode", ending);
    add(list, "renderQuality", String(quality));
    add(list, "renderLevel", String(level));
    add(list, "renderSeconds", String(seconds));
    add(list, "writeImgFromLevel", String(in.signedValue("saveImage")));
    add(list, "writeVsiFromLevel", String(in.signedValue("saveVsi")));
    add(list, "caustics", in.text("caustics"));
    add(list, "causticsComplexity", String(in.unsignedValue("causticsComplexity")));
    add(list, "bouncesDiffuse", String(in.signedValue("bouncesDiffuse")));
    add(list, "bouncesSpecular", String(in.signedValue("bouncesSpecular")));
    // These repeat two names already in the list with the pass's values. They must stay below
    // those entries, because the order of the list decides which value the solver is given last.
    if (interactive) {
        add(list, "caustics", String("complexityBased"));
        add(list, "causticsComplexity", String(""));
    }

    // This type supplies the remaining parameters from its own inputs and returns, so none of the
    // fixed values further down are added for it.
    if (pass.isTypeOf(String("beautyPassDev"))) {
        const vantu_sdk::Input guiding = values::input(pass, "guiding");
        add(list, "divaMode", engineMode);
        // Three is added to the bounce count: 5 indirect bounces give a path depth of 8.
        add(list, "maxPathDepth", String(uint64_t(in.unsignedValue("indirectBounces") + 3)));
        // The input is a percentage and the parameter a fraction held within 0 to 1: 50 gives 0.5,
        // 250 gives 1 and -10 gives 0.
        add(list, "roulette.bias",
            String(std::min(std::max(in.real("roulette") * 0.01, 0.0), 1.0)));
        add(list, "treeModeMaxDepth", String(in.unsignedValue("treeModeMaxDepth")));
        add(list, "disableMis", String(in.boolean("disableMis")));
        add(list, "uniqueUnion", String(in.boolean("uniqueUnion")));
        add(list, "depthImportanceContribution", String(in.unsignedValue("importanceDepth")));
        add(list, "depthRadianceContribution", String(in.unsignedValue("radianceDepth")));
        add(list, "includeRenderInfo", String(in.boolean("includeRenderInfo")));
        add(list, "keepOutputFiles", String(in.boolean("keepOutputFiles")));
        add(list, "directionalGuiding",
            values::readString(values::member(guiding, "directionalLights")));
        add(list, "dlGuiding", values::readString(values::member(guiding, "directLighting")));
        add(list, "rrGuiding", values::readString(values::member(guiding, "russianRoulette")));
        return;
    }
    // From here on the pass gets fixed values first, and more specific ones are appended behind
    // them under the same names.
    add(list, "divaMode", String("bpt"));
    if (solverName == "ares")
        add(list, "divaMode", String("ptmis"));
    add(list, "maxPathDepth", String("128"));
    add(list, "treeModeMaxDepth", String("2"));
    add(list, "disableMis", String("false"));
    add(list, "uniqueUnion", String("false"));
    add(list, "depthImportanceContribution", String("2"));
    add(list, "depthRadianceContribution", String("1"));
    add(list, "includeRenderInfo", String("false"));
    add(list, "keepOutputFiles", String("false"));
    // Appended after the fixed values so that the pass's own inputs come last. For an "ares" pass
    // of this type the list then holds divaMode three times: "bpt", "ptmis" and the pass's mode.
    if (pass.isTypeOf(String("beautyPassDev2"))) {
        add(list, "divaMode", engineMode);
        add(list, "disableMis", String(in.boolean("disableMis")));
        add(list, "uniqueUnion", String(in.boolean("uniqueUnion")));
        add(list, "depthImportanceContribution", String(in.unsignedValue("importanceDepth")));
        add(list, "depthRadianceContribution", String(in.unsignedValue("radianceDepth")));
    }
}

// One row of the table createSolver walks for passes that are not beauty passes: the node type to
// test for and the solver class that goes with it.
struct AuxiliaryPass {
    const char *type;
    SolverClass kind;
};
// In the order of the type tests: a type derived from two of them takes the first.
const AuxiliaryPass auxiliaryPasses[] = {
    {"zPass", SolverClass::Zpass},
    {"normalPass", SolverClass::NormalPass},
    {"tangentPass", SolverClass::TangentPass},
    {"materialPass", SolverClass::MaterialPass},
    {"objectPass", SolverClass::ObjectPass},
    {"idPass", SolverClass::IdPass},
    {"albedoPass", SolverClass::AlbedoPass},
    {"alphaPass", SolverClass::AlphaPass},
    {"shadowPass", SolverClass::ShadowPass},
    {"falsePass", SolverClass::FalsePass},
};

// Lets a log message name a node that may be null; the text is empty then.
String nameOf(const Node &node)
{
    return node ? node->name() : String("");
}

// The render-state file of a beauty pass at path holds work the pass can resume from; its
// header is read into header.
bool resumable(const String &path, const Node &pass, uint64_t hash, VsiHeader &header)
{
    // The order of the tests matters: the header can be asked about resuming only after it was
    // read, and an empty path is never opened. When the result is false, the header's fields are
    // not to be relied on.
    return !path.isEmpty() && header.read(path, nullptr) && header.canResume(pass, hash);
}

} // namespace

// Returns a new solver that the caller owns, or null for a class without a case here. createSolver
// does not call this directly; it goes through makeSolver, which may be unset.
Solver *Vantu::makeBuiltInSolver(SolverClass kind, const Node &pass)
{
    switch (kind) {
    case SolverClass::Diva:
        return new Diva(pass);
    case SolverClass::QmcSolver:
        return new QmcSolver(pass);
    case SolverClass::Vived:
        return new Vived(pass);
    // Photon mapping: "reredo" beauty passes and the "ppm" developer mode.
    case SolverClass::Rudevova:
        return new rudevova::Rudevova(pass);
    // The auxiliary passes.
    case SolverClass::Zpass:
        return new Zpass(pass);
    case SolverClass::NormalPass:
        return new NormalPass(pass);
    case SolverClass::TangentPass:
        return new TangentPass(pass);
    case SolverClass::MaterialPass:
        return new MaterialPass(pass);
    case SolverClass::ObjectPass:
        return new ObjectPass(pass);
    case SolverClass::IdPass:
        return new IdPass(pass);
    case SolverClass::AlbedoPass:
        return new AlbedoPass(pass);
    case SolverClass::AlphaPass:
        return new AlphaPass(pass);
    case SolverClass::ShadowPass:
        return new ShadowPass(pass);
    case SolverClass::FalsePass:
        return new FalsePass(pass);
    default:
        return nullptr;
    }
}

// Serves two uses. With a null solver it picks a class from the pass and creates one; with an
// existing solver it only sends the parameters again. The chosen class counts only on creation, so
// a pass whose mode has changed keeps the class of the solver handed in.
Solver *Vantu::createSolver(const Node &pass, Solver *solver)
{
    // A solver stays tied to the node it was made for. On a mismatch it is returned untouched
    // rather than as null, so the caller still holds a valid pointer.
    if (solver && !(solver->node == pass)) {
        logError("Attempt to re-initialize solver for pass '%s' with pass '%s'.",
                 nameOf(solver->node).buf(), nameOf(pass).buf());
        return solver;
    }
    const vantu_sdk::Scene &sdkScene = m_scene->sdkScene;
    const Node settings(sdkScene ? sdkScene->settings(true) : nullptr);
    if (!settings)
        logError("There is no settings node.");

    ParameterList parameters;
    bool known = false;
    SolverClass kind = SolverClass::Diva;
    // Beauty passes are tested before the table, so a type that also derives from a table entry is
    // still treated as a beauty pass.
    if (pass.isTypeOf(String("beautyPass"))) {
        known = true;
        beautyParameters(pass, settings, interactiveMode(), parameters, kind);
    } else {
        for (const AuxiliaryPass &auxiliary : auxiliaryPasses) {
            if (!pass.isTypeOf(String(auxiliary.type)))
                continue;
            known = true;
            kind = auxiliary.kind;
            const PassInputs in{pass};
            if (kind != SolverClass::FalsePass)
                add(parameters, "numSamples", String(in.unsignedValue("samples")));
            if (kind == SolverClass::Zpass) {
                add(parameters, "zMin", String(in.real("min")));
                add(parameters, "zMax", String(in.real("max")));
            }
            break;
        }
    }
    // A pass of unknown type is refused only when a solver would have to be created; an existing
    // solver goes on with an empty parameter list.
    if (!solver) {
        if (!known)
            return nullptr;
        solver = makeSolver ? makeSolver(kind, pass) : nullptr;
        if (!solver)
            return nullptr;
    }

    // The solver's onParameter sees each entry first, and applyParameter runs only when that
    // returns false. Keep the front-to-back order, since repeated names depend on it.
    for (uint64_t i = 0; i < parameters.count; ++i) {
        const SolverParameter parameter = parameters[i];
        if (!solver->onParameter(parameter))
            solver->applyParameter(parameter);
    }
    solver->interactive.store(interactiveMode());
    // The flag is only ever raised here: sending the parameters again does not clear it when there
    // is no display transform.
    if (m_displayTransform)
        solver->displayTransform.store(true);
    // Keeps the observer list from changing during the loop. The lock is held until the function
    // returns, so addObserver runs under it.
    std::lock_guard<std::recursive_mutex> lock(m_observerMutex);
    for (VantuObserver *observer : m_observers)
        solver->addObserver(observer);
    return solver;
}

// Returns the first solver whose pass name matches. The pointer still belongs to m_solvers and is
// invalid after deleteSolvers or a reRender of that pass.
Solver *Vantu::findSolver(const String &pass) const
{
    if (pass.isEmpty())
        return nullptr;
    for (Solver *solver : m_solvers)
        if (solver->passName() == pass)
            return solver;
    return nullptr;
}

// Before a beauty pass's solver goes, its two render-state files are reduced to the one worth
// resuming from.
void Vantu::deleteSolvers()
{
    for (Solver *solver : m_solvers) {
        // An unfinished solver causes a warning only; it is deleted all the same.
        if (!solver->ended.load())
            logDevWarning("Deleting solver '%s' before it has ended.",
                          solver->passName().buf());
        // A reference into the solver, as are the scene and hash used below, so the delete has to
        // come after the file work.
        const Node &pass = solver->node;
        if (pass.isTypeOf(String("beautyPass"))) {
            const vantu_sdk::Scene &sdkScene = solver->scene;
            const String finalPath = sdkScene ? sdkScene->vsiPath(pass.get()) : String("");
            const String tempPath = sdkScene ? sdkScene->vsiTempPath(pass.get()) : String("");
            VsiHeader finalHeader;
            VsiHeader tempHeader;
            const bool finalResumable =
                resumable(finalPath, pass, solver->sceneHash, finalHeader);
            const bool tempResumable = resumable(tempPath, pass, solver->sceneHash, tempHeader);
            // The temporary file wins only if it can be resumed and the final one is unusable,
            // absent or behind. With 64 iterations against 40 it replaces the final file; at 64
            // against 64 the final file stays and the temporary one is removed.
            const bool keepTemp = tempResumable && (!finalResumable || !fs::Path::isFile(finalPath) ||
                                                    tempHeader.iterations > finalHeader.iterations);
            if (keepTemp)
                fs::moveFile(tempPath, finalPath);
            else if (!tempPath.isEmpty())
                fs::rmFile(tempPath);
        }
        delete solver;
    }
    // The old pointers now dangle, so the whole list is replaced.
    m_solvers = ds::Vector<Solver *>();
}

// Swaps the pass's solver for a fresh one at the same place in the list and queues that one alone.
bool Vantu::reRender(const String &passName, uint64_t hash)
{
    // Comes before the lookup and the delete, so the solver is not taken away before the stop call
    // has returned.
    stop(true);
    const vantu_sdk::Scene &sdkScene = m_scene->sdkScene;
    const Node pass = sdkScene.findNode(passName);
    Solver *old = pass ? findSolver(passName) : nullptr;
    if (!old) {
        logError("Cannot find solver for pass '%s'.", passName.buf());
        return false;
    }
    // Remembered so that the new solver takes the old one's position and the order of the list is
    // kept.
    const uint64_t index = uint64_t(m_solvers.find(old));
    // A plain delete: the choice between render-state files made in deleteSolvers does not happen
    // here.
    delete m_solvers.extract(index);
    Solver *solver = createSolver(pass, nullptr);
    // The old solver is already gone at this point, so after a failure the list is one entry
    // shorter and findSolver no longer finds the pass.
    if (!solver) {
        logError("Cannot create solver for pass '%s'.", passName.buf());
        return false;
    }
    m_solvers.insert(index, solver);
    ds::Vector<Solver *> run;
    run.push_back(solver);
    return m_renderQueue.start(nullptr, run, m_scene, hash);
}

// For an ended solver the result tells whether the file was written. For one still running, true
// means only that the request was handed over.
bool Vantu::writeImage(const String &pass, const String &path, uint64_t bits,
                       const String &colorSpace)
{
    Solver *solver = findSolver(pass);
    if (!solver)
        return false;
    if (solver->ended.load())
        return solver->writeImageFile(path, bits, colorSpace);
    solver->requestImage(path, bits, colorSpace);
    return true;
}

} // namespace qx::vantu
