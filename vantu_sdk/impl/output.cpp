/*
 * Hands a node's computed values to the inputs of other nodes and keeps both ends of a connection
 * in step. A connection is stored twice: the output lists the input and owns a reference on it,
 * and the input learns its source through setConnection, so connect and disconnect update both
 * sides before they notify the input's node. A read goes from an eval overload through evalAt to
 * the node's nodeEval, which may evaluate further outputs on the same stack. Thread-local state
 * measures how deep that recursion has gone; beyond the limit an evaluation fails and is noted on
 * the scene.
 */
#include "vantu_sdk/impl/output.h"

#include "foundation/bufref.h"
#include "foundation/logging.h"
#include "vantu_sdk/evalctx.h"
#include "vantu_sdk/impl/input.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/impl/scene.h"
#include "vantu_sdk/interfaces/iattrinfo.h"
#include "vantu_sdk/interfaces/iinput.h"

namespace qx::vantu_sdk::impl {

using interfaces::IInput;

namespace {

// The cast is unchecked: the pointer must really be an Input, or using the result is undefined.
Input *implInput(IInput *input)
{
    return static_cast<Input *>(input);
}

Node *implNode(interfaces::INode *node)
{
    return static_cast<Node *>(node);
}

// Puts the caller's output and data back into a context, also when the procedure throws.
class ContextRestore {
public:
    // Binds to the context's fields themselves and saves their present values, so it has to be
    // built before either field is overwritten.
    ContextRestore(interfaces::IOutput *&output, void *&data)
        : m_outputField(output), m_dataField(data), m_output(output), m_data(data)
    {
    }
    // Replaces the saved pair; the values passed last are the ones the destructor writes back.
    void keep(interfaces::IOutput *output, void *data)
    {
        m_output = output;
        m_data = data;
    }
    ~ContextRestore()
    {
        m_outputField = m_output;
        m_dataField = m_data;
    }
    ContextRestore(const ContextRestore &) = delete;
    ContextRestore &operator=(const ContextRestore &) = delete;

private:
    interfaces::IOutput *&m_outputField;
    void *&m_dataField;
    interfaces::IOutput *m_output;
    void *m_data;
};

} // namespace

// --- Life cycle -------------------------------------------------------------------------

Output::Output(Node *node, const String &name, AttrType type, DataType bufferType)
    : m_name(name), m_type(type),
      m_bufferType(type == AttrType::Buffer ? bufferType : DataType::Null), m_node(node)
{
}

Output::~Output()
{
    // Each input leaves the list before it is touched, so the list never holds an input whose
    // reference has been dropped.
    while (m_inputs.count > 0) {
        IInput *input = m_inputs[m_inputs.count - 1];
        m_inputs.pop_back();
        // An input that already names another output keeps that connection and only loses the
        // reference held here.
        if (input->output() == this)
            implInput(input)->setConnection(nullptr);
        input->decRef();
    }
    if (m_info) {
        m_info->decRef();
        m_info = nullptr;
    }
}

void Output::incRef()
{
    m_refCount.fetch_add(1);
}

void Output::decRef()
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    if (m_refCount.fetch_sub(1) == 1)
        delete this;
}

// Joined when asked for, not kept: a large scene holds an output or more per node, twice (the
// window's scene and the renderer's copy), and paths are asked for by messages and lookups only.
String Output::path() const
{
    return m_node ? m_node->name() + String(".") + m_name : m_name;
}

// --- Identity and metadata --------------------------------------------------------------

String Output::typeString() const
{
    return String(attrTypeName(m_type));
}

String Output::desc() const
{
    // A node labelled "Ball" with an output labelled "Color" gives "Ball : Color"; without a node
    // only the output's part remains.
    const String own = label(String("auto"));
    return m_node ? m_node->label(String("auto")) + String(" : ") + own : own;
}

String Output::label(const String &language) const
{
    if (m_info) {
        // An info with no text for the language falls through to the name, so the label is empty
        // only when the name is.
        const String text = m_info->label(language);
        if (!text.isEmpty())
            return text;
    }
    return m_name;
}

String Output::help(const String &language) const
{
    return m_info ? m_info->help(language) : String("");
}

interfaces::INode *Output::node() const
{
    return m_node;
}

uint64_t Output::index() const
{
    // The position is not stored but searched for among the node's outputs, so the cost grows with
    // their number.
    if (m_node) {
        const uint64_t count = m_node->outputCount();
        for (uint64_t i = 0; i < count; ++i)
            if (m_node->output(i) == this)
                return i;
    }
    // 0 is also the index of a real first output, so this log line is the only sign that the
    // search failed.
    logError("Output::index() called on orphan output '%s', returning 0.", path().buf());
    return 0;
}

void Output::setInfo(interfaces::IAttrInfo *info)
{
    // The new info is counted before the old one is released: setting the same info again could
    // otherwise destroy it in between.
    if (info)
        info->incRef();
    if (m_info)
        m_info->decRef();
    m_info = info;
}

// Expands to one exact type test per entry of the type table, so a type added there gets its test
// here.
#define QX_OUTPUT_TYPE_TEST_DEF(name)                                                              \
    bool Output::is##name() const                                                                  \
    {                                                                                              \
        return m_type == AttrType::name;                                                           \
    }
QX_ATTR_TYPE_TESTS(QX_OUTPUT_TYPE_TEST_DEF)
#undef QX_OUTPUT_TYPE_TEST_DEF

bool Output::isBuffer(DataType type) const
{
    // DataType::Null acts as a wildcard: it matches a buffer output of whatever element type.
    return m_type == AttrType::Buffer && (type == DataType::Null || type == m_bufferType);
}

uint64_t Output::hash(const StringVector &) const
{
    // Only name and type enter the hash; the skip list is ignored, and connecting inputs leaves
    // the result unchanged.
    const uint64_t h = m_name.hash();
    const uint64_t t = String(int32_t(m_type)).hash();
    return h ^ (t + 0x9e3779b9ULL + (h << 6) + (h >> 2));
}

// --- Connections ------------------------------------------------------------------------

bool Output::canConnect(IInput *input) const
{
    // Refuses silently, unlike connect, so it can be asked as a plain question.
    if (!input || !input->node() || !m_node)
        return false;
    const interfaces::INode *inputNode = input->node();
    // Both nodes must belong to the same scene, and a node cannot feed itself.
    if (inputNode == m_node || inputNode->scene() != m_node->scene())
        return false;
    if (!canFeed(m_type, input->type()))
        return false;
    // The input's node must not already feed this output's node.
    return !Node::dependsOn(m_node, inputNode);
}

bool Output::connect(IInput *input)
{
    // An output whose node has gone feeds nothing.
    if (!input || !input->node() || !m_node || input->node() == m_node)
        return false;
    if (connectedTo(input))
        return true;
    // This test and the type test below are repeated in canConnect; they are made here first so
    // that each refusal gets its own message. What canConnect can still refuse afterwards is a
    // cycle.
    if (input->node()->scene() != m_node->scene()) {
        logError("Cannot connect %s '%s' to %s '%s': different scenes.",
                 attrTypeName(input->type()), input->path().buf(), attrTypeName(m_type),
                 path().buf());
        return false;
    }
    if (!canFeed(m_type, input->type())) {
        logError("Cannot connect %s '%s' to %s '%s': incompatible types.",
                 attrTypeName(input->type()), input->path().buf(), attrTypeName(m_type),
                 path().buf());
        return false;
    }
    if (!canConnect(input)) {
        logError("Cannot connect '%s' to '%s': would create a cycle.", input->path().buf(),
                 path().buf());
        return false;
    }
    // An input has one source, so connecting it elsewhere moves it. Unlisting leaves the previous
    // output's reference in place, which keeps the input alive through the notification.
    auto *previous = static_cast<Output *>(input->output());
    if (previous)
        previous->unlist(input);
    list(input);
    implInput(input)->setConnection(this);
    implNode(input->node())->onInputConnected(input, this, previous);
    // Drops the reference the previous output held. A moved input therefore ends with the count it
    // had: one taken by list, one released here.
    if (previous)
        input->decRef();
    return true;
}

void Output::disconnect(IInput *input)
{
    // An input not listed here is left alone, so disconnecting twice does no harm to its count.
    if (!input || !unlist(input))
        return;
    implInput(input)->setConnection(nullptr);
    if (input->node())
        implNode(input->node())->onInputConnected(input, nullptr, this);
    // Released last, because this may be the final reference and the lines above still use the
    // input.
    input->decRef();
}

bool Output::connectedTo(IInput *input) const
{
    return input && m_inputs.find(input) >= 0;
}

IInput *Output::input(uint64_t index) const
{
    if (index < m_inputs.count)
        return m_inputs[index];
    logError("Index (%s) out of range for %s '%s' [count=%s].", String(index).buf(),
             attrTypeName(m_type), m_name.buf(), String(m_inputs.count).buf());
    return nullptr;
}

void Output::list(IInput *input)
{
    input->incRef();
    m_inputs.push_back(input);
}

bool Output::unlist(IInput *input)
{
    bool found = false;
    // The search starts over after each removal, since extracting an element invalidates the
    // positions found before.
    for (int64_t i = m_inputs.find(input); i >= 0; i = m_inputs.find(input)) {
        m_inputs.extract(uint64_t(i));
        found = true;
    }
    return found;
}

// --- Evaluation -------------------------------------------------------------------------

namespace {

// Where the outermost evaluation on this thread began, whose node's it is, and how much stack
// the chain below it may take: a chain of connected nodes is evaluated one call deeper per node.
thread_local const char *t_evaluationStart = nullptr;
thread_local Node *t_evaluationOutermost = nullptr;
// Each thread has its own limit, so a thread with a different stack size needs its own call of
// setEvaluationStack.
thread_local uint64_t t_evaluationStack = DefaultEvaluationStack;

// Lives for the length of one evalAt call. The first on a thread marks the starting point and
// clears it on the way out; nested ones only compare against it.
class EvaluationDepth {
public:
    explicit EvaluationDepth(Node *node)
    {
        // The frame address stands for the current stack position. The distance is taken as start
        // minus here, which counts on a stack that grows downwards: a start at 0x9000 and a frame
        // at 0x7000 give 0x2000, or 8192 bytes used.
        const auto *here = static_cast<const char *>(__builtin_frame_address(0));
        if (!t_evaluationStart) {
            t_evaluationStart = here;
            t_evaluationOutermost = node;
            m_outermost = true;
        } else {
            m_tooDeep = uint64_t(t_evaluationStart - here) > t_evaluationStack;
        }
    }
    ~EvaluationDepth()
    {
        // Only the object that set the mark clears it; a nested one doing so would restart the
        // measurement halfway down the chain.
        if (m_outermost) {
            t_evaluationStart = nullptr;
            t_evaluationOutermost = nullptr;
        }
    }
    EvaluationDepth(const EvaluationDepth &) = delete;
    EvaluationDepth &operator=(const EvaluationDepth &) = delete;
    bool tooDeep() const { return m_tooDeep; }

private:
    bool m_outermost = false;
    bool m_tooDeep = false;
};

// Kept by the refused node's scene for a report after the render or evaluation: this runs in
// per-sample code.
void noteRefused(Node *node)
{
    // A node whose scene is null or of another implementation yields a null cast, and the refusal
    // goes unrecorded.
    if (auto *scene = dynamic_cast<Scene *>(node->scene()))
        scene->evaluationCut().note(node, t_evaluationOutermost);
}

} // namespace

} // namespace qx::vantu_sdk::impl

namespace qx::vantu_sdk {

// Affects the calling thread only, and applies from the next evalAt on that thread.
void setEvaluationStack(uint64_t bytes)
{
    impl::t_evaluationStack = bytes;
}

bool reportEvaluationCut(interfaces::IScene *scene)
{
    auto *own = dynamic_cast<impl::Scene *>(scene);
    // False for a null or foreign scene as well as when report itself returns false.
    return own && own->evaluationCut().report();
}

void resetEvaluationCut(interfaces::IScene *scene)
{
    if (auto *own = dynamic_cast<impl::Scene *>(scene))
        own->evaluationCut().reset();
}

} // namespace qx::vantu_sdk

namespace qx::vantu_sdk::impl {

bool Output::evalAt(void *value, EvalCtx *ctx) const
{
    if (!m_node)
        return false;
    // Must stay alive until nodeEval returns, since nested evaluations measure from the mark it
    // holds.
    const EvaluationDepth depth(m_node);
    if (depth.tooDeep()) {
        noteRefused(m_node);
        return false;
    }
    // The context stores a non-const output pointer, while evaluation is offered on const outputs.
    auto *self = const_cast<Output *>(this);
    // The outermost caller may pass no context; a local one then serves this evaluation and
    // whatever nodeEval passes it on to.
    if (!ctx) {
        EvalCtx own;
        own.m_output = self;
        own.m_data = m_node->data();
        return m_node->nodeEval(&own, value);
    }
    // Nested evaluations share the caller's context: each sees its own output during its
    // call and leaves the caller's in place afterwards.
    ContextRestore restore(ctx->m_output, ctx->m_data);
    interfaces::IOutput *callerOutput = ctx->output();
    ctx->m_output = self;
    void *callerData = ctx->data();
    restore.keep(callerOutput, callerData);
    ctx->m_data = m_node->data();
    return m_node->nodeEval(ctx, value);
}

// Each overload passes just the address of its value, so nodeEval is told no type except through
// the output named in the context. It works directly on the caller's variable, without the
// intermediate copy used for BufRef.
#define QX_OUTPUT_EVAL_DEF(T, unused)                                                              \
    bool Output::eval(T &value, EvalCtx *ctx) const                                                \
    {                                                                                              \
        return evalAt(&value, ctx);                                                                \
    }
QX_OUTPUT_EVAL_DEF(bool, ~)
QX_OUTPUT_EVAL_DEF(long long, ~)
QX_OUTPUT_EVAL_DEF(unsigned long long, ~)
QX_OUTPUT_EVAL_DEF(double, ~)
QX_OUTPUT_EVAL_DEF(Vec2d, ~)
QX_OUTPUT_EVAL_DEF(Vec3d, ~)
QX_OUTPUT_EVAL_DEF(Vec4d, ~)
QX_OUTPUT_EVAL_DEF(Pos2d, ~)
QX_OUTPUT_EVAL_DEF(Pos3d, ~)
QX_OUTPUT_EVAL_DEF(Quatd, ~)
QX_OUTPUT_EVAL_DEF(Rgbad, ~)
QX_OUTPUT_EVAL_DEF(Mat3d, ~)
QX_OUTPUT_EVAL_DEF(Mat4d, ~)
QX_OUTPUT_EVAL_DEF(String, ~)
QX_OUTPUT_EVAL_DEF(INodePtr, ~)
#undef QX_OUTPUT_EVAL_DEF

bool Output::eval(BufRef &value, EvalCtx *ctx) const
{
    // The constructor sets this to Null for outputs that are not buffers, so they are refused here
    // before the node is called.
    if (m_bufferType == DataType::Null)
        return false;
    // A failed evaluation leaves the caller's view as it was.
    BufRef result;
    // Gives the view a defined type even if the procedure succeeds without filling it in.
    result.type = DataType::Null;
    if (!evalAt(&result, ctx))
        return false;
    value = result;
    return true;
}

} // namespace qx::vantu_sdk::impl
