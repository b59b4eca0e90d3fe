/*
 * Imports model files into the scene as transform, mesh and material nodes. importFiles handles a
 * list of paths in one undo step; for each path, import has a separate process read the model, and
 * importModelScene walks the result in three passes: check and count, make meshes, make instances.
 * Node keys are built from hashes of the file path and the item's properties, so that a later
 * import of the same file can find what an earlier one made. Failed paths are returned, and the
 * root nodes of the others are gathered under the world or a group.
 */
#include "vantu_gui/import.h"

#include "foundation/bufref.h"
#include "foundation/fs.h"
#include "foundation/logging.h"
#include "foundation/mathtypes.h"
#include "foundation/path.h"
#include "foundation/spookyhash.h"
#include "vantu_gui/controls/settings.h"
#include "vantu_gui/importprocess.h"
#include "vantu_gui/windows/progressdlg.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/output.h"

#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qx::gui {

const QString s_lastImportPathsKey = QStringLiteral("lastFileImportPaths");
// Names the attribute on a material's name input that holds its import key. aiReadMaterial writes
// it and searches for it as "_meta.name.aiName", so a changed text would no longer match materials
// already saved in scenes.
const String s_aiMaterialNameKey("aiName");

namespace {

namespace interfaces = vantu_sdk::interfaces;
using vantu_sdk::Input;
using vantu_sdk::Node;
using vantu_sdk::Scene;

using vantu_sdk::Mat4d;
using Vec4u = math::VecT<4, uint32_t>;
using Pos3f = math::PosT<3, float>;
using Vec3f = math::VecT<3, float>;
using Vec2f = math::VecT<2, float>;

using MeshMap = ds::HashMap<const aiMesh *, Node>;
using MaterialMap = ds::HashMap<const aiMaterial *, Node>;
using SkipSet = ds::HashMap<const aiMesh *, bool>;

// Later code builds on these steps: triangulation gives faces of three indices, sorting by
// primitive type splits mixed meshes so that a triangle mesh holds nothing else, and normals are
// generated where the file has none. meshFault still checks the result.
constexpr unsigned ImportFlags = aiProcess_Triangulate | aiProcess_GenSmoothNormals |
                                 aiProcess_RemoveRedundantMaterials | aiProcess_SortByPType |
                                 aiProcess_FindDegenerates | aiProcess_FindInvalidData |
                                 aiProcess_OptimizeMeshes;
static_assert(ImportFlags == 0x239048);

QString qs(const String &text)
{
    return QString::fromUtf8(text.buf());
}

String cs(const QString &text)
{
    return text.isEmpty() ? String() : String(text.toUtf8().constData());
}

void pumpEvents()
{
    // User input is held back, so no command can start in the middle of an import; repaints and
    // timers still run.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QThread::msleep(1);
}

// While the reader process works, the window repaints; a shown dialog is modal and takes the
// user's input, so that its cancel button works while the rest of the window stays out of reach.
bool keepReading(ProgressDlg *dlg)
{
    if (dlg && dlg->shown) {
        QCoreApplication::processEvents();
        return !dlg->cancelled;
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return true;
}

uint64_t combineHash(uint64_t seed, uint64_t value)
{
    // The shifted seed makes the result depend on order, so the same values combined in another
    // order give another hash.
    return seed ^ (value + 0x9e3779b9ULL + (seed << 6) + (seed >> 2));
}

String hashText(uint64_t seed)
{
    // Keeps the first eight decimal digits: 1234567890123 becomes 12345678.
    return String::format(seed, String::Radix::Dec).substring(0, 8);
}

String decimal(uint64_t value)
{
    return String::format(value, String::Radix::Dec);
}

String aiText(const aiString &text)
{
    return String(text.C_Str());
}

// The node's matrix as the program lays it out: Assimp's columns become rows, so that its
// translation (a4, b4, c4) lands in elements 12 to 14.
Mat4d nodeMatrix(const aiNode &node)
{
    const aiMatrix4x4 &t = node.mTransformation;
    const ai_real columns[16] = {t.a1, t.b1, t.c1, t.d1, t.a2, t.b2, t.c2, t.d2,
                                 t.a3, t.b3, t.c3, t.d3, t.a4, t.b4, t.c4, t.d4};
    Mat4d m;
    for (int i = 0; i < 16; ++i)
        m.m[i] = double(columns[i]);
    return m;
}

String nodeHash(const aiNode &node, const Mat4d &matrix)
{
    // A changed name, transform, child count or mesh count gives another hash, and the node of an
    // earlier import is then not found again.
    uint64_t seed = 0;
    seed = combineHash(seed, aiText(node.mName).hash());
    seed = combineHash(seed, String::format(16, matrix).hash());
    seed = combineHash(seed, decimal(node.mNumChildren).hash());
    seed = combineHash(seed, decimal(node.mNumMeshes).hash());
    return hashText(seed);
}

String meshHash(const aiMesh &mesh)
{
    // Only the name, primitive types and counts go in. Vertices moved in the file without a change
    // of their number leave the hash as it was.
    uint64_t seed = 0;
    seed = combineHash(seed, aiText(mesh.mName).hash());
    seed = combineHash(seed, decimal(mesh.mPrimitiveTypes).hash());
    seed = combineHash(seed, decimal(mesh.mNumVertices).hash());
    seed = combineHash(seed, decimal(mesh.mNumFaces).hash());
    return hashText(seed);
}

String materialHash(const aiMaterial &material, const String &name)
{
    uint64_t seed = 0;
    seed = combineHash(seed, name.hash());
    seed = combineHash(seed, decimal(material.mNumProperties).hash());
    for (unsigned i = 0; material.mProperties && i < material.mNumProperties; ++i) {
        const aiMaterialProperty *property = material.mProperties[i];
        if (!property || !property->mData || property->mDataLength == 0)
            continue;
        // The two values are seeds on entry and the hash on return, so they are set anew for each
        // property; otherwise a property's hash would depend on the one before. Only the first
        // half is used.
        uint64_t h1 = 424242, h2 = 424242;
        spookyHash128(property->mData, property->mDataLength, &h1, &h2);
        seed = combineHash(seed, h1);
    }
    return hashText(seed);
}

bool hasTriangles(const aiMesh *mesh)
{
    // mPrimitiveTypes is a bit mask. Meshes of points or lines fail this test and are passed over
    // without a message.
    return mesh && (mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE);
}

// The three passes over one file's node tree, with the state they share.
class FileImport {
public:
    // The model is held by reference, so it must outlive this object; the mesh and material maps
    // are keyed by pointers into it.
    FileImport(Scene scene, const aiScene &model, ProgressDlg *dlg, const fs::Path &file,
               const String &pathHash)
        : m_scene(std::move(scene)), m_model(model), m_dlg(dlg), m_file(file), m_dir(file.dir()),
          m_pathHash(pathHash)
    {
    }

    // The scene's mesh of a node's mesh index; null for an index the scene does not have.
    const aiMesh *meshAt(unsigned index) const
    {
        return m_model.mMeshes && index < m_model.mNumMeshes ? m_model.mMeshes[index] : nullptr;
    }

    // Must run first: it fills m_skip, which keeps faulty meshes away from the unchecked reads in
    // makeMesh, and it counts the totals for the progress display. Nodes with neither meshes nor
    // children are left out by the same test as in makeInstances, so the transform total fits that
    // pass.
    void analyze(const aiNode *node)
    {
        if (!node || (node->mNumMeshes == 0 && node->mNumChildren == 0))
            return;
        ++m_transformCount;
        for (unsigned i = 0; node->mMeshes && i < node->mNumMeshes; ++i) {
            const aiMesh *mesh = meshAt(node->mMeshes[i]);
            if (!hasTriangles(mesh))
                continue;
            if (const char *fault = meshFault(*mesh)) {
                const String label = String::format(
                    "Mesh '%s'", aiText(mesh->mName).toSimpleCID(String("aiMesh")).buf());
                logError("%s, skipping it.", (label + String(fault)).buf());
                m_skip.set(mesh, true);
                continue;
            }
            // Counts uses, not distinct meshes: a mesh that three nodes share adds 3 here but is
            // made once.
            ++m_meshUseCount;
        }
        for (unsigned i = 0; node->mChildren && i < node->mNumChildren; ++i)
            analyze(node->mChildren[i]);
    }

    // Creates one scene node per distinct mesh, however many file nodes use it. This pass must be
    // complete before makeInstances, which only looks the nodes up in m_meshes.
    void makeMeshes(const aiNode *node)
    {
        if (!node)
            return;
        for (unsigned i = 0; node->mMeshes && i < node->mNumMeshes; ++i) {
            const aiMesh *mesh = meshAt(node->mMeshes[i]);
            if (!hasTriangles(mesh) || m_skip.contains(mesh) || m_meshes.contains(mesh))
                continue;
            makeMesh(*mesh);
        }
        for (unsigned i = 0; node->mChildren && i < node->mNumChildren; ++i)
            makeMeshes(node->mChildren[i]);
    }

    // Creates a transform for the node, attaches its meshes and then descends, so a parent exists
    // before its children. root is set only at the model's root node, and stays as the caller
    // passed it when that node is empty or cannot be created.
    void makeInstances(const aiNode *node, const Node &parent, Node &root)
    {
        if (!node || (node->mNumMeshes == 0 && node->mNumChildren == 0))
            return;
        const String name = aiText(node->mName);
        const String displayName = name.isEmpty() ? String("aiNode") : name;
        const Mat4d matrix = nodeMatrix(*node);
        const String key =
            makeKeyName(m_pathHash, displayName, nodeHash(*node, matrix), String("aiNode"));
        // Searched before createNode asks for the same key; afterwards the lookup could no longer
        // tell an earlier import's node from the new one.
        const Node old = m_scene.findNode(key);

        const bool isRoot = node == m_model.mRootNode;
        // The root shows the file's name instead of its own. It also gets no parent here;
        // importFiles places it.
        Node x = m_scene.createNode(String("xform"), key, isRoot ? m_file.file(true) : displayName);
        if (!x)
            return;
        if (isRoot)
            root = x;
        else if (parent)
            x->parentTo(parent.get());

        // Updates the display for transforms 0, 10, 20 and so on, which keeps the cost of drawing
        // it low in large models.
        if (m_transformsMade % 10 == 0)
            setProgress(m_dlg,
                        QStringLiteral("Instance: %1 of %2")
                            .arg(qs(x->displayName()))
                            .arg(m_transformCount),
                        progressValue(m_transformsMade + 1, m_transformCount));
        ++m_transformsMade;

        interfaces::IInput *xform = x->parseInputPath(String("steps[0].xform"));
        const interfaces::IInput *oldXform =
            old ? old->findInput(String("steps[0].xform")) : nullptr;
        if (xform) {
            // An unchanged root found from an earlier import passes its transform on, so a model
            // moved in the scene stays where it was put. Nodes below the root take the file's
            // matrix.
            if (isRoot && oldXform)
                xform->set(oldXform);
            else
                xform->setMat4(matrix);
        }

        for (unsigned i = 0; node->mMeshes && i < node->mNumMeshes; ++i) {
            const aiMesh *mesh = meshAt(node->mMeshes[i]);
            if (!hasTriangles(mesh) || m_skip.contains(mesh))
                continue;
            const Node *meshNode = m_meshes.tryGet(mesh);
            if (!meshNode || !*meshNode)
                continue;
            const Node material =
                aiReadMaterial(m_scene, &m_model, mesh, m_dir, m_pathHash, m_materials);
            // A lone mesh hangs directly under the node's transform, which also carries the
            // material. Several meshes may need different materials, so each gets a transform of
            // its own in between. The test uses the file's count: with two meshes, one of them
            // skipped, the other still gets a holder.
            if (node->mNumMeshes == 1) {
                if (material)
                    x->input(String("material"))->setNode(material.get());
                (*meshNode)->parentTo(x.get());
                continue;
            }
            // A holder of an earlier import already holds that import's mesh, and both its
            // transforms would show both meshes: each import gets holders of its own.
            Node holder =
                m_scene.createNode(String("xform"), key + decimal(i), displayName + decimal(i));
            if (!holder)
                continue;
            if (material)
                holder->input(String("material"))->setNode(material.get());
            holder->parentTo(x.get());
            (*meshNode)->parentTo(holder.get());
        }

        for (unsigned i = 0; node->mChildren && i < node->mNumChildren; ++i)
            makeInstances(node->mChildren[i], x, root);
    }

    int meshesMade() const { return m_meshesMade; }

private:
    // Why the mesh cannot be imported, or null. Face indices are checked here so that the
    // buffers below never read past Assimp's vertex arrays.
    static const char *meshFault(const aiMesh &mesh)
    {
        if (!mesh.mFaces || mesh.mNumFaces == 0)
            return " has no faces";
        if (!mesh.mVertices || mesh.mNumVertices == 0)
            return " has no vertices";
        if (!mesh.mNormals)
            return " has no normals";
        // This loop must finish before the next one, which reads three indices from each face
        // without testing for them.
        for (unsigned f = 0; f < mesh.mNumFaces; ++f)
            if (mesh.mFaces[f].mNumIndices != 3 || !mesh.mFaces[f].mIndices)
                return " is not triangulated";
        for (unsigned f = 0; f < mesh.mNumFaces; ++f)
            for (unsigned k = 0; k < 3; ++k)
                if (mesh.mFaces[f].mIndices[k] >= mesh.mNumVertices)
                    return " has a face index beyond its vertices";
        return nullptr;
    }

    static int progressValue(int done, int total)
    {
        // Maps to 0..99 and cuts off the fraction: 1 of 20 gives 4.95 and so 4, 20 of 20 gives 99.
        // A total of 0 gives 0 instead of dividing by it.
        return total > 0 ? int(double(done) / double(total) * 99.0) : 0;
    }

    // Creates the scene node for one mesh and hands it the polygons, points, normals and first UV
    // channel. It relies on analyze having accepted the mesh, and does not test pointers or
    // indices again.
    void makeMesh(const aiMesh &mesh)
    {
        const String name = aiText(mesh.mName);
        const String displayName = name.isEmpty() ? String("aiMesh") : name;
        const String key = makeKeyName(m_pathHash, displayName, meshHash(mesh), String("aiMesh"));
        Node node = m_scene.createNode(String("mesh"), key, displayName);
        if (!node)
            return;
        if (m_meshesMade % 10 == 0)
            setProgress(m_dlg,
                        QStringLiteral("Mesh: %1 of %2").arg(qs(node->name())).arg(m_meshUseCount),
                        progressValue(m_meshesMade + 1, m_meshUseCount));
        ++m_meshesMade;

        // Vertex buffers keep Assimp's vertex order, so the faces index them as they are; the
        // analysis pass has checked every index against the vertex count.
        const unsigned faceCount = mesh.mNumFaces;
        const unsigned vertexCount = mesh.mNumVertices;
        const bool hasUvs = mesh.mTextureCoords[0] && vertexCount > 0;
        {
            std::vector<Vec4u> polygons(faceCount);
            for (unsigned f = 0; f < faceCount; ++f) {
                const unsigned *index = mesh.mFaces[f].mIndices;
                // Polygons have four corners, and a triangle repeats its last one: indices 4, 7, 9
                // become 4, 7, 9, 9.
                polygons[f] = Vec4u{index[0], index[1], index[2], index[2]};
            }
            setBuffer(node->input(String("polygons")), polygons);
        }
        interfaces::IInput *step = node->parseInputPath(String("steps[0]"));
        if (!step)
            return;
        // Assimp's reals are floats, three to a vector: its arrays already are the points, the
        // normals and (two of every three) the UVs, and go to the scene as strided views
        // without a gathered copy of a mesh's size.
        static_assert(sizeof(ai_real) == sizeof(float) && sizeof(aiVector3D) == sizeof(Pos3f));
        setView<Pos3f>(step->input(String("points")), mesh.mVertices, vertexCount);
        setView<Vec3f>(step->input(String("normals")), mesh.mNormals, vertexCount);
        // Only the first UV channel is imported. A mesh without one passes an empty view of count
        // 0.
        setView<Vec2f>(step->input(String("uvs")), hasUvs ? mesh.mTextureCoords[0] : nullptr,
                       hasUvs ? vertexCount : 0);
        m_meshes.set(&mesh, node);
    }

    template <class T> static void setBuffer(interfaces::IInput *input, const std::vector<T> &items)
    {
        if (!input)
            return;
        BufRef view;
        // The const_cast is needed because BufRef holds a pointer to non-const data.
        view.ptr = reinterpret_cast<uint8_t *>(const_cast<T *>(items.data()));
        view.type = DataTypeOf<T>::value;
        view.count = items.size();
        view.stride = sizeof(T);
        input->setBuffer(view);
    }

    // count items of T, one per Assimp vector.
    template <class T>
    static void setView(interfaces::IInput *input, const aiVector3D *vectors, unsigned count)
    {
        if (!input)
            return;
        BufRef view;
        view.ptr = reinterpret_cast<uint8_t *>(const_cast<aiVector3D *>(vectors));
        view.type = DataTypeOf<T>::value;
        view.count = vectors ? count : 0;
        // The stride is that of the source vector, not of T. For Vec2f, items of 8 bytes start 12
        // bytes apart, which steps over the unused third component.
        view.stride = sizeof(aiVector3D);
        input->setBuffer(view);
    }

    Scene m_scene;
    const aiScene &m_model;
    ProgressDlg *m_dlg;
    fs::Path m_file;
    String m_dir;
    String m_pathHash;
    // Meshes that analyze rejected; both later passes consult it.
    SkipSet m_skip;
    MeshMap m_meshes;
    // Materials already made in this import, so that meshes sharing one get the same node.
    MaterialMap m_materials;
    int m_transformCount = 0;
    int m_meshUseCount = 0;
    int m_meshesMade = 0;
    int m_transformsMade = 0;
};

// A node input value with the material's rules: components limited to 0..1.
double clamp01(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

} // namespace

const QList<ImportFormat> &importFormats()
{
    // The one list of formats: the dialog filter, the filter for a path and the extension test are
    // all derived from it, so a new entry here reaches all three.
    static const QList<ImportFormat> s_formats = {
        {QStringLiteral("3DS"), QStringLiteral("*.3ds")},
        {QStringLiteral("Collada"), QStringLiteral("*.dae")},
        {QStringLiteral("FBX"), QStringLiteral("*.fbx")},
        {QStringLiteral("OBJ"), QStringLiteral("*.obj")},
        {QStringLiteral("STL"), QStringLiteral("*.stl")},
    };
    return s_formats;
}

const QString &importFormatsFilter()
{
    static const QString s_formatsString = [] {
        QString text;
        QStringList patterns;
        for (const ImportFormat &format : importFormats()) {
            text += format.name + QStringLiteral(" (") + format.pattern + QStringLiteral(");;");
            patterns << format.pattern;
        }
        // "All supported" must stay last, because importFilterFor cuts out whatever follows the
        // final ";;".
        return text + QStringLiteral("All supported (") + patterns.join(QLatin1Char(' ')) +
               QStringLiteral(")");
    }();
    return s_formatsString;
}

QString importFilterFor(const QString &path)
{
    const QString ext = qs(fs::Path::ext(cs(path), false));
    if (!ext.isEmpty())
        for (const ImportFormat &format : importFormats())
            if (format.pattern.contains(ext, Qt::CaseInsensitive))
                return format.name + QStringLiteral(" (") + format.pattern + QStringLiteral(")");
    return importFormatsFilter().mid(importFormatsFilter().lastIndexOf(QStringLiteral(";;")) + 2);
}

bool isImportFormat(const QString &path)
{
    const QString ext = qs(fs::Path::ext(cs(path), false));
    if (ext.isEmpty())
        return false;
    // Compares whole patterns, so an extension such as "ob" is refused although "*.obj" contains
    // it.
    const QString pattern = QStringLiteral("*.") + ext;
    for (const ImportFormat &format : importFormats())
        if (format.pattern.compare(pattern, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

String makeKeyName(String prefix, String, String hash, String type)
{
    // Prefix 12345678, type aiMesh and hash 87654321 give ai12345678_aiMesh87654321. The second
    // parameter, the display name, is not used.
    return String("ai") + prefix + String("_") + type + hash;
}

// A node counts as found only when its type fits as well. If the name belongs to a node of another
// type, found is false and a new node is requested under that name.
Node findOrCreateNode(bool &found, Scene scene, String type, String name, String displayName)
{
    Node node = scene.findNode(name);
    found = node && node->type() == type;
    if (found)
        return node;
    return scene.createNode(type, name, displayName);
}

// A negative value means unknown progress: a range of 0 to 0 makes Qt show a busy bar. For other
// values no event pump is needed here, since setValue on a modal progress dialog processes events
// itself. Without a shown dialog, only a negative value lets the window repaint.
void setProgress(ProgressDlg *dlg, QString text, int value)
{
    if (dlg && dlg->shown) {
        dlg->dialog.setLabelText(text.left(40));
        if (value < 0) {
            dlg->dialog.setRange(0, 0);
            dlg->dialog.setValue(0);
            pumpEvents();
        } else {
            dlg->dialog.setRange(dlg->minimum, dlg->maximum);
            dlg->dialog.setValue(value);
        }
        return;
    }
    if (value < 0)
        pumpEvents();
}

void setLastPathsImported(QStringList paths)
{
    util::renderWindowSettings(
        [&paths](QSettings &settings) { settings.setValue(s_lastImportPathsKey, paths); });
}

// Reads one file and imports it. False means an empty path, a cancelled read or a failed one; true
// can still leave root null, when the model's root node is empty.
bool import(String path, Scene scene, Node &root, ProgressDlg *dlg)
{
    if (path.isEmpty()) {
        logError("path is empty.");
        return false;
    }

    unsigned flags = ImportFlags;
    // Only Collada files get their V coordinate flipped; the test ignores case.
    if (path.endsWith(String(".dae"), Comparison::NoCase))
        flags |= aiProcess_FlipUVs;
    // A model file can crash the model library, hang it or make it take all memory: it is read
    // in a process of its own, and the window only reads back the model that process made.
    const ModelReadResult read =
        readModelIsolated(path.buf(), flags, importLimits(), [dlg] { return keepReading(dlg); });
    // Tested before the model, because a cancelled read is reported as information and not as a
    // failure.
    if (read.cancelled) {
        logInfo("Import of '%s' cancelled.", path.buf());
        return false;
    }
    if (!read.model) {
        String message(read.error.c_str());
        if (message.isEmpty())
            message = String("<no error specified>");
        logError("Assimp failed to read '%s': %s", path.buf(), message.buf());
        return false;
    }

    importModelScene(*read.model, path, scene, root, dlg);
    return true;
}

// Runs the three passes in the order they depend on: faults and totals first, then the mesh nodes,
// then the transforms that refer to them. The path's hash goes into each key, so the same model
// under another path gets keys of its own.
void importModelScene(const aiScene &model, String path, Scene scene, Node &root, ProgressDlg *dlg)
{
    FileImport pass(scene, model, dlg, fs::Path(path, true), hashText(path.hash()));
    setProgress(dlg, QStringLiteral("Analyze model..."), 0);
    pass.analyze(model.mRootNode);
    setProgress(dlg, QStringLiteral("Import meshes..."), 0);
    pass.makeMeshes(model.mRootNode);
    setProgress(dlg, QStringLiteral("Import instances..."), 0);
    pass.makeInstances(model.mRootNode, Node(), root);
    // Assimp reads some broken files (noise in an OBJ file) as an empty model without an error.
    if (pass.meshesMade() == 0)
        logWarning("No triangle mesh to import in '%s'.", path.buf());
}

// Returns the paths that could not be read, or all of them when there is no scene. After a cancel,
// neither the interrupted path nor those after it are in the list.
StringVector importFiles(Scene scene, const StringVector &paths, ProgressDlg *dlg,
                         String &importDir)
{
    StringVector failed;
    if (!scene)
        return paths;
    scene->enableUndo();
    const Scene::EventScope events(scene);
    // Both scopes last until the function returns, so grouping the roots below belongs to the same
    // undo step. They end in reverse order: the undo step closes before the event group.
    const Scene::UndoScope undo(scene, String("Restore Import"), String("Undo Import"));

    vantu_sdk::NodeVector roots;
    for (const String &path : paths) {
        const fs::Path file(path, true);
        // Overwritten for each path, so after the loop it holds the last file's folder, which also
        // names the group below.
        importDir = file.dir();
        logInfo("Import: %s", path.buf());
        if (dlg && dlg->shown) {
            dlg->dialog.setLabelText(
                QStringLiteral("Open Asset Import: %1").arg(qs(file.file(true))));
            dlg->dialog.setRange(0, 0);
            dlg->dialog.setValue(0);
        }
        pumpEvents();
        Node root;
        const bool read = import(path, scene, root, dlg);
        // Cancelling ends the command; what was imported before stays.
        if (!read && dlg && dlg->cancelled)
            break;
        if (!read)
            failed.push_back(path);
        else if (root)
            roots.push_back(root);
    }

    // The world is requested only when something was imported; with no roots, both branches below
    // are skipped.
    Node world(roots.empty() ? nullptr : scene->world(true));
    if (roots.size() == 1) {
        roots[0]->parentTo(world.get());
    } else if (roots.size() > 1) {
        // Several roots go under one transform named after the folder, which can then be moved as
        // a unit. The display name keeps the folder's spelling, while the node name is its
        // identifier form.
        const fs::Path folder(importDir, true);
        const String folderName = folder.components().count() > 0
                                      ? folder.components()[folder.components().count() - 1]
                                      : String("multiImport");
        // Node names are identifiers: a folder named "my-models" would otherwise be renamed on
        // creation, and the next import from it would never find its group again.
        const String groupName = folderName.toSimpleCID(String("multiImport"));
        // As with a file's root, the earlier group is looked up before the new one is created, and
        // its transform is carried over.
        const Node old = scene.findNode(groupName);
        Node group = scene.createNode(String("xform"), groupName, folderName);
        if (old) {
            if (interfaces::IInput *xform = group->parseInputPath(String("steps[0].xform")))
                xform->set(old->findInput(String("steps[0].xform")));
        }
        group->parentTo(world.get());
        for (const Node &root : roots)
            root->parentTo(group.get());
    }
    return failed;
}

// Gives the scene node for a mesh's material: the one made earlier in this import, else one marked
// by a previous import, else a new sheet, metal or plastic node. A null result means that the
// material index is invalid, the material is Assimp's default or no node could be made; the caller
// then leaves its material input alone.
Node aiReadMaterial(Scene scene, const aiScene *aiScene, const aiMesh *mesh, String dir,
                    String pathHash, ds::HashMap<const aiMaterial *, Node> &materials)
{
    if (!scene || !aiScene || !mesh || !aiScene->mMaterials ||
        mesh->mMaterialIndex >= aiScene->mNumMaterials)
        return Node();
    const aiMaterial *material = aiScene->mMaterials[mesh->mMaterialIndex];
    if (!material)
        return Node();

    aiString aiName;
    aiGetMaterialString(material, AI_MATKEY_NAME, &aiName);
    if (const Node *known = materials.tryGet(material))
        return *known;
    const String name = aiText(aiName);
    const String displayName = name.isEmpty() ? String("aiMaterial") : name;
    const String key =
        makeKeyName(pathHash, displayName, materialHash(*material, name), String("aiMaterial"));
    // Assimp supplies this material for meshes without one of their own, so no node is made for
    // it.
    if (key.isEmpty() || displayName.compareNoCase(String("ai_defaultmaterial")) == 0)
        return Node();

    // A material an earlier import made is the user's from then on: found by its mark, also
    // after a rename, and left as it is.
    for (const Node &candidate : scene.nodes(String("material"), false)) {
        const interfaces::IInput *mark =
            candidate->findInput(String("_meta.name.") + s_aiMaterialNameKey);
        String value;
        // The type is tested first, so the value is read as a string only from a string attribute.
        if (mark && mark->type() == vantu_sdk::AttrType::String &&
            mark->get(value, false, nullptr) && value == key)
            return candidate;
    }

    aiColor4D diffuse(0, 0, 0, 0);
    aiGetMaterialColor(material, AI_MATKEY_COLOR_DIFFUSE, &diffuse);
    aiString texture;
    const bool hasTexture =
        aiGetMaterialString(material, AI_MATKEY_TEXTURE_DIFFUSE(0), &texture) == aiReturn_SUCCESS;
    aiColor4D specularColor(0, 0, 0, 0);
    const bool hasSpecular =
        aiGetMaterialColor(material, AI_MATKEY_COLOR_SPECULAR, &specularColor) == aiReturn_SUCCESS;
    // The values set before each call are the defaults if the file lacks the property. count goes
    // in as the room available and comes back as the number written, so it is set to 1 again each
    // time.
    ai_real opacity = 1;
    unsigned count = 1;
    const bool hasOpacity =
        aiGetMaterialFloatArray(material, AI_MATKEY_OPACITY, &opacity, &count) == aiReturn_SUCCESS;
    ai_real shininess = 0;
    count = 1;
    const bool hasShininess = aiGetMaterialFloatArray(material, AI_MATKEY_SHININESS, &shininess,
                                                      &count) == aiReturn_SUCCESS;
    // In Assimp's enumeration 2 is not Phong, so a material that states no shading model does not
    // become metal.
    int shadingModel = 2;
    count = 1;
    aiGetMaterialIntegerArray(material, AI_MATKEY_SHADING_MODEL, &shadingModel, &count);

    const bool transparent = hasOpacity && clamp01(opacity) < 1.0;
    // The mean of the three components: (0.9, 0.6, 0.3) gives 0.6. A level of 0.01 or less counts
    // as no highlight.
    const double specularLevel =
        hasSpecular ? clamp01((double(specularColor.r) + specularColor.g + specularColor.b) / 3.0)
                    : 0.0;
    const bool specular = hasSpecular && specularLevel > 0.01;
    const bool shiny = hasShininess && shininess > 0.01;
    const bool white = std::abs(double(diffuse.r) - 1.0) < 1e-12 &&
                       std::abs(double(diffuse.g) - 1.0) < 1e-12 &&
                       std::abs(double(diffuse.b) - 1.0) < 1e-12;
    const bool phong = shadingModel == aiShadingMode_Phong;

    fs::Path textureFile;
    bool textureFound = false;
    if (hasTexture) {
        fs::Path found(aiText(texture), true);
        // The path is tried as the file gives it; only if that is no file is it searched for in
        // the model's folder, which helps when a model was moved together with its textures.
        if (!found.isFile()) {
            StringVector dirs;
            dirs.push_back(dir);
            found = fs::Path(fs::resolvePath(found.normalized(), dirs, StringVector()), true);
        }
        textureFile = fs::Path(found.canonicalText(), true);
        textureFound = textureFile.exists() && textureFile.isFile();
        if (!textureFound)
            logWarning("Failed to find texture: %s", texture.C_Str());
    }

    // A colour given on a 0 to 255 scale is read as such rather than clipped to white.
    double colour[3] = {diffuse.r, diffuse.g, diffuse.b};
    // The largest component decides for all three, which keeps their ratio: (255, 128, 0) becomes
    // about (1, 0.5, 0).
    if (std::max({colour[0], colour[1], colour[2]}) > 1.0)
        for (double &c : colour)
            c /= 255.0;
    const vantu_sdk::Rgbad base{clamp01(colour[0]), clamp01(colour[1]), clamp01(colour[2]), 1.0};

    bool found = false;
    Node node;
    // The order matters, as opacity below 1 outweighs the rest. Metal needs a white Phong material
    // with a visible highlight, positive shininess and no texture found; plastic takes everything
    // else and is the only kind that gets the texture. The sheet's values are fixed and do not
    // follow the file's opacity.
    if (transparent) {
        node = findOrCreateNode(found, scene, String("sheet"), key, displayName);
        node->input(String("roughness"))->setReal(0.0);
        node->input(String("transmittance"))->setRgba(vantu_sdk::Rgbad{1.0, 1.0, 1.0, 1.0});
        node->input(String("ior"))->setReal(1.51);
    } else if (specular && shiny && white && phong && !textureFound) {
        node = findOrCreateNode(found, scene, String("metal"), key, displayName);
        node->input(String("type"))->setString(String("custom"));
        node->input(String("color"))->setRgba(base);
        // A tighter highlight gives a smoother surface: shininess 60 at level 0.5 makes 30, and
        // sqrt(2 / 32) = 0.25 gives a roughness of 25.
        node->input(String("roughness"))
            ->setReal(100.0 *
                      std::min(1.0, std::sqrt(2.0 / (double(shininess) * specularLevel + 2.0))));
    } else {
        node = findOrCreateNode(found, scene, String("plastic"), key, displayName);
        // A missing value counts as 1, which keeps the formula defined: with neither, sqrt(2 / 3)
        // gives a roughness of about 81.6.
        const double s = shiny ? double(shininess) : 1.0;
        const double k = specular ? specularLevel : 1.0;
        node->input(String("color"))->setRgba(base);
        node->input(String("roughness"))
            ->setReal(100.0 * std::min(1.0, std::sqrt(2.0 / (s * k + 2.0))));
        node->input(String("specularity"))->setReal(specular ? clamp01(specularLevel) : 0.5);
        if (textureFound) {
            bool textureExisted = false;
            // The texture node's name comes from the material's, so a file texture already under
            // that name is reused and only its path is set.
            Node file = findOrCreateNode(textureExisted, scene, String("fileTexture"),
                                         node->name() + String("_file"), String());
            file.setPath(textureFile.dir(), textureFile.file(false), textureFile.ext(true));
            if (interfaces::IOutput *out = file->output(String("outColor")))
                node->input(String("color"))->connect(out);
        }
    }
    if (!node)
        return Node();

    Input nameInput = node.input(String("name"));
    Input mark = nameInput.meta(s_aiMaterialNameKey, vantu_sdk::AttrType::String);
    // Records the name that the node has now. A later import compares this text with its key, so
    // the material is found whatever it is called by then.
    mark.setString(node->name());
    materials.set(material, node);
    return node;
}

} // namespace qx::gui
