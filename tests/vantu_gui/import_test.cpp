/*
 * Checks the import of 3D models at several levels: whole files through gui::import and
 * gui::importFiles, models built in memory through importModelScene, and single materials through
 * aiReadMaterial. The helpers at the top read values back from nodes by input path and give an
 * empty or default result when something is missing, so a test fails in a comparison instead of
 * crashing. Tests that make nodes start from sceneWithDefs(), since the node types must be defined
 * first, and use LogCapture to check the messages. Two tests run over Assimp's own test models and
 * are skipped when these are not installed.
 */
#include "vantu_gui/import.h"
#include "vantu_gui/windows/defaultscene.h"
#include "vantu_gui/windows/progressdlg.h"

#include "support/logcapture.h"
#include "modelfiles.h"
#include "support/scratchdir.h"

#include "foundation/bufref.h"
#include "foundation/mathtypes.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace qx;
using gui::test::BoxObj;
using gui::test::InstancedDae;
using gui::test::ModelDir;
using gui::test::writeFile;
using vantu_sdk::Node;
using vantu_sdk::Scene;
using vantu_sdk::interfaces::IInput;
using Face = math::VecT<4, uint32_t>;
using Point = math::PosT<3, float>;
using Normal = math::VecT<3, float>;
using Uv = math::VecT<2, float>;

// The capture ends with this function, so messages from loading the definitions do not turn up in
// the log a test captures later. EXPECT is used because a failing ASSERT returns without a value,
// which a function returning a Scene cannot do.
Scene sceneWithDefs()
{
    qx::test::LogCapture quiet;
    Scene scene;
    EXPECT_TRUE(scene.loadDefs(String()));
    return scene;
}

// A buffer input's items, read back as T.
template <class T> std::vector<T> items(const Node &node, const char *path)
{
    // A null node, an unknown path, a failed read and a buffer without data all end in an empty
    // list. Nothing compares T with the type the buffer holds, so the caller must name the right
    // one for the path.
    const IInput *input = node ? node->findInput(String(path)) : nullptr;
    BufRef view;
    if (!input || !input->get(view, false, nullptr) || !view.ptr)
        return {};
    std::vector<T> out(view.count);
    for (uint64_t i = 0; i < view.count; ++i)
        out[i] = *reinterpret_cast<const T *>(view.item(i));
    return out;
}

// Gives a null Node when the node or input is missing or nothing is connected, which lets tests
// use the result directly as a condition.
Node nodeInput(const Node &node, const char *path)
{
    const IInput *input = node ? node->findInput(String(path)) : nullptr;
    vantu_sdk::INodePtr value = nullptr;
    if (input)
        input->get(value, false, nullptr);
    return Node(value);
}

// The nodes of a transform's "children", in order.
std::vector<Node> children(const Node &node)
{
    std::vector<Node> out;
    const IInput *list = node ? node->findInput(String("children")) : nullptr;
    for (uint64_t i = 0; list && i < list->inputCount(); ++i) {
        vantu_sdk::INodePtr value = nullptr;
        // Slots without a node are passed over, such as the one that undo leaves at the end of the
        // world's list. The result can therefore be shorter than inputCount(), and its indices are
        // not slot numbers.
        if (list->input(i)->get(value, false, nullptr) && value)
            out.push_back(Node(value));
    }
    return out;
}

vantu_sdk::Mat4d matrix(const Node &node)
{
    vantu_sdk::Mat4d m;
    if (const IInput *input = node ? node->findInput(String("steps[0].xform")) : nullptr)
        input->get(m, false, nullptr);
    return m;
}

// The type is compared once more for each node, so the counts in the tests hold for exactly this
// type even if the scene also lists nodes of types derived from it.
std::vector<Node> nodesOfType(const Scene &scene, const char *type)
{
    std::vector<Node> out;
    for (const Node &node : scene.nodes(String(type), false))
        if (node->type() == String(type))
            out.push_back(node);
    return out;
}

StringVector stringList(std::initializer_list<std::string> texts)
{
    StringVector list;
    for (const std::string &text : texts)
        list.push_back(String(text.c_str()));
    return list;
}

// The -1 marks an input that is missing or cannot be read. No test expects a negative number, so
// such a value cannot pass by accident.
double real(const Node &node, const char *path)
{
    double value = -1.0;
    if (const IInput *input = node ? node->findInput(String(path)) : nullptr)
        input->get(value, false, nullptr);
    return value;
}

TEST(Import, TheFileDialogFilter)
{
    EXPECT_EQ(gui::importFormatsFilter(),
              QStringLiteral("3DS (*.3ds);;Collada (*.dae);;FBX (*.fbx);;OBJ (*.obj);;STL "
                             "(*.stl);;All supported (*.3ds *.dae *.fbx *.obj *.stl)"));
    // The expected texts are whole entries of the list above, the form in which a Qt file dialog
    // takes its preselected filter. The extension is matched whatever its case, and an unknown
    // extension or an empty path falls back to the entry for all formats.
    const struct {
        const char *path;
        const char *filter;
    } cases[] = {
        {"/m/a.OBJ", "OBJ (*.obj)"},
        {"/m/a.dae", "Collada (*.dae)"},
        {"/m/a.ply", "All supported (*.3ds *.dae *.fbx *.obj *.stl)"},
        {"", "All supported (*.3ds *.dae *.fbx *.obj *.stl)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gui::importFilterFor(QString::fromUtf8(c.path)), QString::fromUtf8(c.filter))
            << c.path;
}

// Steps reach the dialog only once it is shown, their texts cut to 40 characters; a negative
// value shows the busy bar.
TEST(Import, ProgressSteps)
{
    gui::ProgressDlg progress(QStringLiteral("Import"), nullptr);
    progress.maximum = 100;
    const QString longText = QStringLiteral("Mesh: a_rather_long_mesh_name_of_the_model of 12");
    // Not shown yet, so this step must leave the label with the title it was created with.
    gui::setProgress(&progress, longText, 5);
    EXPECT_EQ(progress.dialog.labelText(), QStringLiteral("Import"));
    progress.show();
    gui::setProgress(&progress, longText, 5);
    // The text has 48 characters, so the last eight, "el of 12", are cut off.
    EXPECT_EQ(progress.dialog.labelText(), longText.left(40));
    EXPECT_EQ(progress.dialog.maximum(), 100);
    EXPECT_EQ(progress.dialog.value(), 5);
    gui::setProgress(&progress, QStringLiteral("Analyze model..."), -1);
    // A range of 0 to 0 is how Qt's progress bar is told to show itself as busy.
    EXPECT_EQ(progress.dialog.maximum(), 0);
    // Imports without a window pass no dialog; getting past this line is the check.
    gui::setProgress(nullptr, QStringLiteral("no dialog"), -1);
}

// A node with two meshes gets a holder per mesh, each with its mesh's material; a node with one
// mesh holds it directly and carries the material itself.
TEST(Import, TransformsMeshHoldersAndMaterialsOfAnObjFile)
{
    ModelDir files;
    Scene scene = sceneWithDefs();
    Node root;
    qx::test::LogCapture log;
    ASSERT_TRUE(gui::import(String(files.path("box.obj").c_str()), scene, root, nullptr))
        << log.lines();
    ASSERT_TRUE(root);
    // The two names differ: the display name is the file's name as it is, while the node's own
    // name begins with "ai".
    EXPECT_EQ(std::string(root->displayName().buf()), "box.obj");
    EXPECT_TRUE(std::string(root->name().buf()).starts_with("ai"));

    const std::vector<Node> objects = children(root);
    ASSERT_EQ(objects.size(), 2u);
    const Node box = objects[0], tri = objects[1];
    EXPECT_EQ(std::string(box->displayName().buf()), "box");
    // Its two meshes have different materials, so the transform itself must carry none; each
    // holder below has its own.
    EXPECT_FALSE(nodeInput(box, "material"));

    const std::vector<Node> holders = children(box);
    ASSERT_EQ(holders.size(), 2u);
    std::vector<std::string> materialNames;
    for (size_t i = 0; i < holders.size(); ++i) {
        SCOPED_TRACE(i);
        // A holder is named after its transform with the mesh's position added, so the display
        // names here are "box0" and "box1".
        EXPECT_EQ(std::string(holders[i]->name().buf()),
                  std::string(box->name().buf()) + std::to_string(i));
        EXPECT_EQ(std::string(holders[i]->displayName().buf()), "box" + std::to_string(i));
        const std::vector<Node> meshes = children(holders[i]);
        ASSERT_EQ(meshes.size(), 1u);
        EXPECT_EQ(meshes[0]->type(), String("mesh"));
        EXPECT_EQ(items<Face>(meshes[0], "polygons").size(), 1u);
        const Node material = nodeInput(holders[i], "material");
        ASSERT_TRUE(material);
        materialNames.push_back(material->displayName().buf());
    }
    EXPECT_EQ(materialNames, (std::vector<std::string>{"red", "blue"}));

    // One mesh: the mesh goes right under the transform, the material onto it. The red
    // material is one node for both of its uses.
    const std::vector<Node> triMeshes = children(tri);
    ASSERT_EQ(triMeshes.size(), 1u);
    EXPECT_EQ(triMeshes[0]->type(), String("mesh"));
    // Pointers are compared, because an equal-looking second node would mean the material had been
    // converted twice. Three uses of two materials therefore leave two plastics.
    EXPECT_EQ(nodeInput(tri, "material").get(), nodeInput(holders[0], "material").get());
    EXPECT_EQ(nodesOfType(scene, "plastic").size(), 2u);

    // The mesh without texture coordinates has an empty "uvs" buffer; the others have one
    // per vertex, and every face index lies within the points.
    EXPECT_TRUE(items<Uv>(triMeshes[0], "steps[0].uvs").empty());
    for (const Node &mesh : nodesOfType(scene, "mesh")) {
        const auto points = items<Point>(mesh, "steps[0].points");
        EXPECT_EQ(items<Normal>(mesh, "steps[0].normals").size(), points.size());
        // Triangles are stored in faces of four indices with the last one repeated, so the
        // triangle 0, 1, 2 is kept as 0, 1, 2, 2.
        for (const auto &face : items<Face>(mesh, "polygons")) {
            EXPECT_LT(std::max({face.x, face.y, face.z}), points.size());
            EXPECT_EQ(face.z, face.w);
        }
    }
}

// Two nodes sharing a geometry share one mesh node; the node matrix keeps its translation in
// the last row; Collada texture coordinates are flipped, whatever the case of the extension.
TEST(Import, InstancedMeshesMatricesAndFlippedColladaUvs)
{
    ModelDir files;
    // A copy of the same bytes under an upper-case extension, so any difference in the result can
    // only come from the way the extension is read.
    std::filesystem::copy_file(files.path("inst.dae"), files.path("upper.DAE"));
    for (const char *name : {"inst.dae", "upper.DAE"}) {
        SCOPED_TRACE(name);
        Scene scene = sceneWithDefs();
        Node root;
        qx::test::LogCapture log;
        ASSERT_TRUE(gui::import(String(files.path(name).c_str()), scene, root, nullptr))
            << log.lines();
        const std::vector<Node> meshes = nodesOfType(scene, "mesh");
        ASSERT_EQ(meshes.size(), 1u);
        // Collects the transforms that hold the one mesh node, compared by pointer: two users of a
        // single mesh show that the geometry was shared, not copied.
        std::vector<Node> users;
        for (const Node &x : nodesOfType(scene, "xform"))
            for (const Node &child : children(x))
                if (child.get() == meshes[0].get())
                    users.push_back(x);
        ASSERT_EQ(users.size(), 2u);
        const auto b = std::find_if(users.begin(), users.end(),
                                    [](const Node &x) { return x->displayName() == String("b"); });
        ASSERT_NE(b, users.end());
        // In this row-by-row matrix the last row starts at element 12. Assimp keeps the
        // translation in the last column, so a matrix copied over without transposing would have
        // it at 3, 7 and 11.
        const vantu_sdk::Mat4d m = matrix(*b);
        EXPECT_DOUBLE_EQ(m.m[12], 2.0);
        EXPECT_DOUBLE_EQ(m.m[13], 3.0);
        EXPECT_DOUBLE_EQ(m.m[14], 4.0);
        const auto uvs = items<Uv>(meshes[0], "steps[0].uvs");
        ASSERT_EQ(uvs.size(), 3u);
        // Flipping replaces v by 1 - v: 0.25 becomes 0.75 and 1 becomes 0. Left as they were,
        // those two values would both fail here.
        for (const auto &uv : uvs)
            EXPECT_TRUE(std::abs(uv.y - 0.75f) < 1e-6f || std::abs(uv.y) < 1e-6f) << uv.y;
    }
}

// A model built in memory, for what no file reader lets through.
class Model {
public:
    // aiScene deletes its nodes, meshes and materials in its destructor, so everything attached to
    // it comes from new. Meshes and materials become part of it only in done(), which makes that
    // call necessary before the scene is used.
    Model() { scene.mRootNode = new aiNode("root"); }

    // Vertex v lies at (v, 0, 0), and neither the counts nor the indices are checked, as the tests
    // need models that contradict themselves. The mesh is returned so that the caller can set its
    // material index.
    aiMesh *addMesh(const char *name, unsigned vertexCount,
                    const std::vector<std::vector<unsigned>> &faces, bool normals = true)
    {
        auto *mesh = new aiMesh;
        mesh->mName = aiString(name);
        // Set for every mesh, also for one with a four-cornered face, so the importer has to look
        // at the faces themselves to notice.
        mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
        mesh->mNumVertices = vertexCount;
        mesh->mVertices = new aiVector3D[vertexCount];
        for (unsigned v = 0; v < vertexCount; ++v)
            mesh->mVertices[v] = aiVector3D(float(v), 0, 0);
        if (normals)
            mesh->mNormals = new aiVector3D[vertexCount];
        mesh->mNumFaces = unsigned(faces.size());
        mesh->mFaces = faces.empty() ? nullptr : new aiFace[faces.size()];
        for (size_t f = 0; f < faces.size(); ++f) {
            mesh->mFaces[f].mNumIndices = unsigned(faces[f].size());
            mesh->mFaces[f].mIndices = new unsigned[faces[f].size()];
            std::copy(faces[f].begin(), faces[f].end(), mesh->mFaces[f].mIndices);
        }
        m_meshes.push_back(mesh);
        return mesh;
    }

    // Materials are numbered in the order of these calls, which is the number a mesh's
    // mMaterialIndex refers to.
    aiMaterial *addMaterial()
    {
        m_materials.push_back(new aiMaterial);
        return m_materials.back();
    }

    // Gives the root one child holding the meshes of these indices (which may be out of range).
    void addNode(const char *name, const std::vector<unsigned> &meshes)
    {
        auto *node = new aiNode(name);
        node->mNumMeshes = unsigned(meshes.size());
        node->mMeshes = new unsigned[meshes.size()];
        std::copy(meshes.begin(), meshes.end(), node->mMeshes);
        // addChildren() takes an array of pointers, copies them and sets the parent; from then on
        // the root deletes the node.
        aiNode *children[] = {node};
        scene.mRootNode->addChildren(1, children);
    }

    // Hands the collected meshes and materials over to the scene. To be called once, after
    // everything has been added: a second call would replace the arrays without freeing the first
    // ones, and later additions would not be seen.
    const aiScene &done()
    {
        scene.mNumMeshes = unsigned(m_meshes.size());
        scene.mMeshes = new aiMesh *[m_meshes.size()];
        std::copy(m_meshes.begin(), m_meshes.end(), scene.mMeshes);
        scene.mNumMaterials = unsigned(m_materials.size());
        scene.mMaterials = new aiMaterial *[m_materials.size()];
        std::copy(m_materials.begin(), m_materials.end(), scene.mMaterials);
        return scene;
    }

    aiScene scene;

private:
    std::vector<aiMesh *> m_meshes;
    std::vector<aiMaterial *> m_materials;
};

// Meshes that cannot be imported are reported and left out; the rest of the model imports.
// Face indices are checked against the vertices, so a broken index never reads past them.
TEST(Import, MeshesThatFailTheChecksAreLeftOut)
{
    // Each mesh breaks one rule, and the message shows the name the importer uses: an empty name
    // becomes "aiMesh", and the space in "my mesh" an underscore. In "far" the first face is valid
    // and only the second reaches beyond the three vertices, yet the whole mesh is left out.
    const struct {
        const char *name;
        unsigned vertices;
        std::vector<std::vector<unsigned>> faces;
        bool normals;
        const char *error;
    } cases[] = {
        {"box", 3, {{0, 1, 2}}, false, "Mesh 'box' has no normals, skipping it."},
        {"quad", 4, {{0, 1, 2, 3}}, true, "Mesh 'quad' is not triangulated, skipping it."},
        {"", 3, {}, true, "Mesh 'aiMesh' has no faces, skipping it."},
        {"far",
         3,
         {{0, 1, 2}, {0, 2, 3000000}},
         true,
         "Mesh 'far' has a face index beyond its vertices, skipping it."},
        {"my mesh", 0, {{0, 1, 2}}, true, "Mesh 'my_mesh' has no vertices, skipping it."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        Model model;
        model.addMesh(c.name, c.vertices, c.faces, c.normals);
        model.addMesh("good", 3, {{0, 1, 2}});
        // The broken mesh, the good one, and an index the scene does not have.
        model.addNode("a", {0, 1, 7});
        // This node has nothing but the broken mesh. It makes the message appear a second time,
        // and its transform must still be created.
        model.addNode("b", {0});
        Scene scene = sceneWithDefs();
        Node root;
        qx::test::LogCapture log;
        // The model is already in memory, so the path does not have to lead to a file. The index 7
        // used above must be passed over without a message, as the expected errors are only the
        // two for the broken mesh.
        gui::importModelScene(model.done(), String("/m/model.obj"), scene, root, nullptr);
        // Reported once per use.
        EXPECT_EQ(log.texts(LogType::Error), (std::vector<std::string>{c.error, c.error}));
        const std::vector<Node> meshes = nodesOfType(scene, "mesh");
        ASSERT_EQ(meshes.size(), 1u);
        EXPECT_EQ(meshes[0]->displayName(), String("good"));
        ASSERT_TRUE(root);
        EXPECT_EQ(children(root).size(), 2u);
    }
}

// Importing a file again makes a second copy placed where the first root was; the first copy
// keeps exactly its own meshes, and edited materials are kept and shared.
TEST(Import, ImportingAFileAgain)
{
    ModelDir files;
    Scene scene = sceneWithDefs();
    qx::test::LogCapture log;
    String dir;
    const StringVector paths = stringList({files.path("box.obj")});
    ASSERT_EQ(gui::importFiles(scene, paths, nullptr, dir).count(), 0u) << log.lines();
    const std::vector<Node> firstRoots = children(Node(scene->world(false)));
    ASSERT_EQ(firstRoots.size(), 1u);
    const Node first = firstRoots[0];
    vantu_sdk::Mat4d moved = vantu_sdk::Mat4d::identity;
    // Element 12 is the translation along x. The value serves as a mark to recognise the first
    // copy's placement on the second.
    moved.m[12] = 5.0;
    first->parseInputPath(String("steps[0].xform"))->setMat4(moved);
    Node red;
    for (const Node &plastic : nodesOfType(scene, "plastic"))
        if (plastic->displayName() == String("red"))
            red = plastic;
    ASSERT_TRUE(red);
    // Stands for the user's edits; the second import must neither undo them nor fail to find the
    // material under its new display name.
    red->input(String("roughness"))->setReal(7.0);
    red->setDisplayName(String("renamed"));
    const size_t meshes = nodesOfType(scene, "mesh").size();

    ASSERT_EQ(gui::importFiles(scene, paths, nullptr, dir).count(), 0u) << log.lines();
    const std::vector<Node> roots = children(Node(scene->world(false)));
    ASSERT_EQ(roots.size(), 2u);
    // Both copies come from the same file, but their node names must differ for them to live in
    // one scene.
    EXPECT_NE(roots[1]->name(), first->name());
    EXPECT_DOUBLE_EQ(matrix(roots[1]).m[12], 5.0);
    // The geometry is doubled while the plastics stay at two, since meshes are made anew and
    // materials are found again.
    EXPECT_EQ(nodesOfType(scene, "mesh").size(), 2 * meshes);
    EXPECT_EQ(nodesOfType(scene, "plastic").size(), 2u);
    EXPECT_DOUBLE_EQ(real(red, "roughness"), 7.0);

    // Each copy's holders hold one mesh each, and the copies share no holder.
    for (const Node &root : roots) {
        const Node box = children(root)[0];
        for (const Node &holder : children(box)) {
            EXPECT_EQ(children(holder).size(), 1u) << holder->name().buf();
            EXPECT_EQ(nodeInput(holder, "material")->type(), String("plastic"));
        }
    }
    const Node box0 = children(roots[0])[0], box1 = children(roots[1])[0];
    // If the copies shared a holder, the second import would have added its meshes to the first
    // copy, and moving or changing one would affect the other.
    EXPECT_NE(children(box0)[0].get(), children(box1)[0].get());
    EXPECT_EQ(nodeInput(children(box1)[0], "material").get(), red.get());
}

// The command is one undo step: undo takes every node back out, redo brings them again.
TEST(Import, OneUndoStepAndGroupsOfFiles)
{
    ModelDir files;
    const std::string folder = files.path("my-models");
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(files.path("inst.dae"), folder + "/inst.dae");
    std::filesystem::copy_file(files.path("box.obj"), folder + "/box.obj");
    // Starts like a binary FBX file but has no usable content. The length is given because the
    // text contains a NUL, at which a plain C string would end: 20 characters, the NUL and 11 more
    // make 32.
    writeFile(folder + "/broken.fbx", std::string("Kaydara FBX Binary  \0 not really", 32));

    Scene scene = sceneWithDefs();
    // World and settings are asked for before undo is enabled and the nodes are counted, so that
    // they belong to the starting state and are not taken out again by the undo below.
    Node world(scene->world(true));
    scene->settings(true);
    scene->enableUndo();
    const uint64_t before = scene->nodeCount();
    // The unreadable file stands in the middle, to show that the files after it are still
    // imported.
    const StringVector paths =
        stringList({folder + "/inst.dae", folder + "/broken.fbx", folder + "/box.obj"});
    qx::test::LogCapture log;
    String dir;
    const StringVector failed = gui::importFiles(scene, paths, nullptr, dir);
    ASSERT_EQ(failed.count(), 1u);
    EXPECT_EQ(std::string(failed[0].buf()), folder + "/broken.fbx");
    EXPECT_NE(log.lines().find("Assimp failed to read '" + folder + "/broken.fbx': "),
              std::string::npos)
        << log.lines();
    // The folder of the files is handed back through the last argument.
    EXPECT_EQ(std::string(dir.buf()), folder);

    const std::vector<Node> top = children(world);
    // Files imported together from one folder come under a single group named after it. The hyphen
    // becomes an underscore in the node's name and stays in the display name; the readable files
    // follow in the order they were given.
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0]->name(), String("my_models"));
    EXPECT_EQ(top[0]->displayName(), String("my-models"));
    const std::vector<Node> roots = children(top[0]);
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0]->displayName(), String("inst.dae"));
    EXPECT_EQ(roots[1]->displayName(), String("box.obj"));

    const uint64_t after = scene->nodeCount();
    // Three files, one of them refused, still make a single entry in the undo list.
    EXPECT_EQ(scene->undoList().count(), 1u);
    EXPECT_EQ(std::string(scene->undoList()[0].buf()), "Undo Import");
    ASSERT_TRUE(scene->undo(1));
    EXPECT_EQ(scene->nodeCount(), before) << scene->nodeNames(String()).join(String(" ")).buf();
    EXPECT_TRUE(children(world).empty());
    ASSERT_TRUE(scene->redo(1));
    EXPECT_EQ(scene->nodeCount(), after);

    // A second group from a folder of that name takes the first group's placement.
    vantu_sdk::Mat4d moved = vantu_sdk::Mat4d::identity;
    moved.m[13] = -2.0;
    // This handle was taken before the undo. Redo brought the same node back, so moving it here
    // moves the group that is in the world now.
    top[0]->parseInputPath(String("steps[0].xform"))->setMat4(moved);
    gui::importFiles(scene, paths, nullptr, dir);
    const std::vector<Node> groups = children(world);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_DOUBLE_EQ(matrix(groups[1]).m[13], -2.0);
}

// The keys a test material sets; a negative or empty value leaves the key out.
struct MaterialKeys {
    const char *name = "mat";
    std::vector<float> diffuse = {0.2f, 0.4f, 0.6f};
    std::vector<float> specular = {};
    // Zero still counts as a value to set, as fill() leaves a number out only when it is below
    // zero.
    float opacity = -1;
    float shininess = -1;
    int shading = -1;
    std::string texture = {};
};

// Assimp copies the data of each property, so the local strings and colours may go out of scope
// here. A colour list that is not empty must have three entries.
aiMaterial *fill(aiMaterial *material, const MaterialKeys &keys)
{
    const aiString name(keys.name);
    material->AddProperty(&name, AI_MATKEY_NAME);
    if (!keys.diffuse.empty()) {
        const aiColor3D c(keys.diffuse[0], keys.diffuse[1], keys.diffuse[2]);
        material->AddProperty(&c, 1, AI_MATKEY_COLOR_DIFFUSE);
    }
    if (!keys.specular.empty()) {
        const aiColor3D c(keys.specular[0], keys.specular[1], keys.specular[2]);
        material->AddProperty(&c, 1, AI_MATKEY_COLOR_SPECULAR);
    }
    if (keys.opacity >= 0)
        material->AddProperty(&keys.opacity, 1, AI_MATKEY_OPACITY);
    if (keys.shininess >= 0)
        material->AddProperty(&keys.shininess, 1, AI_MATKEY_SHININESS);
    if (keys.shading >= 0)
        material->AddProperty(&keys.shading, 1, AI_MATKEY_SHADING_MODEL);
    if (!keys.texture.empty()) {
        const aiString texture(keys.texture);
        material->AddProperty(&texture, AI_MATKEY_TEXTURE_DIFFUSE(0));
    }
    return material;
}

vantu_sdk::Rgbad colour(const Node &node, const char *path)
{
    vantu_sdk::Rgbad value;
    if (const IInput *input = node ? node->findInput(String(path)) : nullptr)
        input->get(value, false, nullptr);
    return value;
}

std::string text(const Node &node, const char *path)
{
    String value;
    if (const IInput *input = node ? node->findInput(String(path)) : nullptr)
        input->get(value, false, nullptr);
    return value.buf();
}

// Which node type a material becomes, and the values it is given.
TEST(ImportedMaterials, SheetMetalOrPlastic)
{
    const std::vector<float> white = {1, 1, 1}, grey = {0.6f, 0.6f, 0.6f};
    // About 81.65, the roughness expected wherever a material gives no shininess.
    const double plasticRoughness = 100.0 * std::sqrt(2.0 / 3.0);
    // The first four rows share colours and shininess, so opacity and shading decide the type:
    // half opaque gives a sheet, Phong (3) a metal, Gouraud (2) or no model at all a plastic.
    // Later rows cover the colour: a negative channel becomes 0, and a colour above 1 is taken as
    // 0 to 255, so 51 becomes 51 / 255 = 0.2.
    const struct Case {
        const char *what;
        MaterialKeys keys;
        const char *type;
        vantu_sdk::Rgbad colour;
        double roughness;
        double specularity; // plastics only
    } cases[] = {
        {"half opaque",
         {.diffuse = white, .specular = grey, .opacity = 0.5f, .shininess = 50, .shading = 3},
         "sheet",
         {},
         0.0,
         0},
        {"white shiny Phong",
         {.diffuse = white, .specular = grey, .opacity = 1.0f, .shininess = 50, .shading = 3},
         "metal",
         {1, 1, 1, 1},
         25.0,
         0},
        {"Gouraud",
         {.diffuse = white, .specular = grey, .shininess = 50, .shading = 2},
         "plastic",
         {1, 1, 1, 1},
         25.0,
         0.6},
        {"no shading model",
         {.diffuse = white, .specular = grey, .shininess = 50},
         "plastic",
         {1, 1, 1, 1},
         25.0,
         0.6},
        {"no specular or shininess",
         {.diffuse = {0.2f, 0.4f, 0.6f}},
         "plastic",
         {0.2, 0.4, 0.6, 1},
         plasticRoughness,
         0.5},
        {"below zero",
         {.diffuse = {-0.5f, 0.5f, 0.25f}},
         "plastic",
         {0, 0.5, 0.25, 1},
         plasticRoughness,
         0.5},
        {"0 to 255",
         {.diffuse = {255.0f, 51.0f, 0.0f}},
         "plastic",
         {1, 0.2, 0, 1},
         plasticRoughness,
         0.5},
        {"no diffuse", {.diffuse = {}}, "plastic", {0, 0, 0, 1}, plasticRoughness, 0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Model model;
        fill(model.addMaterial(), c.keys);
        model.addMesh("m", 3, {{0, 1, 2}})->mMaterialIndex = 0;
        const aiScene &ai = model.done();
        Scene scene = sceneWithDefs();
        // Remembers which node each of the model's materials became. It is keyed by the material's
        // address, so it belongs to one model and starts empty for each case.
        ds::HashMap<const aiMaterial *, Node> map;
        const Node node =
            gui::aiReadMaterial(scene, &ai, ai.mMeshes[0], String("/m"), String("12345678"), map);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->type(), String(c.type));
        EXPECT_EQ(node->displayName(), String("mat"));
        // The node carries its own name in this input as a mark, by which a later import finds it
        // again. The key passed in, 12345678, is part of that name.
        EXPECT_EQ(text(node, "_meta.name.aiName"), std::string(node->name().buf()));
        EXPECT_TRUE(std::string(node->name().buf()).starts_with("ai12345678_aiMaterial"));
        // The model keeps its values as floats.
        EXPECT_NEAR(real(node, "roughness"), c.roughness, 1e-5);
        if (node->type() == String("sheet")) {
            EXPECT_DOUBLE_EQ(real(node, "ior"), 1.51);
            const vantu_sdk::Rgbad t = colour(node, "transmittance");
            // White with full alpha adds up to 4 over the four channels. A sheet has none of the
            // values checked further down, hence the continue.
            EXPECT_EQ(t.r + t.g + t.b + t.a, 4.0);
            continue;
        }
        const vantu_sdk::Rgbad got = colour(node, "color");
        EXPECT_NEAR(got.r, c.colour.r, 1e-6);
        EXPECT_NEAR(got.g, c.colour.g, 1e-6);
        EXPECT_NEAR(got.b, c.colour.b, 1e-6);
        EXPECT_DOUBLE_EQ(got.a, 1.0);
        if (node->type() == String("metal"))
            EXPECT_EQ(text(node, "type"), "custom");
        else
            EXPECT_NEAR(real(node, "specularity"), c.specularity, 1e-6);
    }
}

// A null node is the answer for every kind of missing material: one with the default name, an
// index beyond the model's single material, no mesh, and no scene to create it in. The caller then
// leaves the material input unconnected.
TEST(ImportedMaterials, MeshesWithoutAUsableMaterial)
{
    Model model;
    fill(model.addMaterial(), {.name = "AI_DefaultMaterial"});
    model.addMesh("default", 3, {{0, 1, 2}})->mMaterialIndex = 0;
    model.addMesh("beyond", 3, {{0, 1, 2}})->mMaterialIndex = 5;
    const aiScene &ai = model.done();
    Scene scene = sceneWithDefs();
    ds::HashMap<const aiMaterial *, Node> map;
    for (unsigned i = 0; i < 2; ++i)
        EXPECT_FALSE(
            gui::aiReadMaterial(scene, &ai, ai.mMeshes[i], String("/m"), String("1"), map));
    EXPECT_FALSE(gui::aiReadMaterial(scene, &ai, nullptr, String("/m"), String("1"), map));
    EXPECT_FALSE(
        gui::aiReadMaterial(Scene(nullptr), &ai, ai.mMeshes[0], String("/m"), String("1"), map));
}

// A texture named by a path that does not exist is found beside the model and wired into the
// plastic's colour; one that is nowhere leaves a plain plastic and a warning.
TEST(ImportedMaterials, DiffuseTextures)
{
    qx::test::ScratchDir dir;
    // Not a real picture: the import only has to find the file and note its path, without decoding
    // it.
    writeFile(dir.path("wood.png"), "pixels");
    // The first path leads nowhere, so only its file name can be found in the model's folder; the
    // second is relative to that folder; the third exists in neither place.
    const struct {
        const char *texture;
        bool found;
    } cases[] = {
        {"/gone/away/wood.png", true}, {"wood.png", true}, {"/gone/away/stone.png", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.texture);
        Model model;
        fill(model.addMaterial(), {.texture = c.texture});
        model.addMesh("m", 3, {{0, 1, 2}})->mMaterialIndex = 0;
        const aiScene &ai = model.done();
        Scene scene = sceneWithDefs();
        ds::HashMap<const aiMaterial *, Node> map;
        qx::test::LogCapture log;
        const Node plastic = gui::aiReadMaterial(scene, &ai, ai.mMeshes[0],
                                                 String(dir.dir().c_str()), String("1"), map);
        ASSERT_TRUE(plastic);
        EXPECT_EQ(plastic->type(), String("plastic"));
        // The texture node is named after its plastic, so the test can look it up without
        // following the connection, which is checked separately below.
        const Node file = scene.findNode(plastic->name() + String("_file"));
        const IInput *colourInput = plastic->findInput(String("color"));
        if (!c.found) {
            EXPECT_FALSE(file);
            EXPECT_FALSE(colourInput->connected());
            EXPECT_EQ(
                log.texts(LogType::Warning),
                std::vector<std::string>{std::string("Failed to find texture: ") + c.texture});
            continue;
        }
        ASSERT_TRUE(file);
        EXPECT_EQ(std::string(file->asPath().buf()), dir.path("wood.png"));
        ASSERT_TRUE(colourInput->connected());
        // The colour must come from this very file node, hence the comparison of pointers.
        EXPECT_EQ(colourInput->output()->node(), file.get());
    }
}

// One material node per material within a file; across imports the marked node is found
// again, also after a rename, and left as the user edited it.
TEST(ImportedMaterials, ConvertedOnceAndFoundAgainByTheirMark)
{
    Model model;
    fill(model.addMaterial(), {.name = "shared"});
    model.addMesh("a", 3, {{0, 1, 2}})->mMaterialIndex = 0;
    model.addMesh("b", 3, {{0, 1, 2}})->mMaterialIndex = 0;
    const aiScene &ai = model.done();
    Scene scene = sceneWithDefs();
    ds::HashMap<const aiMaterial *, Node> map;
    const Node first =
        gui::aiReadMaterial(scene, &ai, ai.mMeshes[0], String("/m"), String("1"), map);
    // The second mesh uses the same material, so the map gives back the node made for the first
    // and no further plastic appears.
    EXPECT_EQ(gui::aiReadMaterial(scene, &ai, ai.mMeshes[1], String("/m"), String("1"), map).get(),
              first.get());
    EXPECT_EQ(nodesOfType(scene, "plastic").size(), 1u);

    first->input(String("roughness"))->setReal(3.0);
    first->setDisplayName(String("mine"));
    // An empty map stands for a new import: the node can now be found only through its mark in the
    // scene.
    ds::HashMap<const aiMaterial *, Node> again;
    EXPECT_EQ(
        gui::aiReadMaterial(scene, &ai, ai.mMeshes[0], String("/m"), String("1"), again).get(),
        first.get());
    EXPECT_DOUBLE_EQ(real(first, "roughness"), 3.0);
    EXPECT_EQ(nodesOfType(scene, "plastic").size(), 1u);

    // Without its mark, the node of the key name is converted again and marked anew.
    first->findInput(String("_meta.name"))->removeInput(String("aiName"));
    EXPECT_EQ(
        gui::aiReadMaterial(scene, &ai, ai.mMeshes[0], String("/m"), String("1"), again).get(),
        first.get());
    // The edited 3.0 has given way to the value of a material without shininess, which proves that
    // the node was converted again and not just found.
    EXPECT_NEAR(real(first, "roughness"), 100.0 * std::sqrt(2.0 / 3.0), 1e-9);
    EXPECT_EQ(text(first, "_meta.name.aiName"), std::string(first->name().buf()));
}

const std::string TestModels = gui::test::AssimpTestModelDir;

// A file that cannot be opened gives an empty text, which the test of truncated files takes as the
// sign that the models are not installed.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A binary STL of count triangles.
std::string binaryStl(uint32_t count)
{
    // The format is a header of 80 bytes, a count of 4 bytes, then 50 bytes per triangle: a normal
    // and three corners as 12 floats, and two bytes of attributes. Four triangles thus make 80 + 4
    // + 200 = 284 bytes. A header of blanks cannot be mistaken for the word "solid" that opens a
    // text STL.
    std::string data(80, ' ');
    data.append(reinterpret_cast<const char *>(&count), 4);
    for (uint32_t t = 0; t < count; ++t) {
        const float facet[12] = {0, 0, 1, float(t), 0, 0, float(t) + 1, 0, 0, float(t), 1, 0};
        data.append(reinterpret_cast<const char *>(facet), sizeof facet);
        data.append(2, '\0');
    }
    return data;
}

// Cut short or made of noise, a model file of any of the five formats fails with Assimp's
// message and leaves the scene as it was.
TEST(Import, TruncatedAndGarbageFiles)
{
    qx::test::ScratchDir dir;
    struct Source {
        const char *ext;
        std::string data;
    };
    const Source sources[] = {
        {"obj", BoxObj},
        {"dae", InstancedDae},
        {"stl", binaryStl(4)},
        {"3ds", readFile(TestModels + "/3DS/fels.3ds")},
        {"fbx", readFile(TestModels + "/FBX/box.fbx")},
    };
    std::string noise(4000, '\0');
    // A fixed start value gives the same noise in every run, so a failure can be repeated. The
    // unsigned arithmetic wraps round by definition, and the top byte of each state is used.
    uint32_t state = 12345;
    for (char &c : noise)
        c = char((state = state * 1664525u + 1013904223u) >> 24);

    for (const Source &source : sources) {
        std::vector<std::pair<std::string, std::string>> files = {{"garbage", noise}};
        // scripts/install-deps.sh installs assimp-testmodels, which holds the whole models.
        EXPECT_FALSE(source.data.empty())
            << "truncated ." << source.ext << ": assimp-testmodels is not installed";
        // Half of the file keeps its beginning intact, so the reader sets out normally and runs
        // short later. The STL is cut to 142 bytes: its count still says four triangles, but only
        // one and 8 bytes of the next are there.
        if (!source.data.empty())
            files.push_back({"truncated", source.data.substr(0, source.data.size() / 2)});
        for (const auto &[kind, data] : files) {
            const std::string path = dir.path(kind + "." + source.ext);
            SCOPED_TRACE(path);
            writeFile(path, data);
            Scene scene = sceneWithDefs();
            // The default scene gives the count and the hash below some content to protect; in an
            // empty scene damage to existing nodes could not show.
            ASSERT_TRUE(scene.parse(String(gui::defaultSceneText())));
            const uint64_t nodes = scene->nodeCount();
            const uint64_t hash = scene.hash(StringVector());
            qx::test::LogCapture log;
            String importDir;
            const StringVector failed =
                gui::importFiles(scene, stringList({path}), nullptr, importDir);
            const std::string failure = "Assimp failed to read '" + path + "': ";
            const std::string empty = "No triangle mesh to import in '" + path + "'.";
            // Two outcomes are allowed, as half a file or noise may still be read as a model
            // without triangles. Then the file does not count as failed and only a warning is
            // logged; in both cases the scene must be unchanged.
            if (failed.count() == 1) {
                ASSERT_EQ(log.texts(LogType::Error).size(), 1u);
                EXPECT_TRUE(log.texts(LogType::Error)[0].starts_with(failure)) << log.lines();
            } else {
                EXPECT_EQ(log.texts(LogType::Warning), std::vector<std::string>{empty});
            }
            EXPECT_EQ(scene->nodeCount(), nodes);
            EXPECT_EQ(scene.hash(StringVector()), hash);
        }
    }
}

// Every node's block of scene text, in dependency order.
std::string sceneText(const Scene &scene)
{
    std::string text;
    for (const Node &node : scene.nodes(String(), true))
        text += node->serialize(false, true).buf();
    return text;
}

// Every item of "polygons" is one triangle, so the number of items is the number of triangles.
uint64_t triangleCount(const Scene &scene)
{
    uint64_t count = 0;
    for (const Node &mesh : nodesOfType(scene, "mesh"))
        count += items<Face>(mesh, "polygons").size();
    return count;
}

// Every model of the five formats in Assimp's test models imports without a crash as one undo
// step, or fails with a message; a few are checked against their files.
TEST(Import, AssimpTestModels)
{
    if (!std::filesystem::is_directory(TestModels))
        GTEST_SKIP() << "assimp-testmodels is not installed (no " << TestModels << ")";
    const std::vector<std::string> paths = gui::test::assimpTestModels();
    // Without this an empty or nearly empty folder would let the loop below pass with hardly
    // anything tested.
    ASSERT_GT(paths.size(), 50u);

    // Counted in the files: the triangles that are not degenerate (56 of the spider's 1368
    // repeat a vertex and become lines), and the objects under the file's root ("g" groups of
    // the OBJ, the one solid of the STL, the Collada node holding the duck, whose camera and
    // light nodes hold no mesh).
    const struct {
        const char *file;
        uint64_t triangles;
        size_t objects;
    } known[] = {
        {"STL/Spider_ascii.stl", 1312, 1},
        {"OBJ/spider.obj", 1312, 19},
        {"Collada/duck.dae", 4212, 1},
    };

    int imported = 0, failed = 0;
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        Scene scene = sceneWithDefs();
        ASSERT_TRUE(scene.parse(String(gui::defaultSceneText())));
        // Enabled after the default scene has been read, so that the import is the only step undo
        // can know of.
        scene->enableUndo();
        const uint64_t nodes = scene->nodeCount();
        const std::string text = sceneText(scene);
        qx::test::LogCapture log;
        String dir;
        if (gui::importFiles(scene, stringList({path}), nullptr, dir).count() > 0) {
            ++failed;
            // One refused file gives exactly one error, and it must leave no nodes behind.
            ASSERT_EQ(log.texts(LogType::Error).size(), 1u) << log.lines();
            EXPECT_TRUE(
                log.texts(LogType::Error)[0].starts_with("Assimp failed to read '" + path + "': "));
            EXPECT_EQ(scene->nodeCount(), nodes);
            continue;
        }
        ++imported;
        for (const Node &mesh : nodesOfType(scene, "mesh")) {
            const uint64_t points = items<Point>(mesh, "steps[0].points").size();
            for (const Face &face : items<Face>(mesh, "polygons"))
                ASSERT_LT(std::max({face.x, face.y, face.z}), points) << mesh->name().buf();
        }
        for (const auto &k : known) {
            if (!path.ends_with(k.file))
                continue;
            EXPECT_EQ(triangleCount(scene), k.triangles);
            const std::vector<Node> top = children(Node(scene->world(false)));
            // The default scene already has three nodes under the world, so the imported root
            // comes fourth, at index 3.
            ASSERT_EQ(top.size(), 4u);
            EXPECT_EQ(children(top[3]).size(), k.objects);
        }
        // A model can be read and still hold nothing to import. No nodes were added then, so there
        // is no undo step to look at.
        if (scene->nodeCount() == nodes)
            continue;
        EXPECT_EQ(scene->undoList().count(), 1u);
        ASSERT_TRUE(scene->undo(1));
        EXPECT_EQ(scene->nodeCount(), nodes);
        // Undo leaves an empty slot at the end of the world's children, which the scene's
        // hash sees and its text does not: the text is compared.
        EXPECT_EQ(sceneText(scene), text);
    }
    std::printf("%d models imported, %d refused by Assimp\n", imported, failed);
    // Single files may be refused, but if most of them were, something would be wrong with the
    // import itself.
    EXPECT_GT(imported, failed);
}

// The bytes of a buffer input.
std::string bufferBytes(const Node &node, const char *path)
{
    // Takes the item size from the buffer's own type, so one function serves indices, points,
    // normals and texture coordinates. Only the items' bytes are collected, so the spacing between
    // them does not count.
    const IInput *input = node ? node->findInput(String(path)) : nullptr;
    BufRef view;
    if (!input || !input->get(view, false, nullptr) || !view.ptr)
        return std::string();
    std::string bytes;
    for (uint64_t i = 0; i < view.count; ++i)
        bytes.append(reinterpret_cast<const char *>(view.item(i)), typeSize(view.type));
    return bytes;
}

// The model reader process hands the window the model Assimp reads in the window's own process:
// importing through it gives the same nodes, buffers (normals included, which the reader makes
// itself) and materials as reading here.
TEST(Import, TheReaderProcessGivesTheModelAssimpReadsHere)
{
    if (!std::filesystem::is_directory(TestModels))
        GTEST_SKIP() << "assimp-testmodels is not installed (no " << TestModels << ")";
    int compared = 0;
    for (const std::string &path : gui::test::assimpTestModels()) {
        SCOPED_TRACE(path);
        qx::test::LogCapture quiet;
        // Each way of reading gets its own scene, so that names and materials made by one cannot
        // influence the other.
        Scene isolated = sceneWithDefs(), here = sceneWithDefs();
        Node isolatedRoot, hereRoot;
        const bool read = gui::import(String(path.c_str()), isolated, isolatedRoot, nullptr);

        Assimp::Importer importer;
        // These flags must match those the import reads with; otherwise the two models would
        // differ for that reason alone. Collada files need the flip added, whatever the case of
        // their extension.
        unsigned flags = 0x239048;
        if (String(path.c_str()).endsWith(String(".dae"), Comparison::NoCase))
            flags |= aiProcess_FlipUVs;
        // The model belongs to the importer and is gone with it at the end of this round, so it
        // has to be converted before then.
        const aiScene *model = importer.ReadFile(path.c_str(), flags);
        // Both ways must also agree on the files that cannot be read.
        EXPECT_EQ(read, model != nullptr);
        if (!model)
            continue;
        // The same path is passed as above, because the display name of the root comes from it and
        // the two texts are compared.
        gui::importModelScene(*model, String(path.c_str()), here, hereRoot, nullptr);
        ++compared;
        EXPECT_EQ(sceneText(isolated), sceneText(here));
        const std::vector<Node> meshes = nodesOfType(isolated, "mesh");
        ASSERT_EQ(meshes.size(), nodesOfType(here, "mesh").size());
        for (const Node &mesh : meshes) {
            // Equal texts mean equal node names, so the partner of a mesh is found by name instead
            // of by its position in the list.
            const Node other = here.findNode(mesh->name());
            ASSERT_TRUE(other) << mesh->name().buf();
            // The buffers are compared on their own, byte for byte, so even the smallest
            // difference in a coordinate or a normal is noticed.
            for (const char *buffer :
                 {"polygons", "steps[0].points", "steps[0].normals", "steps[0].uvs"}) {
                SCOPED_TRACE(buffer);
                EXPECT_EQ(bufferBytes(mesh, buffer), bufferBytes(other, buffer));
            }
        }
    }
    // Files refused both ways are skipped above, so this makes sure that enough models were really
    // compared.
    EXPECT_GT(compared, 50);
}

} // namespace
