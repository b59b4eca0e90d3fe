#include "engine/impl/engine.h"

#include "engine/vantu.h"
#include "foundation/logging.h"
#include "renderer/cameras/nodevalues.h"
#include "renderer/scene/scene.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <chrono>
#include <initializer_list>
#include <system_error>
#include <thread>

namespace qx::vantu_sdk::impl {

namespace {

// The node a node input of node links, read without evaluation; empty when there is none.
Node link(const Node &node, const char *name)
{
    return qx::vantu::nodevalues::readNode(qx::vantu::nodevalues::input(node, name));
}

String parentName(const Input &input)
{
    const interfaces::IInput *parent = input->parent();
    return parent ? parent->name() : String("");
}

// What an input change is compared with: the edited scene's active camera with its parts, the
// beauty pass and the active sun.
struct ActiveNodes {
    explicit ActiveNodes(const Scene &scene)
    {
        if (!scene)
            return;
        settings = Node(scene->settings(false));
        camera = link(settings, "camera");
        sensor = link(camera, "sensor");
        lens = link(camera, "lens");
        region = link(camera, "region");
        beautyPass = link(settings, "beautyPass");
        sun = link(settings, "sun");
        const Node solarContext(scene->solarContext());
        sunDirection = link(solarContext, "direction");
    }

    Node settings, camera, sensor, lens, region, beautyPass, sun, sunDirection;
};

// Edits of inactive cameras (and their parts), of inactive suns and of the transform of an
// inactive camera cannot change the image.
bool irrelevant(const Node &node, const ActiveNodes &active)
{
    const auto inactive = [&node](const char *type, const Node &activeNode) {
        return node.isTypeOf(String(type)) && !(node == activeNode);
    };
    if (inactive("camera", active.camera) || inactive("sensor", active.sensor) ||
        inactive("lens", active.lens) || inactive("region", active.region) ||
        inactive("sun", active.sun))
        return true;
    if (!node.isTypeOf(String("xform")) || node == active.sunDirection)
        return false;
    const NodeVector children = toVector(node->children(0));
    return children.size() == 1 && children[0].isTypeOf(String("camera")) &&
           !(children[0] == active.camera);
}

bool nameIs(const String &name, std::initializer_list<const char *> names)
{
    for (const char *candidate : names)
        if (name == String(candidate))
            return true;
    return false;
}

// Inputs that only change how finished pixels are shown; the first node that matches decides.
bool displayOnly(const Node &node, const Input &input, const ActiveNodes &active)
{
    const String name = input.name();
    if (node == active.settings)
        return nameIs(name, {"colorSpace", "iprDenoise"});
    if (node == active.beautyPass)
        return nameIs(name, {"denoise", "denoiserTextureStrength"});
    if (node == active.camera) {
        const Input mode = qx::vantu::nodevalues::input(node, "exposureMode");
        return name == String("ev") && mode && mode.asString(false, nullptr) == String("both");
    }
    if (node == active.sensor)
        return parentName(input) == String("bloom") ||
               nameIs(name, {"iso", "sharpness", "tonemapping"});
    if (active.sensor && node == link(active.sensor, "tonemapping"))
        return true;
    if (node == active.lens)
        return name == String("diffraction") || parentName(input) == String("filters");
    return node.isTypeOf(String("lensFilter"));
}

} // namespace

bool Engine::rendererHoldsSolvers()
{
    // The solver list changes only under the render mutex. While another thread holds it, a
    // render is being set up, stopped or restarted: the edit is taken as one made during a
    // render, and the running and interactive tests that follow still apply.
    std::unique_lock<std::recursive_mutex> lock(m_renderMutex, std::try_to_lock);
    return !lock.owns_lock() || m_vantu->solvers().size() > 0;
}

bool Engine::queueGate()
{
    return rendererHoldsSolvers() && m_running.load() && interactiveMode();
}

void Engine::queue(int32_t kind, const Node &node, const Input &input)
{
    if (!queueGate())
        return;
    std::lock_guard<std::recursive_mutex> lock(m_actionsMutex);
    {
        // The renderer's abort must not overlap a restart on the update thread; when that
        // holds the render mutex, its next pass aborts for this edit.
        std::unique_lock<std::recursive_mutex> render(m_renderMutex, std::try_to_lock);
        if (render.owns_lock())
            m_vantu->abort(false);
    }
    // Read here, on the editing thread: the update thread replays only what the action holds.
    Action action = Action::capture(kind, node, input, m_coreNames);
    // A drag sends one change after another: the queue keeps the latest value.
    if (!m_actions.empty() && m_actions.back().takesOver(action)) {
        action.edit->nodes = std::move(m_actions.back().edit->nodes);
        m_actions.back() = action;
        return;
    }
    m_actions.push_back(action);
}

void Engine::rememberCoreNames()
{
    CoreNames names;
    names.reset(m_vantu->scene()->sdkScene);
    std::lock_guard<std::recursive_mutex> lock(m_actionsMutex);
    m_coreNames = std::move(names);
}

void Engine::onNodeAdded(Node node)
{
    queue(Action::NodeAdded, node, Input());
}

void Engine::onNodeRemoved(Node node)
{
    queue(Action::NodeRemoved, node, Input());
}

void Engine::onNodeRenamed(Node, String)
{
}

void Engine::onInputAdded(Input input)
{
    queue(Action::InputAdded, input.node(), input);
}

void Engine::onInputRemoved(Input input)
{
    queue(Action::InputRemoved, input.node(), input);
}

void Engine::onInputConnected(Input input)
{
    queue(Action::InputConnected, input.node(), input);
}

bool Engine::coreCopyIsSeparate()
{
    std::lock_guard<std::recursive_mutex> lock(m_applyMutex);
    const Scene core = m_vantu->scene()->sdkScene;
    return core && !(core == editedScene()) && core->nodeCount() > 0;
}

void Engine::onInputChanged(Input input)
{
    if (!input || !rendererHoldsSolvers())
        return;
    if (parentName(input) == String("preview") || input->isMeta())
        return;
    const Node node = input.node();
    {
        std::lock_guard<std::recursive_mutex> lock(m_filterMutex);
        if (!m_filter.empty() && m_filter.find(node) < 0)
            return;
    }
    const ActiveNodes active(Scene(node ? node->scene() : nullptr));
    const bool separate = coreCopyIsSeparate();
    if (irrelevant(node, active)) {
        if (separate)
            copyEdit(input, false);
        return;
    }
    if (displayOnly(node, input, active)) {
        if (separate)
            copyEdit(input, true);
        requestDisplayUpdate();
        return;
    }
    queue(Action::InputChanged, node, input);
}

void Engine::copyEdit(const Input &input, bool runPrep)
{
    std::lock_guard<std::recursive_mutex> lock(m_applyMutex);
    // The solvers go on rendering and read the core scene meanwhile: as they start on the
    // render queue's thread and as they make images. They read it under this lock.
    qx::vantu::Scene *renderScene = m_vantu->scene();
    std::lock_guard<std::recursive_mutex> reads(renderScene->sdkSceneMutex);
    Scene core = renderScene->sdkScene;
    const Input coreInput = findInput(core, input, true);
    if (!coreInput)
        return;
    if (input.type() == AttrType::Node) {
        const Node linked = qx::vantu::nodevalues::readNode(input);
        const Node target = linked ? findNode(core, linked, true) : Node();
        coreInput->setNode(target.get());
    } else {
        coreInput->set(input.get());
    }
    if (runPrep) {
        const Node coreNode = coreInput.node();
        if (coreNode)
            coreNode->nodePrep();
    }
}

void Engine::requestDisplayUpdate()
{
    // The display thread walks the renderer's solver list, which a restart on the update
    // thread replaces; both run under the render mutex. The actions mutex keeps the update
    // thread from taking the queue meanwhile.
    std::lock_guard<std::recursive_mutex> render(m_renderMutex);
    std::lock_guard<std::recursive_mutex> lock(m_actionsMutex);
    const Scene scene = editedScene();
    String pass("");
    if (scene && scene->nodeCount() > 0)
        if (const interfaces::INode *beauty = scene->beautyPass())
            pass = beauty->name();
    std::thread display;
    try {
        display = m_vantu->requestDisplayUpdateNoBlockingGui(pass);
    } catch (const std::system_error &error) {
        logError("The display cannot be updated: %s.", error.what());
        return;
    }
    if (!display.joinable())
        return;
    while (!m_vantu->displayUpdateDone()) {
        doEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    display.join();
}

} // namespace qx::vantu_sdk::impl
