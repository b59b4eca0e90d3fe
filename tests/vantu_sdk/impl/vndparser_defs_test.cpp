/*
 * Checks how a document of node definitions becomes types in a scene: comment removal, refusal
 * with exact messages, the order of definition, and what a type inherits from its bases. Most
 * tests pass a JSON text through parse(), which returns the result together with the logged
 * messages, and then read the types back through small helpers that turn them into lists of names.
 * Comment removal and the walk over the dependencies are called directly. Base lists run from the
 * root towards the strongest base, and later entries win over earlier ones, which explains most of
 * the expected values.
 */
#include "vantu_sdk/impl/vndparser.h"

#include "support/logcapture.h"
#include "vantu_sdk/impl/input.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/impl/scene.h"
#include "vantu_sdk/interfaces/iattrinfo.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/ilayout.h"
#include "vantu_sdk/scene.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::vantu_sdk::impl {
namespace {

using Names = std::vector<std::string>;
using Scene = vantu_sdk::Scene;

// What one parse gave. The tests compare the messages as whole lists, so their number and order
// count as well as their wording.
struct Outcome {
    bool ok;
    Names errors;
    Names warnings;
};

Outcome parse(const Scene &scene, const std::string &text)
{
    // The capture has to be in place before parseDefs logs anything, and both lists are read while
    // it still exists.
    qx::test::LogCapture log;
    const bool ok = scene->parseDefs(String(text.c_str()));
    return {ok, log.texts(LogType::Error), log.texts(LogType::Warning)};
}

// Casts to the implementation class, which the tests need for labels, helps and base lists.
// Callers use the result without a check, so they first assert that the parse succeeded.
Node *def(const Scene &scene, const char *type)
{
    return static_cast<Node *>(scene->findDef(String(type)));
}

Names names(const StringVector &list)
{
    Names out;
    for (const String &name : list)
        out.push_back(name.buf());
    return out;
}

Names inputNames(const Node *node)
{
    Names out;
    for (uint64_t i = 0; i < node->inputCount(); ++i)
        out.push_back(node->input(i)->name().buf());
    return out;
}

// Lists the direct children only; the content of a group needs a second call on that child. A null
// layout gives an empty list, so tests for a type without a layout compare the pointer itself.
Names layoutNames(const interfaces::ILayout *layout)
{
    Names out;
    for (uint64_t i = 0; layout && i < layout->numLayouts(); ++i)
        out.push_back(layout->layout(i)->name().buf());
    return out;
}

// Relies on ids that start at 0 and rise by one in the order in which the types were defined.
Names definitionOrder(const Scene &scene)
{
    Names out;
    for (int64_t id = 0; id < int64_t(scene->defCount()); ++id)
        out.push_back(scene->findDefByID(id)->type().buf());
    return out;
}

std::string label(const Node *node, const char *language)
{
    const String *text = const_cast<Node *>(node)->labels().tryGet(String(language));
    return text ? text->buf() : "<none>";
}

std::string help(const Node *node, const char *language)
{
    const String *text = const_cast<Node *>(node)->helps().tryGet(String(language));
    return text ? text->buf() : "<none>";
}

TEST(VndParserDefs, CommentsAreRemovedOutsideQuotedStretches)
{
    struct Case {
        const char *text;
        const char *expected;
    };
    // A line comment ends before the line break, which stays, be it \n, \r\n or a lone \r; a block
    // comment takes its line breaks with it. In the case with x, y and z, "x" is copied, //y is
    // dropped up to the \r, the quoted slashes are copied as text, and z follows. A quote or block
    // comment that is never closed runs to the end of the text.
    const Case cases[] = {
        {"a // note\nb", "a \nb"},
        {"a // note\r\nb", "a \r\nb"},
        {"x // to the end", "x "},
        {"\"http://host/path\"", "\"http://host/path\""},
        // An escaped quote ends the protected stretch, so the slashes after it start a comment.
        {"\"a\\\"//b\"\n", "\"a\\\"\n"},
        {"a/* block\n */b", "ab"},
        // The end marker is searched from the opening asterisk: "/*/" is a whole comment.
        {"a/*/b*/c", "ab*/c"},
        {"a/* open", "a"},
        {"a/b", "a/b"},
        {"\"open", "\"open"},
        {"", ""},
        // Runs of plain text meet slashes and quotes at their very ends.
        {"a/", "a/"},
        {"/", "/"},
        {"/\"//\"/", "/\"//\"/"},
        {"\"x\"//y\r\"//\"z", "\"x\"\r\"//\"z"},
        {"a//", "a"},
        {"a/**/", "a"},
        {"a/*", "a"},
        {"\"\"\"\"", "\"\"\"\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Both sides are C strings, for which EXPECT_EQ would compare the addresses and not the
        // characters.
        EXPECT_STREQ(VndParser::stripComments(String(c.text)).buf(), c.expected);
    }
}

TEST(VndParserDefs, MalformedDocumentsAreRefusedWithTheirMessage)
{
    struct Case {
        const char *text;
        Names errors;
    };
    // Where several messages are expected, they run from the inner cause to the outer context. The
    // document with A alone is refused although it names no base, because each type other than
    // node gets node as a base. In the last case A's own real x is in place before the string x of
    // S is applied, so the conflict is reported against A.
    const Case cases[] = {
        {"[]", {"VND: json input is invalid (not an object)."}},
        {R"({"node": {}, "A": {"bases": "node"}})",
         {"VND: expected array for bases element, found string."}},
        {R"({"node": {}, "A": {"bases": ["node", 3]}})",
         {"VND: expected string for bases child-element, found number."}},
        {R"({"node": {}, "maths": {}, "A": {"bases": ["maths", "maths"]}})",
         {"VND: node base 'maths' specified more than once."}},
        {R"({"node": {}, "A": {"bases": ["B"]}, "B": {"bases": ["A"]}})",
         {"VND: dependency cycle detected."}},
        {R"({"node": {}, "A": {"bases": ["A"]}})", {"VND: type 'A' cannot have itself as a base."}},
        {R"({"node": {}, "A": {"bases": ["X"]}})", {"VND: unknown base node type 'X'."}},
        {R"({"A": {}})", {"VND: unknown base node type 'node'."}},
        {R"({"node": {}, "1a": {}})", {"VND: '1a' is not a valid node type name."}},
        {R"({"node": {}, "A": "text"})",
         {"VND: definition of node type 'A' must be an object, not string."}},
        {R"({"node": {}, "A": {"internal": 1}})",
         {"VND: 'internal' of node type 'A' must be a boolean, not number."}},
        {R"({"node": {}, "A": {"inputs": []}})",
         {"VND: 'inputs' must be an obejct, not array.", "VND: failed to parse node type 'A'."}},
        {R"({"node": {}, "A": {"outputs": "out"}})",
         {"VND: 'outputs' must be an obejct, not string.", "VND: failed to parse node type 'A'."}},
        {R"({"node": {}, "A": {"outputs": {"out": {"type": "node"}}}})",
         {"Cannot create output out 'Node' (type not supported for output).",
          "VND: failed to create 'Node' output for 'out'.",
          "VND: failed to parse 'outputs' for node type 'A'.",
          "VND: failed to parse node type 'A'."}},
        {R"({"node": {}, "A": {"label": "Label"}})",
         {"VND: failed to parse ''label' for node type 'A'.",
          "VND: failed to parse node type 'A'."}},
        {R"({"node": {}, "A": {"help": {"en": 1}}})",
         {"VND: failed to parse 'help' for node type 'A'.", "VND: failed to parse node type 'A'."}},
        // A base's definition that does not fit the type fails when the type inherits it.
        {R"({"node": {}, "S": {"inputs": {"x": {"type": "string"}}},
             "A": {"bases": ["S"], "inputs": {"x": {"type": "real"}}}})",
         {"VND: attempting to redefine Real A.x to String.",
          "VND: failed to parse 'inputs' for node type 'A'.",
          "VND: failed to extend node 'A' with definition 'S'."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Each case needs a new scene, because nearly all of them define node and a scene refuses
        // a type that it already holds.
        Scene scene;
        const Outcome outcome = parse(scene, c.text);
        EXPECT_FALSE(outcome.ok);
        Names expected = c.errors;
        // This message closes the list after every refusal, so the table leaves it out.
        expected.push_back("Failed to parse json.");
        EXPECT_EQ(outcome.errors, expected);
    }
}

TEST(VndParserDefs, TextsThatAreNoJsonAndEmptyDocuments)
{
    Scene scene;
    const Outcome empty = parse(scene, "");
    EXPECT_FALSE(empty.ok);
    // Fatal, since the next line reads the first element.
    ASSERT_EQ(empty.errors.size(), 2u);
    // Only the start is compared; what follows is the JSON library's own wording and position.
    EXPECT_EQ(empty.errors[0].rfind("VND: [json.exception.parse_error", 0), 0u) << empty.errors[0];

    // The same scene is used again after the refused text. Once the comments are gone, a bare pair
    // of braces is left, which is a valid document that defines no types.
    const Outcome nothing = parse(scene, "// nothing but a comment\n{ /* no types */ }");
    EXPECT_TRUE(nothing.ok);
    EXPECT_TRUE(nothing.errors.empty());
    EXPECT_EQ(scene->defCount(), 0u);
}

TEST(VndParserDefs, BasesGiveTheDefinitionOrderAndTheBaseLists)
{
    Scene scene;
    // Upper case sorts before lower case, so AB is reached before B but has to wait for it: A, B,
    // AB. In the same way blank pulls maths forward, and number finds maths already defined. A
    // type given as null counts as one with nothing of its own.
    const Outcome outcome = parse(scene, R"({
        "node": {}, "maths": {}, "number": {"bases": ["maths"]},
        "A": {}, "B": {}, "AB": {"bases": ["A", "B"]},
        "blank": {"bases": ["", "maths"]}, "none": {"bases": []}, "plain": null
    })");
    // The streamed part is evaluated only when the assertion fails, and a refused document logs at
    // least one error, so front() has an element to return.
    ASSERT_TRUE(outcome.ok) << outcome.errors.front();
    EXPECT_TRUE(outcome.warnings.empty());

    // Names in byte order, each after its bases.
    EXPECT_EQ(definitionOrder(scene),
              (Names{"node", "A", "B", "AB", "maths", "blank", "none", "number", "plain"}));
    struct Case {
        const char *type;
        Names baseList;
    };
    // node stands first in every list, even for types that do not name it, and its own list holds
    // just itself. AB names A and then B but gets B before A: the last entry wins, so the base
    // named first is the strongest.
    const Case cases[] = {
        {"node", {"node"}},         {"maths", {"node"}},          {"number", {"node", "maths"}},
        {"AB", {"node", "B", "A"}}, {"blank", {"node", "maths"}}, {"none", {"node"}},
        {"plain", {"node"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(names(def(scene, c.type)->bases()), c.baseList);
    }
}

TEST(VndParserDefs, DefinitionsAreInheritedAlongTheBaseList)
{
    Scene scene;
    const Outcome outcome = parse(scene, R"({
        "node": {"abstract": true,
                 "inputs": {"name": {"type": "string", "label": {"en": "Name"}}},
                 "help": {"en": "Every node.", "es": "Cada nodo."}},
        "shape": {"abstract": true, "label": {"en": "Base Shape", "es": "Forma"},
                  "help": {"en": "A shape."},
                  "inputs": {"size": {"type": "real", "value": 2}, "color": {"type": "rgba"}}},
        "box": {"bases": ["shape"],
                "inputs": {"size": {"type": "real", "value": 3}, "depth": {"type": "real"}}},
        "flagged": {"abstract": null, "internal": true},
        "repeated": {"label": {"en": "First"}},
        "repeated": {"label": {"en": "Second"}}
    })");
    ASSERT_TRUE(outcome.ok) << outcome.errors.front();

    const Node *box = def(scene, "box");
    // The abstract flag is not inherited: node and shape both set it, and box is still concrete.
    EXPECT_FALSE(box->isAbstract());
    EXPECT_TRUE(def(scene, "shape")->isAbstract());
    // "name" first, then the type's own inputs, then those only its bases declare.
    EXPECT_EQ(inputNames(box), (Names{"name", "depth", "size", "color"}));
    // The type's own value 3 beats the inherited 2, and shape keeps its 2, so overriding an input
    // does not change the base.
    EXPECT_EQ(static_cast<Input *>(box->input(String("size")))->value().as<double>(), 3.0);
    EXPECT_EQ(
        static_cast<Input *>(def(scene, "shape")->input(String("size")))->value().as<double>(),
        2.0);
    // The English label is the type's own; other languages and the help come from the last
    // definition in the chain that gives them.
    EXPECT_EQ(label(box, "en"), "Box");
    EXPECT_EQ(label(box, "es"), "Forma");
    // Languages are inherited one by one. The English help of shape replaces that of node, while
    // the Spanish text of node comes through because shape has none.
    EXPECT_EQ(help(box, "en"), "A shape.");
    EXPECT_EQ(help(box, "es"), "Cada nodo.");

    const Node *flagged = def(scene, "flagged");
    // A null flag is accepted and leaves the type concrete, whereas a number for "internal" is
    // refused in the test of malformed documents.
    EXPECT_FALSE(flagged->isAbstract());
    EXPECT_TRUE(flagged->isInternal());
    EXPECT_EQ(help(flagged, "en"), "Every node.");
    EXPECT_EQ(inputNames(flagged), (Names{"name"}));

    // A type written twice in one document is no error; the later definition replaces the earlier
    // one. Only a type that the scene already holds is refused.
    EXPECT_EQ(label(def(scene, "repeated"), "en"), "Second");
}

TEST(VndParserDefs, LayoutsStartWithTheNameAndPassToTypesWithoutTheirOwn)
{
    Scene scene;
    const Outcome outcome = parse(scene, R"({
        "node": {"inputs": {"name": {"type": "string"}}},
        "A": {"inputs": {"a": {"type": "real"}}, "layout": ["a"]},
        "B": {"inputs": {"b": {"type": "real"}}, "layout": ["b"]},
        "AB": {"bases": ["A", "B"]},
        "ABC": {"bases": ["AB"]},
        "C": {"bases": ["A"], "inputs": {"c": {"type": "real"}}, "layout": ["c", "----", "a"]},
        "bare": {}
    })");
    ASSERT_TRUE(outcome.ok) << outcome.errors.front();
    const interfaces::ILayout *a = def(scene, "A")->layout();
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->isLayout());
    // The layout of A names only a; the parser puts the inherited name input in front.
    EXPECT_EQ(layoutNames(a), (Names{"name", "a"}));
    EXPECT_EQ(layoutNames(def(scene, "C")->layout()).front(), "name");
    // The four entries are name, c, the separator and a. The separator takes a place of its own,
    // so code that walks a layout must expect entries that are not inputs.
    EXPECT_EQ(layoutNames(def(scene, "C")->layout()).size(), 4u);
    // The last base-list entry with a layout wins: AB's list is node, B, A.
    EXPECT_EQ(def(scene, "AB")->layout(), a);
    // Inherited in this pass and passed on.
    EXPECT_EQ(def(scene, "ABC")->layout(), a);
    // bare does inherit the name input, but no layout is made up for it: a type has one only if it
    // or one of its bases declares one.
    EXPECT_EQ(def(scene, "bare")->layout(), nullptr);
    EXPECT_EQ(def(scene, "node")->layout(), nullptr);
}

// A document parsed into a scene that already holds types (a node library's document after
// the built-in one) takes its bases' definitions from the documents that defined them.
TEST(VndParserDefs, LaterDocumentsInheritFromTheTypesOfTheScene)
{
    Scene scene;
    const Outcome first = parse(scene, R"({
        "node": {"inputs": {"name": {"type": "string", "label": {"en": "Label Of Name"}}},
                 "help": {"en": "Every node."}},
        "texture": {"abstract": true, "inputs": {"uv": {"type": "vec2"}},
                    "layout": [{"header": {"en": "Mapping"}, "layout": ["uv"]}]},
        "colorTexture": {"bases": ["texture"], "inputs": {"tint": {"type": "rgba"}}}
    })");
    ASSERT_TRUE(first.ok);

    // The second layout entry has a "base" and no list of its own. It takes over the group headed
    // Mapping from the layout of texture, a type that only the first document defines.
    const Outcome outcome = parse(scene, R"({
        "myTexture": {"bases": ["colorTexture"], "inputs": {"gain": {"type": "real"}},
                      "layout": ["gain", {"header": "Mapping", "base": "texture"}]},
        "myPlain": {}
    })");
    ASSERT_TRUE(outcome.ok) << outcome.errors.front();
    EXPECT_TRUE(outcome.warnings.empty());

    const Node *mine = def(scene, "myTexture");
    // Naming colorTexture alone is enough; its base texture and the root are added in front of it.
    EXPECT_EQ(names(mine->bases()), (Names{"node", "texture", "colorTexture"}));
    EXPECT_EQ(inputNames(mine), (Names{"name", "gain", "uv", "tint"}));
    EXPECT_EQ(help(mine, "en"), "Every node.");
    // Only the first document declares this input, so its label shows that the description travels
    // with it.
    const interfaces::IInput *name = mine->input(String("name"));
    ASSERT_NE(name->info(), nullptr);
    EXPECT_STREQ(name->info()->label(String("en")).buf(), "Label Of Name");
    EXPECT_EQ(layoutNames(mine->layout()), (Names{"name", "gain", "Mapping"}));
    // Index 2 is the borrowed group, after name at 0 and gain at 1.
    EXPECT_EQ(layoutNames(mine->layout()->layout(2)), (Names{"uv"}));

    EXPECT_EQ(names(def(scene, "myPlain")->bases()), (Names{"node"}));
    EXPECT_EQ(help(def(scene, "myPlain"), "en"), "Every node.");
    EXPECT_EQ(def(scene, "myPlain")->layout(), nullptr);

    // The scene's types cannot be defined again, and nothing of such a document is defined.
    const uint64_t count = scene->defCount();
    // Nothing is wrong with fresh itself. It sorts before texture, so the unchanged count shows
    // that a type reached before the duplicate is not left behind in the scene.
    const Outcome again = parse(scene, R"({"fresh": {}, "texture": {}})");
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.errors, (Names{"VND: duplicate definition of type 'texture' in scene.",
                                   "Failed to parse json."}));
    EXPECT_EQ(scene->defCount(), count);
}

TEST(VndParserDefs, GetDependenciesListsEveryAncestorOnceDepthFirst)
{
    // Each edge runs from a type to one of its bases. From D the walk goes to B and follows it
    // down through A to node before it turns to C; A is reached again from there but is not listed
    // twice. D itself is not part of the result.
    ds::TopoMap<String> map;
    map.addEdge(String("D"), String("B"));
    map.addEdge(String("D"), String("C"));
    map.addEdge(String("B"), String("A"));
    map.addEdge(String("C"), String("A"));
    map.addEdge(String("A"), String("node"));
    ds::Vector<String> out;
    VndParser::getDependencies(map, map.find(String("D")), out);
    Names listed;
    for (const String &name : out)
        listed.push_back(name.buf());
    EXPECT_EQ(listed, (Names{"B", "A", "node", "C"}));

    ds::Vector<String> none;
    // A null start is allowed and adds nothing to the list.
    VndParser::getDependencies(map, nullptr, none);
    EXPECT_TRUE(none.empty());
}

} // namespace
} // namespace qx::vantu_sdk::impl
