/*
 * Turns an Assimp scene into one flat run of bytes and back, so that a model read in one process
 * can be used in another. Writing goes through a buffer in a fixed order of header, meshes,
 * materials and node tree; reading follows the same order and gives up at the first mismatch. On
 * reading, vertex arrays and face indices are not copied but point into the stream's memory, so
 * the scene's deleter holds that memory and detaches those pointers before the scene is freed. The
 * write and read functions mirror each other field by field: a change to one needs the same change
 * in the other.
 */
#include "vantu_gui/modelstream.h"

#include <assimp/material.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qx::gui {

namespace {

constexpr char Magic[4] = {'V', 'M', 'D', 'L'};
// The reader accepts this number only, so it has to change whenever the layout does.
constexpr uint32_t Version = 1;

// Bits of a mesh's parts word, which says which arrays follow; 5 means vertices and texture
// coordinates without normals.
constexpr uint32_t HasVertices = 1, HasNormals = 2, HasUvs = 4;

// Vectors are written as raw memory and used in place by the reader, so their size is part of the
// format.
static_assert(sizeof(ai_real) == 4 && sizeof(aiVector3D) == 12, "Assimp with float reals");

// Collects small writes into blocks for the sink. A failed write is remembered and later output is
// dropped, so callers need to check only the result of the last flush.
class Writer {
public:
    explicit Writer(const std::function<bool(const char *, size_t)> &sink) : m_sink(sink)
    {
        m_buffer.reserve(BufferSize);
    }

    void bytes(const void *data, size_t size)
    {
        if (!m_ok)
            return;
        // Flushing first keeps the bytes in order. With 1,000,000 bytes buffered, 100,000 more
        // would pass 1,048,576: the buffer goes out and the new bytes start the next one. A block
        // as large as the whole buffer skips it and goes straight to the sink.
        if (m_buffer.size() + size > BufferSize) {
            flush();
            if (size >= BufferSize) {
                m_ok = m_ok && m_sink(static_cast<const char *>(data), size);
                return;
            }
        }
        const char *p = static_cast<const char *>(data);
        m_buffer.insert(m_buffer.end(), p, p + size);
    }
    // Numbers go out as they lie in memory, so both ends must share one byte order.
    void u32(uint32_t value) { bytes(&value, 4); }
    // Texts are padded to whole words, so that every number and array that follows lies where
    // a float may.
    void text(const aiString &s)
    {
        // The reader refuses a length of MAXLEN or more, as it needs room for the closing zero.
        const uint32_t length = std::min<uint32_t>(s.length, MAXLEN - 1);
        u32(length);
        bytes(s.data, length);
        static const char padding[4] = {};
        // Length 5 gets 3 bytes of padding, 12 in all with the length word; length 8 gets none,
        // thanks to the outer remainder.
        bytes(padding, (4 - length % 4) % 4);
    }
    bool flush()
    {
        if (m_ok && !m_buffer.empty())
            m_ok = m_sink(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
        return m_ok;
    }

private:
    static constexpr size_t BufferSize = 1 << 20;
    // Only a reference: the function must outlive the writer.
    const std::function<bool(const char *, size_t)> &m_sink;
    std::vector<char> m_buffer;
    bool m_ok = true;
};

// Writes a node and then its children, depth first. It calls itself once per level, so the depth
// has to be bounded beforehand, as readModelFile does with modelNodeLevels.
void writeNode(Writer &out, const aiNode &node)
{
    out.text(node.mName);
    out.bytes(&node.mTransformation, sizeof(aiMatrix4x4));
    const uint32_t meshes = node.mMeshes ? node.mNumMeshes : 0;
    out.u32(meshes);
    out.bytes(node.mMeshes, meshes * sizeof(unsigned));
    // Null children are left out, and the count must agree: for A, null, B it is 2, followed by A
    // and B.
    uint32_t children = 0;
    for (unsigned i = 0; node.mChildren && i < node.mNumChildren; ++i)
        children += node.mChildren[i] != nullptr;
    out.u32(children);
    for (unsigned i = 0; node.mChildren && i < node.mNumChildren; ++i)
        if (node.mChildren[i])
            writeNode(out, *node.mChildren[i]);
}

void writeMesh(Writer &out, const aiMesh &mesh)
{
    // Without positions the count is 0 and normals and texture coordinates are dropped too, since
    // their length is the vertex count.
    const uint32_t vertices = mesh.mVertices ? mesh.mNumVertices : 0;
    const uint32_t parts = (mesh.mVertices ? HasVertices : 0) |
                           (mesh.mVertices && mesh.mNormals ? HasNormals : 0) |
                           (mesh.mVertices && mesh.mTextureCoords[0] ? HasUvs : 0);
    out.text(mesh.mName);
    out.u32(mesh.mPrimitiveTypes);
    out.u32(mesh.mMaterialIndex);
    out.u32(vertices);
    out.u32(parts);
    out.u32(mesh.mNumUVComponents[0]);
    if (parts & HasVertices)
        out.bytes(mesh.mVertices, vertices * sizeof(aiVector3D));
    if (parts & HasNormals)
        out.bytes(mesh.mNormals, vertices * sizeof(aiVector3D));
    if (parts & HasUvs)
        out.bytes(mesh.mTextureCoords[0], vertices * sizeof(aiVector3D));
    const uint32_t faces = mesh.mFaces ? mesh.mNumFaces : 0;
    out.u32(faces);
    std::vector<uint32_t> words;
    words.reserve(size_t(faces) * 4);
    for (uint32_t f = 0; f < faces; ++f) {
        const aiFace &face = mesh.mFaces[f];
        const uint32_t count = face.mIndices ? face.mNumIndices : 0;
        words.push_back(count);
        words.insert(words.end(), face.mIndices, face.mIndices + count);
    }
    out.bytes(words.data(), words.size() * sizeof(uint32_t));
}

void writeMaterial(Writer &out, const aiMaterial &material)
{
    uint32_t count = 0;
    for (unsigned i = 0; material.mProperties && i < material.mNumProperties; ++i)
        count += material.mProperties[i] != nullptr;
    out.u32(count);
    for (unsigned i = 0; material.mProperties && i < material.mNumProperties; ++i) {
        const aiMaterialProperty *property = material.mProperties[i];
        if (!property)
            continue;
        out.text(property->mKey);
        out.u32(property->mSemantic);
        out.u32(property->mIndex);
        out.u32(uint32_t(property->mType));
        const uint32_t length = property->mData ? property->mDataLength : 0;
        out.u32(length);
        // Values are not padded, so what follows may lie at any offset. That is harmless only
        // because materials and nodes are copied out; the meshes, whose arrays are used in place,
        // must stay ahead of them in the stream.
        out.bytes(property->mData, length);
    }
}

// Reads what Writer wrote; every count is checked against the bytes left before anything is
// allocated for it.
class Reader {
public:
    Reader(const char *data, size_t size) : m_data(data), m_left(size) {}

    bool bytes(void *to, size_t size)
    {
        if (size > m_left)
            return fail("the data ends early");
        std::memcpy(to, m_data, size);
        m_data += size;
        m_left -= size;
        return true;
    }
    bool u32(uint32_t &value) { return bytes(&value, 4); }
    // A count of items of itemSize bytes each that must all follow.
    bool count(uint32_t &value, size_t itemSize)
    {
        if (!u32(value))
            return false;
        // Dividing rather than multiplying cannot overflow. With 100 bytes left and items of 12, a
        // count of 8 passes and 9 fails, so a damaged count cannot cause an allocation out of
        // proportion to the data.
        if (itemSize > 0 && value > m_left / itemSize)
            return fail("a count exceeds the data");
        return true;
    }
    bool text(aiString &s)
    {
        uint32_t length = 0;
        if (!count(length, 1))
            return false;
        if (length >= MAXLEN)
            return fail("a name is too long");
        s.length = length;
        if (!bytes(s.data, length) || !skip((4 - length % 4) % 4))
            return false;
        s.data[length] = '\0';
        return true;
    }
    // count items of T that stay where they are, in the stream's own memory.
    template <class T> bool take(T *&to, size_t count)
    {
        if (count > m_left / sizeof(T))
            return fail("the data ends early");
        // No copy is made: the pointer is valid only while the stream's memory lives and must not
        // be freed through the scene. The position has to be aligned for T, which the padding of
        // texts ensures within the meshes.
        to = reinterpret_cast<T *>(const_cast<char *>(m_data));
        m_data += count * sizeof(T);
        m_left -= count * sizeof(T);
        return true;
    }
    bool fail(const char *reason)
    {
        // The first reason is kept, so a caller that adds a broader one does not hide it. The
        // result is always false, to be returned directly.
        if (m_error.empty())
            m_error = reason;
        return false;
    }
    bool skip(size_t size)
    {
        if (size > m_left)
            return fail("the data ends early");
        m_data += size;
        m_left -= size;
        return true;
    }
    size_t left() const { return m_left; }
    const std::string &error() const { return m_error; }

private:
    const char *m_data;
    size_t m_left;
    std::string m_error;
};

bool readNode(Reader &in, aiNode &node, uint32_t level)
{
    // The reader refuses a deeper model itself: only a damaged stream goes deeper.
    if (level > ModelMaxNodeLevels)
        return in.fail("the node tree is too deep");
    uint32_t meshes = 0, children = 0;
    if (!in.text(node.mName) || !in.bytes(&node.mTransformation, sizeof(aiMatrix4x4)) ||
        !in.count(meshes, sizeof(unsigned)))
        return false;
    if (meshes > 0) {
        node.mMeshes = new unsigned[meshes];
        node.mNumMeshes = meshes;
        // The result needs no check: count() has already made sure that these bytes are there.
        in.bytes(node.mMeshes, meshes * sizeof(unsigned));
    }
    // A node takes at least its name's length, its matrix and two counts.
    if (!in.count(children, 4 + sizeof(aiMatrix4x4) + 8))
        return false;
    if (children > 0) {
        // The slots start as null and the count is set at once, so a tree abandoned halfway can
        // still be deleted from its root.
        node.mChildren = new aiNode *[children]();
        node.mNumChildren = children;
        for (uint32_t i = 0; i < children; ++i) {
            node.mChildren[i] = new aiNode();
            // The stream holds no parent links; they are restored from the nesting.
            node.mChildren[i]->mParent = &node;
            if (!readNode(in, *node.mChildren[i], level + 1))
                return false;
        }
    }
    return true;
}

bool readVectors(Reader &in, aiVector3D *&to, uint32_t count)
{
    return in.take(to, count);
}

bool readMesh(Reader &in, aiMesh &mesh)
{
    uint32_t vertices = 0, parts = 0, faces = 0;
    if (!in.text(mesh.mName) || !in.u32(mesh.mPrimitiveTypes) || !in.u32(mesh.mMaterialIndex) ||
        !in.count(vertices, sizeof(aiVector3D)) || !in.u32(parts) ||
        !in.u32(mesh.mNumUVComponents[0]))
        return false;
    // An unknown part would be followed by data of unknown size, and nothing after it could be
    // located.
    if (parts & ~uint32_t(HasVertices | HasNormals | HasUvs))
        return in.fail("a mesh has unknown parts");
    mesh.mNumVertices = vertices;
    if ((parts & HasVertices) && !readVectors(in, mesh.mVertices, vertices))
        return false;
    if ((parts & HasNormals) && !readVectors(in, mesh.mNormals, vertices))
        return false;
    if ((parts & HasUvs) && !readVectors(in, mesh.mTextureCoords[0], vertices))
        return false;
    if (!in.count(faces, 4))
        return false;
    if (faces == 0)
        return true;
    mesh.mFaces = new aiFace[faces];
    mesh.mNumFaces = faces;
    for (uint32_t f = 0; f < faces; ++f) {
        aiFace &face = mesh.mFaces[f];
        uint32_t count = 0;
        if (!in.count(count, sizeof(unsigned)) || !in.take(face.mIndices, count))
            return false;
        // Set only once the indices are known to lie within the stream.
        face.mNumIndices = count;
    }
    return true;
}

// Assimp's material getters trust a text property's layout (a length, the bytes and a closing
// zero, read into a fixed-size aiString) and stop the process on a wrong one.
bool wellFormedText(const aiMaterialProperty &property)
{
    if (property.mType != aiPTI_String)
        return true;
    // The smallest text is empty: 4 bytes of length and the zero. "abc" takes 3 + 5 = 8 bytes, and
    // any other total is refused.
    if (property.mDataLength < 5 || property.mData[property.mDataLength - 1] != '\0')
        return false;
    uint32_t length = 0;
    std::memcpy(&length, property.mData, 4);
    return length < MAXLEN && length + 5 == property.mDataLength;
}

// The properties are placed as they came, in their order, rather than through aiMaterial's own
// setter, which stops the process on an empty value.
bool readMaterial(Reader &in, aiMaterial &material)
{
    uint32_t count = 0;
    // A property takes at least its key's length and four numbers.
    if (!in.count(count, 20))
        return false;
    // A new aiMaterial comes with a property array of its own, which would leak if it were just
    // replaced.
    for (unsigned i = 0; i < material.mNumProperties; ++i)
        delete material.mProperties[i];
    delete[] material.mProperties;
    material.mProperties = new aiMaterialProperty *[std::max<uint32_t>(count, 1)]();
    material.mNumAllocated = std::max<uint32_t>(count, 1);
    material.mNumProperties = 0;
    for (uint32_t i = 0; i < count; ++i) {
        aiMaterialProperty *property = new aiMaterialProperty();
        // Hooked in before it is filled, so that the material frees it if reading fails below.
        material.mProperties[material.mNumProperties++] = property;
        uint32_t type = 0, length = 0;
        if (!in.text(property->mKey) || !in.u32(property->mSemantic) ||
            !in.u32(property->mIndex) || !in.u32(type) || !in.count(length, 1))
            return false;
        // Checked before the cast, so that the enum holds only known types.
        if (type < aiPTI_Float || type > aiPTI_Buffer)
            return in.fail("a material property has an unknown type");
        property->mType = aiPropertyTypeInfo(type);
        if (length > 0) {
            property->mData = new char[length];
            property->mDataLength = length;
            if (!in.bytes(property->mData, length))
                return false;
        }
        if (!wellFormedText(*property))
            return in.fail("a material text is malformed");
    }
    return true;
}

} // namespace

// Counts the root as level 1: a root with a child and a grandchild gives 3, no root gives 0.
uint64_t modelNodeLevels(const aiNode *root)
{
    // With a stack of its own: the tree is the model file's, as deep as that makes it.
    uint64_t deepest = 0;
    std::vector<std::pair<const aiNode *, uint64_t>> pending;
    if (root)
        pending.push_back({root, 1});
    while (!pending.empty()) {
        const auto [node, level] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, level);
        for (unsigned i = 0; node->mChildren && i < node->mNumChildren; ++i)
            if (node->mChildren[i])
                pending.push_back({node->mChildren[i], level + 1});
    }
    return deepest;
}

// Only for scenes made by readModelStream: one that owns its vertex arrays and indices would leak
// them here.
void AiSceneDelete::operator()(aiScene *scene) const
{
    if (!scene)
        return;
    // The arrays are the stream's; the scene owns only what was made for it.
    for (unsigned m = 0; scene->mMeshes && m < scene->mNumMeshes; ++m) {
        aiMesh *mesh = scene->mMeshes[m];
        if (!mesh)
            continue;
        // The destructors of aiMesh and aiFace would free these pointers, which lie inside the
        // stream's block. Texture channel 0 is the only one the reader fills; another one read in
        // place would have to be cleared here too.
        mesh->mVertices = mesh->mNormals = mesh->mTextureCoords[0] = nullptr;
        for (unsigned f = 0; mesh->mFaces && f < mesh->mNumFaces; ++f)
            mesh->mFaces[f].mIndices = nullptr;
    }
    delete scene;
}

bool writeModelStream(const aiScene &model,
                      const std::function<bool(const char *data, size_t size)> &write)
{
    Writer out(write);
    out.bytes(Magic, sizeof Magic);
    out.u32(Version);
    // Meshes and materials are found by their index: a missing one is written as an empty one.
    static const aiMesh s_noMesh;
    // Dropping a missing entry instead would shift the later ones, and the mesh indices in nodes
    // and the material indices in meshes would point at the wrong items.
    static const aiMaterial s_noMaterial;
    out.u32(model.mMeshes ? model.mNumMeshes : 0);
    for (unsigned i = 0; model.mMeshes && i < model.mNumMeshes; ++i)
        writeMesh(out, model.mMeshes[i] ? *model.mMeshes[i] : s_noMesh);
    out.u32(model.mMaterials ? model.mNumMaterials : 0);
    for (unsigned i = 0; model.mMaterials && i < model.mNumMaterials; ++i)
        writeMaterial(out, model.mMaterials[i] ? *model.mMaterials[i] : s_noMaterial);
    out.u32(model.mRootNode ? 1 : 0);
    if (model.mRootNode)
        writeNode(out, *model.mRootNode);
    // Sends what is still buffered and reports whether every write succeeded.
    return out.flush();
}

AiScenePtr readModelStream(const char *data, size_t size, std::string &error)
{
    // For data that may go away after the call: the scene's arrays point into this copy, which the
    // scene's deleter then keeps alive. At least one byte is allocated, even for empty data.
    std::shared_ptr<char[]> copy(new char[std::max<size_t>(size, 1)]);
    if (size > 0)
        std::memcpy(copy.get(), data, size);
    return readModelStream(copy.get(), size, copy, error);
}

AiScenePtr readModelStream(const char *data, size_t size, std::shared_ptr<const void> owner,
                           std::string &error)
{
    // The arrays are used where they lie, so a misaligned start would misalign their floats.
    if (reinterpret_cast<uintptr_t>(data) % alignof(aiVector3D) != 0) {
        error = "the data is not aligned";
        return AiScenePtr();
    }
    Reader in(data, size);
    char magic[4] = {};
    uint32_t version = 0, meshes = 0, materials = 0, hasRoot = 0;
    // The deleter is in place from the start, so an early return also releases a half-built scene
    // correctly.
    AiScenePtr model(new aiScene(), AiSceneDelete{std::move(owner)});
    const auto failed = [&] {
        error = in.error().empty() ? std::string("the data is not a model") : in.error();
        return AiScenePtr(nullptr, AiSceneDelete{});
    };
    if (!in.bytes(magic, 4) || std::memcmp(magic, Magic, 4) != 0 || !in.u32(version) ||
        version != Version)
        return in.fail("the data is not a model of this version"), failed();
    // A mesh takes at least its name's length and six numbers (an empty one no more: the
    // writer writes one for each missing mesh).
    if (!in.count(meshes, 28))
        return failed();
    if (meshes > 0) {
        model->mMeshes = new aiMesh *[meshes]();
        model->mNumMeshes = meshes;
        for (uint32_t i = 0; i < meshes; ++i) {
            model->mMeshes[i] = new aiMesh();
            if (!readMesh(in, *model->mMeshes[i]))
                return failed();
        }
    }
    // A material without properties is just its count, 4 bytes.
    if (!in.count(materials, 4))
        return failed();
    if (materials > 0) {
        model->mMaterials = new aiMaterial *[materials]();
        model->mNumMaterials = materials;
        for (uint32_t i = 0; i < materials; ++i) {
            model->mMaterials[i] = new aiMaterial();
            if (!readMaterial(in, *model->mMaterials[i]))
                return failed();
        }
    }
    if (!in.u32(hasRoot) || hasRoot > 1)
        return in.fail("the data is not a model"), failed();
    if (hasRoot) {
        model->mRootNode = new aiNode();
        if (!readNode(in, *model->mRootNode, 1))
            return failed();
    }
    // Leftover bytes mean that writer and reader disagree on the layout, so the model is refused
    // even though it could be read.
    if (in.left() != 0)
        return in.fail("the data goes on after the model"), failed();
    return model;
}

} // namespace qx::gui
