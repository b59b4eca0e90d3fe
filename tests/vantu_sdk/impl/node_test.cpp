#include "vantu_sdk/impl/node.h"

#include "scenedouble.h"
#include "support/logcapture.h"
#include "vantu_sdk/impl/input.h"
#include "vantu_sdk/impl/nodeiterator.h"
#include "vantu_sdk/interfaces/ilayout.h"
#include "vantu_sdk/interfaces/inodeiterator.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/nodeobserver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

using impl::Input;
using impl::Node;
using interfaces::IInput;
using interfaces::INode;
using interfaces::IOutput;

double storedReal(const IInput *input)
{
    return static_cast<const Input *>(input)->value().as<double>();
}

INode *storedNode(const IInput *input)
{
    return static_cast<const Input *>(input)->value().as<INode *>();
}

std::vector<std::string> errors(const qx::test::LogCapture &log)
{
    return log.texts(LogType::Error);
}

// Records every call in a journal shared with the scene double.
class JournalObserver : public NodeObserver {
public:
    JournalObserver(std::vector<std::string> &journal, const char *tag)
        : m_journal(journal), m_tag(tag)
    {
    }
    void onInputChanged(vantu_sdk::Input input) override
    {
        m_journal.push_back(m_tag + " " + str(input->path()));
        if (m_onCall)
            m_onCall();
    }
    void onInputConnected(vantu_sdk::Input input) override
    {
        m_journal.push_back(m_tag + " connected " + str(input->path()));
    }
    std::function<void()> m_onCall;

private:
    std::vector<std::string> &m_journal;
    std::string m_tag;
};

// Procedures of a test type, reporting into one journal per test.
std::vector<std::string> *s_procJournal = nullptr;

void journalChanged(const IInput *input)
{
    if (s_procJournal)
        s_procJournal->push_back("proc " + str(input->path()));
}

bool initAddsInput(INode *node, void **data)
{
    // Init runs last: the prototype's inputs and values are already there.
    IInput *size = node->input(String("size"));
    node->createInput(String("fromInit"), AttrType::Real)->setReal(storedReal(size) * 2.0);
    *data = std::malloc(16);
    return true;
}

bool freeForgets(INode *, void **)
{
    return true;
}

bool freeReleases(INode *, void **data)
{
    std::free(*data);
    *data = nullptr;
    return true;
}

class NodeTest : public ::testing::Test {
protected:
    std::vector<std::string> journal;
    SceneDouble scene{&journal};
};

TEST_F(NodeTest, CloneCopiesThePrototypeAndRunsInitLast)
{
    NodePtr proto = makeNode(&scene, "box", "box");
    StringVector bases;
    bases.push_back(String("mesh"));
    bases.push_back(String("node"));
    proto->setBases(bases);
    proto->labels().set(String("en"), String("Box"));
    proto->createInput(String("size"), AttrType::Real)->setReal(1.5);
    proto->setProcs({initAddsInput, nullptr, nullptr, nullptr, freeReleases, nullptr});
    journal.clear();

    NodePtr box(proto->clone(&scene, String("box1")));
    EXPECT_EQ(box->refCount(), 1);
    EXPECT_EQ(box->scene(), &scene);
    EXPECT_STREQ(box->name().buf(), "box1");
    EXPECT_STREQ(box->typeDesc().buf(), "box [mesh, node]");
    EXPECT_EQ(box->bases().get(), proto->bases().get()); // shared, not copied
    EXPECT_STREQ(box->label(String("en")).buf(), "Box");
    // The type's texts are shared until one node writes its own.
    box->labels().set(String("en"), String("Crate"));
    proto->helps().set(String("en"), String("A box."));
    EXPECT_STREQ(proto->label(String("en")).buf(), "Box");
    EXPECT_STREQ(box->label(String("en")).buf(), "Crate");
    EXPECT_STREQ(box->help(String("en")).buf(), "");
    EXPECT_TRUE(box->isTypeOf(String("mesh")));
    ASSERT_EQ(box->inputCount(), 2u);
    EXPECT_STREQ(box->input(uint64_t(0))->path().buf(), "box1.size");
    EXPECT_NE(box->input(uint64_t(0)), proto->input(uint64_t(0)));
    EXPECT_EQ(storedReal(box->input(String("fromInit"))), 3.0);
    EXPECT_NE(box->data(), nullptr);
    EXPECT_EQ(proto->inputCount(), 1u);
    EXPECT_EQ(proto->data(), nullptr);
    // Cloning itself announces nothing; Init's edits are ordinary changes.
    EXPECT_EQ(journal, (std::vector<std::string>{"added box1.fromInit",
                                                 "changed box1.fromInit from Real 0"}));
}

TEST_F(NodeTest, DestructionReportsDataThatFreeLeftBehind)
{
    struct Case {
        NodeFreeProc free;
        bool leaks;
    };
    const Case cases[] = {{freeForgets, true}, {freeReleases, false}, {nullptr, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.leaks);
        NodePtr proto = makeNode(&scene, "lamp", "lamp");
        proto->createInput(String("size"), AttrType::Real);
        proto->setProcs({initAddsInput, nullptr, nullptr, nullptr, c.free, nullptr});
        Node *lamp = proto->clone(&scene, String("lamp1"));
        void *data = lamp->data();
        journal.clear();
        qx::test::LogCapture log;
        lamp->decRef();
        if (c.leaks) {
            EXPECT_EQ(errors(log), std::vector<std::string>{
                                       "MEMORY LEAK: user data not freed for node 'lamp1'."});
            std::free(data); // the node does not free the record
        } else {
            EXPECT_TRUE(errors(log).empty());
        }
        EXPECT_TRUE(journal.empty());
    }
}

TEST_F(NodeTest, InputsHeldElsewhereOutliveTheirNodeWithoutIt)
{
    NodePtr node = makeNode(&scene, "box", "box1");
    IInput *object = node->createInput(String("o"), AttrType::Object);
    IInput *member = object->createInput(String("m"), AttrType::Real);
    member->incRef();
    node.reset();
    EXPECT_EQ(member->node(), nullptr);
    EXPECT_TRUE(member->setReal(2.0)); // changes silently now
    member->decRef();
}

TEST_F(NodeTest, CreatesAndFindsInputsByNameAndIndex)
{
    NodePtr node = makeNode(&scene, "box", "box1");
    IInput *a = node->createInput(String("a"), AttrType::Real);
    EXPECT_EQ(node->createInput(String("a"), AttrType::Real), a);
    IInput *aInt = node->createInput(String("a"), AttrType::Int);
    EXPECT_NE(aInt, a);
    EXPECT_EQ(node->input(String("a")), a);
    // Null asks for a still untyped input, so a typed one does not count.
    IInput *aNull = node->createInput(String("a"), AttrType::Null);
    EXPECT_NE(aNull, a);
    EXPECT_EQ(aNull->type(), AttrType::Null);
    EXPECT_EQ(node->inputCount(), 3u);

    EXPECT_TRUE(node->hasInput(String("a"), AttrType::Real));
    EXPECT_FALSE(node->hasInput(String("a"), AttrType::Int)); // only the first is looked at
    EXPECT_FALSE(node->hasInput(String("A"), AttrType::Null));
    EXPECT_TRUE(node->hasInput(uint64_t(2), AttrType::Null));
    EXPECT_FALSE(node->hasInput(uint64_t(3), AttrType::Null));

    qx::test::LogCapture log;
    EXPECT_EQ(static_cast<const Node &>(*node).input(String("A")), a);
    EXPECT_EQ(node->input(uint64_t(7)), nullptr);
    EXPECT_FALSE(node->removeInput(uint64_t(7)));
    EXPECT_EQ(static_cast<const Node &>(*node).input(String("missing")), nullptr);
    EXPECT_EQ(errors(log),
              (std::vector<std::string>{"Input index 7 out of range (3) for 'box' node 'box1'.",
                                        "Input index 7 out of range (3) for 'box' node 'box1'.",
                                        "Input 'missing' not found in 'box' node 'box1'."}));
    log.clear();
    journal.clear();
    // The non-const lookup turns a miss into an untyped input.
    IInput *adHoc = node->input(String("extra"));
    ASSERT_NE(adHoc, nullptr);
    EXPECT_EQ(adHoc->type(), AttrType::Null);
    EXPECT_EQ(node->inputCount(), 4u);
    EXPECT_EQ(errors(log),
              std::vector<std::string>{"Input 'extra' not found in 'box' node 'box1'."});
    // It is announced once, when a value gives it a type.
    EXPECT_TRUE(journal.empty());
    adHoc->setInt(1);
    EXPECT_EQ(journal,
              (std::vector<std::string>{"added box1.extra", "changed box1.extra from Int 0"}));
}

TEST_F(NodeTest, ReportsInputsAddedAndRemovedToTheScene)
{
    NodePtr node = makeNode(&scene, "box", "box1");
    scene.setUndo(true);
    IInput *a = node->createInput(String("a"), AttrType::Real);
    node->createArray(String("list"), AttrType::Vec3);
    EXPECT_EQ(node->createArray(String("list"), AttrType::Vec3), node->input(String("list")));
    node->meta()->createInput(String("note"), AttrType::String);
    EXPECT_EQ(node->meta(), node->input(String("_meta")));
    a->incRef();
    EXPECT_TRUE(node->removeInput(String("A")));
    EXPECT_EQ(node->findInput(String("a")), nullptr);
    a->decRef();
    // Each report is its own undo step; meta inputs are never announced.
    EXPECT_EQ(journal,
              (std::vector<std::string>{"pushUndo", "added box1.a", "popUndo '' ''", "pushUndo",
                                        "added box1.list", "popUndo '' ''", "pushUndo",
                                        "removed box1.a (2 refs)", "popUndo '' ''"}));

    journal.clear();
    node->setMuted(true);
    node->setDirty(false);
    node->createInput(String("b"), AttrType::Real);
    EXPECT_TRUE(node->clearInputs());
    EXPECT_EQ(node->inputCount(), 0u);
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(node->dirtyFlag());
}

TEST_F(NodeTest, FindsInputsByPath)
{
    NodePtr node = makeNode(&scene, "mesh", "m");
    IInput *steps = node->createArray(String("steps"), AttrType::Object);
    IInput *step = steps->appendElement();
    IInput *xform = step->createInput(String("xform"), AttrType::Mat4);
    steps->appendElement();
    IInput *color = node->createInput(String("color"), AttrType::Rgba);
    IInput *o = node->createInput(String("o"), AttrType::Object);
    IInput *x = o->createInput(String("x"), AttrType::Real);
    IInput *col = node->createInput(String("col"), AttrType::Real);
    IInput *grid = node->createArray(String("grid"), AttrType::Array);
    IInput *cell = static_cast<impl::Input *>(grid->appendElement())
                       ->create(String("[0]"), AttrType::Real, AttrType::Null);

    struct Case {
        const char *path;
        IInput *expected;
    };
    const Case cases[] = {
        {"color", color},
        {"m.color", color},
        // Names that are the start of other names, and paths that go on past an input.
        {"col", col},
        {"colo", nullptr},
        {"m.colorx", nullptr},
        {"m.col.x", nullptr},
        {"m.o", o},
        {"m.o.x.y", nullptr},
        {"m.steps[1]", steps->input(uint64_t(1))},
        {"m.steps[0]xform", nullptr},
        {"m.steps.[0]", nullptr},
        {"m..o", nullptr},
        {"m.grid[0][0]", cell},
        {"m.grid[0].[0]", nullptr},
        {"m.steps", steps},
        {"steps[0].xform", xform},
        {"m.steps[1].xform", steps->input(uint64_t(1))->input(String("xform"))},
        {"m.o.x", x},
        {"o.X", nullptr},
        {"m.steps[2]", nullptr},
        {"m", nullptr},
    };
    qx::test::LogCapture log;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(node->findInput(String(c.path)), c.expected);
    }
    EXPECT_EQ(steps->inputCount(), 2u); // findInput creates nothing
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(NodeTest, ParsedInputPathsAppendMissingElements)
{
    NodePtr node = makeNode(&scene, "xform", "x1");
    IInput *children = node->createArray(String("children"), AttrType::Node);
    IInput *list = node->createArray(String("list"), AttrType::Real);
    IInput *steps = node->createArray(String("steps"), AttrType::Object);
    steps->appendElement()->createInput(String("time"), AttrType::Real);

    IInput *appended = node->parseInputPath(String("x1.children[*]"));
    ASSERT_NE(appended, nullptr);
    EXPECT_EQ(children->inputCount(), 1u);
    EXPECT_STREQ(appended->path().buf(), "x1.children[0]");

    IInput *third = node->parseInputPath(String("x1.list[2]"));
    EXPECT_EQ(list->inputCount(), 3u);
    EXPECT_EQ(third, list->input(uint64_t(2)));
    EXPECT_EQ(node->parseInputPath(String("list[1]")), list->input(uint64_t(1)));

    IInput *time = node->parseInputPath(String("x1.steps[1].time"));
    ASSERT_NE(time, nullptr);
    EXPECT_STREQ(time->path().buf(), "x1.steps[1].time");

    EXPECT_EQ(node->parseInputPath(String("list")), list);
    EXPECT_EQ(node->parseInputPath(String("x1")), nullptr);
    EXPECT_EQ(node->parseInputPath(String("")), nullptr);
    EXPECT_EQ(node->parseInputPath(String("x1.nothing")), nullptr);
    EXPECT_EQ(node->parseInputPath(String("x1.steps[0].nothing")), nullptr);
    EXPECT_EQ(node->parseInputPath(String("x1.steps[0].time[0]")), nullptr);
}

TEST_F(NodeTest, RefusesArrayIndicesFarBeyondTheElementCount)
{
    NodePtr node = makeNode(&scene, "xform", "x1");
    IInput *list = node->createArray(String("list"), AttrType::Real);
    qx::test::LogCapture log;
    EXPECT_EQ(node->parseInputPath(String("x1.list[4000000000]")), nullptr);
    EXPECT_EQ(list->inputCount(), 0u);
    EXPECT_EQ(errors(log),
              std::vector<std::string>{
                  "Invalid input array index: [4000000000] (array 'x1.list' has 0 elements)."});
    // A reasonable jump still fills the gap.
    EXPECT_NE(node->parseInputPath(String("x1.list[99]")), nullptr);
    EXPECT_EQ(list->inputCount(), 100u);
}

TEST_F(NodeTest, TypeTestsNamesAndTexts)
{
    NodePtr node = makeNode(&scene, "box", "myBox");
    StringVector bases;
    bases.push_back(String("mesh"));
    bases.push_back(String("node"));
    node->setBases(bases);
    EXPECT_TRUE(node->isTypeOf(String("box")));
    EXPECT_TRUE(node->isTypeOf(String("node")));
    EXPECT_FALSE(node->isTypeOf(String("Node")));
    StringVector none;
    EXPECT_FALSE(node->isTypeOf(none));
    StringVector some;
    some.push_back(String("light"));
    some.push_back(String("mesh"));
    EXPECT_TRUE(node->isTypeOf(some));

    NodePtr bare = makeNode(&scene, "xform", "x");
    EXPECT_STREQ(bare->typeDesc().buf(), "xform");

    // No label in any language: the display name, title-cased.
    EXPECT_STREQ(node->label(String("en")).buf(), "My Box");
    node->helps().set(String("en"), String("A box."));
    EXPECT_STREQ(node->help(String("fr")).buf(), "A box.");

    IInput *name = node->createInput(String("name"), AttrType::String);
    name->setString("  \t ");
    EXPECT_STREQ(node->displayName().buf(), "myBox");
    EXPECT_TRUE(node->setDisplayName(String(" Crate ")));
    EXPECT_STREQ(node->displayName().buf(), "Crate");
    EXPECT_STREQ(node->label(String("en")).buf(), "Crate");

    qx::test::LogCapture log;
    EXPECT_FALSE(bare->setDisplayName(String("x")));
    EXPECT_EQ(errors(log), std::vector<std::string>{"Input 'name' not found in 'xform' node 'x'."});

    EXPECT_EQ(bare->convertTo(String("box")), nullptr);
    EXPECT_EQ(journal.back(), "convert x to box");
    Node orphan;
    EXPECT_EQ(orphan.convertTo(String("box")), nullptr);
}

TEST_F(NodeTest, FilePathNodes)
{
    NodePtr node = makeNode(&scene, "path", "tex");
    for (const char *name : {"dir", "file", "ext"})
        node->createInput(String(name), AttrType::String);
    struct Case {
        const char *dir, *file, *ext, *path;
    };
    const Case cases[] = {
        {"/a", "b", "png", "/a/b.png"},
        {"/a/", "b", ".png", "/a/b.png"},
        // An absolute file without a folder keeps its root; the extension is the resolver's.
        {"", "/a/b", "png", "/a/b.png"},
        {"", "/a/b.png", ".png", "/a/b.png.png"},
        {"", "", "png", ""},
        {"", "b", "png", "b.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(node->setPath(String(c.dir), String(c.file), String(c.ext)));
        EXPECT_STREQ(node->asPath().buf(), c.path);
    }
    EXPECT_STREQ(node->displayName().buf(), "b.png");

    node->setPath(String("/a"), String("old"), String("jpg"));
    journal.clear();
    EXPECT_TRUE(node->setPath(String("/b"), String("new"), String("png")));
    ASSERT_GE(journal.size(), 4u);
    EXPECT_EQ(journal[0], "pushUndo");
    EXPECT_EQ(journal[1], "pushEvent");
    EXPECT_EQ(journal[journal.size() - 2], "popEvent");
    EXPECT_EQ(journal.back(), "popUndo 'New.png = new.png' 'New.png = old.jpg'");

    NodePtr plain = makeNode(&scene, "box", "b");
    qx::test::LogCapture log;
    EXPECT_FALSE(plain->isPath());
    EXPECT_STREQ(plain->asPath().buf(), "");
    EXPECT_FALSE(plain->setPath(String("/a"), String("b"), String("c")));
    EXPECT_EQ(errors(log), std::vector<std::string>{"Cannot read node 'b' as a path."});
}

TEST_F(NodeTest, ObserversSceneAndChangedProcedureHearChangesInOrder)
{
    s_procJournal = &journal;
    NodePtr node = makeNode(&scene, "box", "box1");
    node->setProcs({nullptr, nullptr, nullptr, nullptr, nullptr, journalChanged});
    IInput *a = node->createInput(String("a"), AttrType::Real);
    JournalObserver first(journal, "first");
    JournalObserver second(journal, "second");
    EXPECT_TRUE(node->subscribe(&first));
    EXPECT_FALSE(node->subscribe(&first));
    EXPECT_TRUE(node->subscribe(&second));

    scene.setUndo(true);
    journal.clear();
    ASSERT_TRUE(a->setReal(2.0));
    EXPECT_EQ(journal, (std::vector<std::string>{"pushUndo", "first box1.a", "second box1.a",
                                                 "changed box1.a from Real 0", "proc box1.a",
                                                 "popUndo '' ''"}));

    // An observer removed by an earlier one in the same delivery is not called.
    first.m_onCall = [&] { node->unsubscribe(&second); };
    journal.clear();
    a->setReal(3.0);
    EXPECT_EQ(journal,
              (std::vector<std::string>{"pushUndo", "first box1.a", "changed box1.a from Real 2",
                                        "proc box1.a", "popUndo '' ''"}));
    first.m_onCall = nullptr;

    // Inside an open undo group no group of its own is opened.
    scene.pushUndoGroup();
    journal.clear();
    a->setReal(4.0);
    EXPECT_EQ(journal.front(), "first box1.a");
    scene.popUndoGroup(String(""), String(""));

    EXPECT_FALSE(node->unsubscribe(&second));
    node->setMuted(true);
    node->setDirty(false);
    journal.clear();
    a->setReal(5.0);
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(node->dirtyFlag());
    EXPECT_TRUE(node->unsubscribeAll());
    EXPECT_FALSE(node->unsubscribeAll());
    s_procJournal = nullptr;
}

TEST_F(NodeTest, ConnectionsReachObserversAndSceneButNotTheChangedProcedure)
{
    s_procJournal = &journal;
    NodePtr source = makeNode(&scene, "tex", "tex1");
    IOutput *out = source->createOutput(String("out"), AttrType::Real);
    NodePtr node = makeNode(&scene, "box", "box1");
    node->setProcs({nullptr, nullptr, nullptr, nullptr, nullptr, journalChanged});
    IInput *a = node->createInput(String("a"), AttrType::Real);
    JournalObserver first(journal, "first");
    JournalObserver second(journal, "second");
    node->subscribe(&first);
    node->subscribe(&second);
    scene.setUndo(true);
    journal.clear();

    ASSERT_TRUE(a->connect(out));
    EXPECT_EQ(journal, (std::vector<std::string>{
                           "pushUndo", "first connected box1.a", "second connected box1.a",
                           "connected box1.a to tex1.out from nothing", "popUndo '' ''"}));
    node->setMuted(true);
    node->setDirty(false);
    journal.clear();
    a->disconnect();
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(node->dirtyFlag());
    node->unsubscribeAll();
    s_procJournal = nullptr;
}

TEST_F(NodeTest, HashCombinesNameAndInputs)
{
    auto combine = [](uint64_t h, uint64_t v) {
        return h ^ (v + 0x9e3779b9ULL + (h << 6) + (h >> 2));
    };
    NodePtr node = makeNode(&scene, "box", "box1");
    StringVector bases;
    bases.push_back(String("mesh"));
    node->setBases(bases);
    IInput *size = node->createInput(String("size"), AttrType::Real);
    size->setReal(2.0);
    node->meta()->createInput(String("note"), AttrType::String)->setString("x");
    node->createInput(String("ev"), AttrType::Real)->setReal(3.0);
    StringVector none;
    StringVector skipEv;
    skipEv.push_back(String("ev"));
    // Inputs whose hash is 0 (meta inputs, skipped names) leave it unchanged.
    EXPECT_EQ(node->hash(skipEv), combine(String("box1").hash(), size->hash(skipEv)));
    EXPECT_NE(node->hash(none), node->hash(skipEv));

    StringVector ownType;
    ownType.push_back(String("light"));
    ownType.push_back(String("mesh"));
    EXPECT_EQ(node->hash(ownType), 0u);

    NodePtr twin = makeNode(&scene, "box", "box2");
    twin->createInput(String("size"), AttrType::Real)->setReal(2.0);
    StringVector byType;
    byType.push_back(String("__node_name__"));
    byType.push_back(String("ev"));
    EXPECT_NE(twin->hash(skipEv), node->hash(skipEv));
    EXPECT_EQ(twin->hash(byType), node->hash(byType));

    // A file-path node hashes its file name and extension, not its folder.
    NodePtr first = makeNode(&scene, "path", "p1");
    NodePtr second = makeNode(&scene, "path", "p2");
    for (Node *path : {first.get(), second.get()})
        for (const char *name : {"dir", "file", "ext"})
            path->createInput(String(name), AttrType::String);
    first->setPath(String("/a"), String("tex"), String("png"));
    second->setPath(String("/b"), String("tex"), String("png"));
    EXPECT_EQ(first->hash(byType), second->hash(byType));
    second->setPath(String("/b"), String("tex"), String("jpg"));
    EXPECT_NE(first->hash(byType), second->hash(byType));
}

// a reads b through a connection and c through a Node value; d reads a's output.
class DependencyTest : public NodeTest {
protected:
    void SetUp() override
    {
        IOutput *bOut = b->createOutput(String("out"), AttrType::Real);
        a->createInput(String("in"), AttrType::Real)->connect(bOut);
        a->createInput(String("link"), AttrType::Node)->setNode(c.get());
        d->createInput(String("in"), AttrType::Real)
            ->connect(a->createOutput(String("out"), AttrType::Real));
    }
    void TearDown() override { a->input(String("link"))->setNode(nullptr); }

    static std::string walk(interfaces::INodeIterator *iterator)
    {
        std::string out;
        for (INode *node = iterator->first(); node; node = iterator->next())
            out += (out.empty() ? "" : " ") + str(node->name());
        iterator->decRef();
        return out;
    }

    NodePtr a = makeNode(&scene, "mesh", "a");
    NodePtr b = makeNode(&scene, "texture", "b");
    NodePtr c = makeNode(&scene, "material", "c");
    NodePtr d = makeNode(&scene, "mesh", "d");
};

TEST_F(DependencyTest, SerializeWritesTheNodeThenWhatItReads)
{
    const std::string alone = str(a->serialize(false, false));
    EXPECT_EQ(alone.find("mesh a"), 0u) << alone;
    EXPECT_EQ(alone.find("texture b"), std::string::npos);

    const std::string all = str(a->serialize(true, false));
    EXPECT_EQ(all.rfind(alone, 0), 0u) << all;
    const size_t texture = all.find("texture b");
    const size_t material = all.find("material c");
    EXPECT_NE(texture, std::string::npos) << all;
    EXPECT_NE(material, std::string::npos) << all;
    EXPECT_EQ(all.find("mesh d"), std::string::npos) << all;

    // Generated UV helpers are left out.
    NodePtr uvs = makeNode(&scene, "defaultUVs", "uvs");
    c->createInput(String("uvSource"), AttrType::Node)->setNode(uvs.get());
    EXPECT_EQ(str(a->serialize(true, false)).find("defaultUVs"), std::string::npos);
    c->input(String("uvSource"))->setNode(nullptr);
}

TEST_F(DependencyTest, ListsWhatANodeReadsAndOptionallyItsReaders)
{
    EXPECT_EQ(walk(a->dependencies(false, false)), "b c");
    EXPECT_EQ(walk(a->dependencies(true, false)), "b c d");
    EXPECT_EQ(walk(d->dependencies(false, true)), "b c a");
    EXPECT_EQ(walk(b->dependencies(false, false)), "");
    // Following outputs walks on from every node reached.
    EXPECT_EQ(walk(b->dependencies(true, false)), "a c d");
    EXPECT_EQ(b->refCount(), 1);
}

TEST_F(DependencyTest, DeepDirtyTestAsksWhatTheNodeReads)
{
    for (Node *node : {a.get(), b.get(), c.get(), d.get()})
        node->setDirty(false);
    EXPECT_FALSE(d->dirty(true));
    c->setDirty(true);
    EXPECT_FALSE(d->dirty(false));
    EXPECT_TRUE(d->dirty(true));
    EXPECT_TRUE(d->dirtyFlag());  // recorded
    EXPECT_FALSE(a->dirtyFlag()); // the nodes asked are asked shallowly
    // Once the scene knows its dirty state, clean flags answer alone.
    a->setDirty(false);
    scene.setDirtyKnown(true);
    EXPECT_FALSE(a->dirty(true));
    EXPECT_TRUE(c->dirty(false));
}

TEST_F(NodeTest, StashSavesThenRestoresWhatModifiersChange)
{
    NodePtr bend = makeNode(&scene, "modifier", "bend");
    bend->createInput(String("modifies"), AttrType::String)->setString("points,normals,,points");
    NodePtr other = makeNode(&scene, "box", "notAModifier");
    other->createInput(String("modifies"), AttrType::String)->setString("size");
    NodePtr mesh = makeNode(&scene, "mesh", "m");
    IInput *modifiers = mesh->createArray(String("modifiers"), AttrType::Node);
    modifiers->appendElement()->setNode(bend.get());
    modifiers->appendElement()->setNode(other.get());
    modifiers->appendElement();
    const float items[3] = {1, 2, 3};
    BufRef view;
    view.ptr = reinterpret_cast<uint8_t *>(const_cast<float *>(items));
    view.type = DataType::Float;
    view.count = 3;
    IInput *points = mesh->createInput(String("points"), AttrType::Buffer);
    points->setBuffer(view);
    IInput *size = mesh->createInput(String("size"), AttrType::Real);
    size->setReal(1.0);
    IInput *group = mesh->createInput(String("group"), AttrType::Object);
    IInput *normals = group->createInput(String("normals"), AttrType::Vec3);
    normals->setVec3(Vec3d{0, 0, 1});

    mesh->setModifying(true);
    mesh->stash();
    ASSERT_TRUE(mesh->hasInput(String("points_stash"), AttrType::Buffer));
    ASSERT_TRUE(group->hasInput(String("normals_stash"), AttrType::Vec3));
    EXPECT_FALSE(mesh->hasInput(String("size_stash"), AttrType::Null));

    // The modifiers change the values; the next preparation starts from the saved ones.
    const float bent[2] = {9, 9};
    view.ptr = reinterpret_cast<uint8_t *>(const_cast<float *>(bent));
    view.count = 2;
    points->setBuffer(view);
    normals->setVec3(Vec3d{1, 0, 0});
    size->setReal(5.0);
    const uint64_t inputs = mesh->inputCount();
    mesh->stash();
    EXPECT_EQ(mesh->inputCount(), inputs);
    BufRef restored;
    ASSERT_TRUE(points->get(restored, false, nullptr));
    ASSERT_EQ(restored.count, 3u);
    EXPECT_EQ(reinterpret_cast<float *>(restored.ptr)[2], 3.0f);
    Vec3d normal;
    normals->get(normal, false, nullptr);
    EXPECT_EQ(normal.z, 1.0);
    EXPECT_EQ(storedReal(size), 5.0);
    mesh->setModifying(false);
    modifiers->clearInputs();

    // Without "modifiers" nothing happens.
    NodePtr plain = makeNode(&scene, "mesh", "plain");
    plain->createInput(String("points"), AttrType::Real);
    plain->stash();
    EXPECT_EQ(plain->inputCount(), 1u);
}

TEST_F(NodeTest, SetDirtyMarksTheScene)
{
    NodePtr node = makeNode(&scene, "box", "box1");
    node->setDirty(true);
    EXPECT_EQ(scene.changeMarks(), 1);
    node->setDirty(false);
    EXPECT_FALSE(node->dirtyFlag());
    EXPECT_EQ(scene.changeMarks(), 1);
}

TEST_F(NodeTest, NodeValuesStayInOneSceneAndFormNoCycle)
{
    SceneDouble other;
    NodePtr a = makeNode(&scene, "xform", "a");
    NodePtr b = makeNode(&scene, "xform", "b");
    NodePtr c = makeNode(&scene, "xform", "c");
    NodePtr stranger = makeNode(&other, "xform", "stranger");
    IInput *aLink = a->createInput(String("link"), AttrType::Node);
    IInput *bItems = b->createArray(String("items"), AttrType::Node);
    IInput *cLink = c->createInput(String("link"), AttrType::Null);
    ASSERT_TRUE(aLink->setNode(b.get()));
    EXPECT_EQ(b->refCount(), 2);
    ASSERT_TRUE(bItems->appendElement()->setNode(c.get()));

    qx::test::LogCapture log;
    EXPECT_FALSE(cLink->setNode(a.get())); // a -> b -> c -> a
    EXPECT_FALSE(cLink->setNode(c.get()));
    EXPECT_FALSE(cLink->setNode(stranger.get()));
    EXPECT_EQ(cLink->type(), AttrType::Null); // refused before it was typed
    EXPECT_EQ(errors(log), (std::vector<std::string>{
                               "Cannot assign 'a' to 'c.link', as it would create a cycle.",
                               "Cannot assign 'c' to itself at 'c.link'.",
                               "Cannot assign 'stranger' to 'c.link', it is in a different "
                               "scene."}));

    ASSERT_TRUE(aLink->setNode(c.get()));
    EXPECT_EQ(b->refCount(), 1);
    EXPECT_EQ(c->refCount(), 3);
    EXPECT_TRUE(aLink->setNode(nullptr));
    EXPECT_EQ(storedNode(aLink), nullptr);
    EXPECT_EQ(c->refCount(), 2);
}

// Links a reader is about to make, checked together against those there are: a -> b through a
// Node value, b -> c through an array element, d -> c through a connection.
TEST_F(NodeTest, LinksAddedTogetherAreCheckedForCyclesAtOnce)
{
    NodePtr a = makeNode(&scene, "xform", "a");
    NodePtr b = makeNode(&scene, "xform", "b");
    NodePtr c = makeNode(&scene, "xform", "c");
    NodePtr d = makeNode(&scene, "xform", "d");
    ASSERT_TRUE(a->createInput(String("link"), AttrType::Node)->setNode(b.get()));
    ASSERT_TRUE(
        b->createArray(String("items"), AttrType::Node)->appendElement()->setNode(c.get()));
    ASSERT_TRUE(d->createInput(String("in"), AttrType::Real)
                    ->connect(c->createOutput(String("out"), AttrType::Real)));
    const auto node = [&](char name) {
        return name == 'a' ? a.get() : name == 'b' ? b.get() : name == 'c' ? c.get() : d.get();
    };

    struct Case {
        const char *links; // "xy" reads "x will read y"
        bool cycle;
    };
    const Case cases[] = {
        {"", false},
        {"ca", true},             // closes a -> b -> c
        {"cd", true},             // against the connection
        {"cc", true},             // a node reading itself
        {"bd db", true},          // among the added links alone
        {"da", false},            // d -> a -> b -> c beside d -> c
        {"ac ad db bd", true},    // d -> b -> d
        {"ac ad db ca", true},    // the last link closes a -> d -> b -> c -> a
        {"ac ad db dc", false},   // many ways to c, none back
        {"ba ab", true},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.links);
        ds::Vector<Node::Link> links;
        for (const char *at = test.links; *at; at += at[2] ? 3 : 2)
            links.push_back(Node::Link{node(at[0]), node(at[1])});
        EXPECT_EQ(Node::linksCycle(links), test.cycle);
    }
    a->input(String("link"))->setNode(nullptr);
}

bool prepProc(INode *node, void *data)
{
    return node && !data;
}

bool evalProc(EvalCtx *ctx, void *data)
{
    return !ctx && data;
}

bool modifyProc(INode *modifier, INode *target)
{
    return modifier != target;
}

TEST_F(NodeTest, ProceduresAnswerForThemselvesOrByDefault)
{
    NodePtr node = makeNode(&scene, "box", "b");
    EXPECT_FALSE(node->hasNodeInit() || node->hasNodePrep() || node->hasNodeEval() ||
                 node->hasNodeModify() || node->hasNodeFree());
    // Missing Init, Prep and Free succeed; missing Eval and Modify fail.
    EXPECT_TRUE(node->nodeInit());
    EXPECT_TRUE(node->nodePrep());
    EXPECT_FALSE(node->nodeEval(nullptr, nullptr));
    EXPECT_FALSE(node->nodeModify(node.get()));
    EXPECT_TRUE(node->nodeFree());

    node->setProcs({initAddsInput, prepProc, evalProc, modifyProc, freeReleases, nullptr});
    node->createInput(String("size"), AttrType::Real);
    EXPECT_TRUE(node->hasNodeInit() && node->hasNodePrep() && node->hasNodeEval() &&
                node->hasNodeModify() && node->hasNodeFree());
    EXPECT_TRUE(node->nodeInit());
    EXPECT_NE(node->data(), nullptr);
    EXPECT_FALSE(node->nodePrep()); // handed the data record
    int record = 0;
    EXPECT_TRUE(node->nodeEval(nullptr, &record));
    EXPECT_FALSE(node->nodeModify(node.get()));
    EXPECT_TRUE(node->nodeFree());
    EXPECT_EQ(node->data(), nullptr);
}

// A layout that only counts.
class LayoutDouble final : public interfaces::ILayout {
public:
    void incRef() override { ++refs; }
    void decRef() override { --refs; }
    LayoutType type() const override { return LayoutType::Layout; }
    String name() const override { return String("layout"); }
    String label(String) const override { return String("Layout"); }
    bool expand() const override { return true; }
    AttrType attrType() const override { return AttrType::Null; }
    AttrType arrayType() const override { return AttrType::Null; }
    uint64_t numLayouts() const override { return 0; }
    interfaces::ILayout *layout(uint64_t) const override { return nullptr; }
    bool isInvalid() const override { return false; }
    bool isLayout() const override { return true; }
    bool isHeader() const override { return false; }
    bool isInput() const override { return false; }
    bool isObject() const override { return false; }
    bool isObjectArray() const override { return false; }
    bool isSeparator() const override { return false; }
    int refs = 0;
};

TEST_F(NodeTest, LayoutsAreCountedAndSharedWithClones)
{
    LayoutDouble first, second;
    {
        NodePtr proto = makeNode(&scene, "box", "box");
        proto->setLayout(&first);
        proto->setLayout(&first);
        EXPECT_EQ(first.refs, 1);
        NodePtr copy(proto->clone(&scene, String("b1")));
        EXPECT_EQ(copy->layout(), &first);
        EXPECT_EQ(first.refs, 2);
        copy->setLayout(&second);
        EXPECT_EQ(first.refs, 1);
        EXPECT_EQ(second.refs, 1);
    }
    EXPECT_EQ(first.refs, 0);
    EXPECT_EQ(second.refs, 0);
}

class HierarchyTest : public NodeTest {
protected:
    NodePtr makeXform(const char *name)
    {
        NodePtr node = makeNode(&scene, "xform", name);
        node->createArray(String("children"), AttrType::Node);
        scene.addNode(node.get());
        return node;
    }
};

TEST_F(HierarchyTest, IndexInGivesPositionsOrCodes)
{
    NodePtr root = makeXform("root");
    NodePtr child = makeXform("child");
    NodePtr noChildren = makeNode(&scene, "box", "n1");
    NodePtr notArray = makeNode(&scene, "box", "n2");
    notArray->createInput(String("children"), AttrType::Real);
    NodePtr realArray = makeNode(&scene, "box", "n3");
    realArray->createArray(String("children"), AttrType::Real);

    struct Case {
        const INode *parent;
        int64_t expected;
    };
    const Case cases[] = {{nullptr, -5},
                          {noChildren.get(), -4},
                          {notArray.get(), -3},
                          {realArray.get(), -2},
                          {root.get(), -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(child->indexIn(c.parent), c.expected);
        if (c.expected != -1) {
            EXPECT_FALSE(child->parentTo(const_cast<INode *>(c.parent)));
        }
    }

    NodePtr other = makeXform("other");
    ASSERT_TRUE(other->parentTo(root.get()));
    ASSERT_TRUE(child->parentTo(root.get()));
    EXPECT_FALSE(child->parentTo(root.get()));
    EXPECT_EQ(child->indexIn(root.get()), 1);

    EXPECT_TRUE(other->uparentFrom(root.get()));
    EXPECT_FALSE(other->uparentFrom(root.get()));
    IInput *children = root->input(String("children"));
    EXPECT_EQ(children->inputCount(), 2u);
    EXPECT_EQ(storedNode(children->input(uint64_t(0))), nullptr);
    EXPECT_EQ(child->indexIn(root.get()), 1);
}

TEST_F(HierarchyTest, GathersDescendantsDepthFirstOnce)
{
    NodePtr root = makeXform("root");
    NodePtr a = makeXform("a");
    NodePtr b = makeXform("b");
    NodePtr leaf = makeNode(&scene, "box", "leaf");
    scene.addNode(leaf.get());
    NodePtr grand = makeXform("grand");
    a->parentTo(root.get());
    b->parentTo(root.get());
    leaf->parentTo(a.get());
    grand->parentTo(a.get());
    // b shares the leaf: listed once.
    root->input(String("children"))->appendElement(); // an empty slot is skipped
    b->input(String("children"))->appendElement()->setNode(leaf.get());

    auto names = [](const ds::Vector<INode *> &nodes) {
        std::string out;
        for (const INode *node : nodes)
            out += str(node->name()) + " ";
        return out;
    };
    EXPECT_EQ(names(root->gatherChildren(0)), "a b ");
    EXPECT_EQ(names(root->gatherChildren(1)), "a leaf grand b ");
    EXPECT_EQ(names(root->gatherChildren(-1)), "a leaf grand b ");
    EXPECT_EQ(leaf->gatherChildren(-1).size(), 0u);

    // The iterator form holds the same nodes, each counted while it lives.
    interfaces::INodeIterator *children = root->children(1);
    EXPECT_EQ(children->count(), 4u);
    EXPECT_EQ(children->first(), a.get());
    EXPECT_EQ(grand->refCount(), 3); // the test, a's "children" and the iterator
    children->decRef();
    EXPECT_EQ(grand->refCount(), 2);
    children = leaf->children(-1);
    EXPECT_EQ(children->count(), 0u);
    children->decRef();
}

TEST_F(HierarchyTest, GatheringStopsAtANodeThatIsItsOwnAncestor)
{
    NodePtr root = makeXform("root");
    NodePtr a = makeXform("a");
    a->parentTo(root.get());
    // No check prevents this loop in the hierarchy; gathering must still end.
    IInput *back = a->input(String("children"))->appendElement();
    static_cast<Input *>(back)->setNodeTree(nullptr); // bypass the cycle check of setNode
    ASSERT_TRUE(back->setNode(root.get()));
    static_cast<Input *>(back)->setNodeTree(a.get());
    EXPECT_EQ(root->gatherChildren(-1).size(), 2u);
    back->setNode(nullptr);
}

} // namespace
} // namespace qx::vantu_sdk::test
