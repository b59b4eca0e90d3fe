/*
 * Takes Assimp scenes through writeModelStream() and back through readModelStream(), and checks
 * what arrives. Scenes come from model files read by an Assimp importer or are built by hand in
 * the tests. streamOf() collects the written bytes in a string, and the describe() functions turn
 * a scene into one comparable string, so two scenes are equal when their strings are. Damaged or
 * malformed streams must give a null model together with an error text.
 */
#include "vantu_gui/modelstream.h"

#include "modelfiles.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

using qx::gui::readModelStream;
using qx::gui::writeModelStream;
using qx::gui::test::ModelDir;

// Post-processing flags for the ReadFile() calls below, so that both tests that read files prepare
// their scenes the same way.
constexpr unsigned Flags = 0x239048;

// Copies raw memory into a string so that values are compared bit for bit. Null data gives the
// word "null", which keeps a missing array distinct from one that is present but has size 0.
std::string bytesOf(const void *data, size_t size)
{
    return data ? std::string(static_cast<const char *>(data), size) : std::string("null");
}

// Appends a node and its subtree, depth first. Transformation and mesh indices go in as raw bytes,
// so the result is for comparing, not for reading.
void describe(const aiNode &node, std::string &out)
{
    out += "node " + std::string(node.mName.C_Str()) +
           bytesOf(&node.mTransformation, sizeof(aiMatrix4x4)) +
           bytesOf(node.mMeshes, node.mNumMeshes * sizeof(unsigned)) + "\n";
    for (unsigned i = 0; i < node.mNumChildren; ++i) {
        // Pointers differ between two copies of a scene and can't go into the text, so the link
        // back to the parent is checked here instead.
        EXPECT_EQ(node.mChildren[i]->mParent, &node);
        describe(*node.mChildren[i], out);
    }
    // Closes the node after its children. Without this mark a child and a following sibling would
    // give the same text.
    out += "end\n";
}

// Everything of a model that the import reads, as bytes.
std::string describe(const aiScene &scene)
{
    std::string out;
    for (unsigned m = 0; m < scene.mNumMeshes; ++m) {
        const aiMesh &mesh = *scene.mMeshes[m];
        // One size serves positions, normals and texture coordinates: Assimp keeps all three as
        // one aiVector3D per vertex, even for UVs with two components.
        const size_t size = mesh.mNumVertices * sizeof(aiVector3D);
        out += "mesh " + std::string(mesh.mName.C_Str()) + " " +
               std::to_string(mesh.mPrimitiveTypes) + " " + std::to_string(mesh.mMaterialIndex) +
               " " + std::to_string(mesh.mNumVertices) + bytesOf(mesh.mVertices, size) +
               bytesOf(mesh.mNormals, size) + bytesOf(mesh.mTextureCoords[0], size) + "\n";
        // The "|" after each face keeps the division into faces visible: two faces of three
        // indices differ from one face of six.
        for (unsigned f = 0; f < mesh.mNumFaces; ++f)
            out += bytesOf(mesh.mFaces[f].mIndices, mesh.mFaces[f].mNumIndices * 4) + "|";
    }
    for (unsigned i = 0; i < scene.mNumMaterials; ++i) {
        const aiMaterial &material = *scene.mMaterials[i];
        out += "material " + std::to_string(material.mNumProperties) + "\n";
        for (unsigned p = 0; p < material.mNumProperties; ++p) {
            const aiMaterialProperty &property = *material.mProperties[p];
            out += std::string(property.mKey.C_Str()) + " " + std::to_string(property.mSemantic) +
                   " " + std::to_string(property.mIndex) + " " + std::to_string(property.mType) +
                   bytesOf(property.mData, property.mDataLength) + "\n";
        }
    }
    // The scenes built by hand for the material tests have no root node.
    if (scene.mRootNode)
        describe(*scene.mRootNode, out);
    return out;
}

// Writes the scene into memory; the callback accepts each chunk and appends it. A failed write is
// reported but doesn't stop the test, so the caller then gets whatever had arrived.
std::string streamOf(const aiScene &scene)
{
    std::string stream;
    EXPECT_TRUE(writeModelStream(scene, [&stream](const char *data, size_t size) {
        stream.append(data, size);
        return true;
    }));
    return stream;
}

// What Assimp read of a model comes back from the stream with every field the import reads.
TEST(ModelStream, GivesBackWhatWasWritten)
{
    ModelDir files;
    std::vector<std::string> paths = {files.path("box.obj"), files.path("inst.dae")};
    // These models are added only where they are installed; the two files written by ModelDir are
    // tested in any case.
    for (const char *model : {"/usr/share/assimp/models/FBX/cubes_with_names.fbx",
                              "/usr/share/assimp/models/3DS/fels.3ds",
                              "/usr/share/assimp/models/Collada/duck.dae"})
        if (std::filesystem::exists(model))
            paths.push_back(model);
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        // The importer owns the scene it returns, so it has to live until the comparison at the
        // end of the round.
        Assimp::Importer importer;
        const aiScene *scene = importer.ReadFile(path.c_str(), Flags);
        ASSERT_NE(scene, nullptr);
        const std::string stream = streamOf(*scene);
        std::string error;
        const qx::gui::AiScenePtr back = readModelStream(stream.data(), stream.size(), error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(describe(*back), describe(*scene));
    }
}

// A stream cut short, with a count or a byte changed, or with bytes after the model, gives an
// error and never a read or an allocation beyond its data.
TEST(ModelStream, DamagedStreamsAreRefused)
{
    ModelDir files;
    Assimp::Importer importer;
    const aiScene *scene = importer.ReadFile(files.path("box.obj").c_str(), Flags);
    ASSERT_NE(scene, nullptr);
    const std::string stream = streamOf(*scene);
    std::string error;

    // Tries each proper prefix, from the empty stream up to one byte short of the whole.
    for (size_t size = 0; size < stream.size(); ++size) {
        SCOPED_TRACE(size);
        // The string is shared by all rounds; a message left from the round before would satisfy
        // the check below.
        error.clear();
        // A copy of exactly that size, so that reading past it is caught by the sanitizers.
        const std::string cut = stream.substr(0, size);
        EXPECT_FALSE(readModelStream(cut.data(), cut.size(), error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_FALSE(readModelStream((stream + "x").data(), stream.size() + 1, error));
    EXPECT_EQ(error, "the data goes on after the model");

    // Every word made huge: counts are refused, other words give some model.
    int refused = 0;
    // The window moves by one byte, not by four, so it also straddles neighbouring values. Where
    // it covers a whole four-byte unsigned value, that becomes 4294967295.
    for (size_t at = 0; at + 4 <= stream.size(); ++at) {
        std::string changed = stream;
        std::memset(changed.data() + at, 0xff, 4);
        error.clear();
        const qx::gui::AiScenePtr model = readModelStream(changed.data(), changed.size(), error);
        // Exactly one of the two must hold: a model with no error text, or no model and an error
        // text.
        EXPECT_NE(!model, error.empty()) << at;
        refused += !model;
    }
    // Keeps the loop from passing when the reader accepts nearly everything.
    EXPECT_GT(refused, 20);
}

// A model of nothing but records as small as the writer makes them (missing meshes and
// materials, which it writes as empty ones, faces without indices, properties without key or
// value, nodes without name or meshes), several of one kind, comes back whole: no count may
// ask for more bytes than its smallest record takes.
TEST(ModelStream, TheSmallestRecordsOfEveryKindAreTaken)
{
    // make builds a scene with n records of one kind, and count reads their number from the scene
    // that came back. The arrays are made with new because the scene's destructor deletes them.
    const struct {
        const char *what;
        void (*make)(aiScene &, unsigned);
        unsigned (*count)(const aiScene &);
    } cases[] = {
        {"missing meshes",
         [](aiScene &scene, unsigned n) {
             scene.mNumMeshes = n;
             // The trailing parentheses set the pointers to null, which is what makes these meshes
             // missing ones.
             scene.mMeshes = new aiMesh *[n]();
         },
         [](const aiScene &scene) { return scene.mNumMeshes; }},
        {"faces without indices",
         [](aiScene &scene, unsigned n) {
             scene.mNumMeshes = 1;
             scene.mMeshes = new aiMesh *[1] { new aiMesh() };
             scene.mMeshes[0]->mNumFaces = n;
             // A new aiFace has no indices, so the default constructor is enough.
             scene.mMeshes[0]->mFaces = new aiFace[n];
         },
         [](const aiScene &scene) { return scene.mMeshes[0]->mNumFaces; }},
        {"missing materials",
         [](aiScene &scene, unsigned n) {
             scene.mNumMaterials = n;
             scene.mMaterials = new aiMaterial *[n]();
         },
         [](const aiScene &scene) { return scene.mNumMaterials; }},
        {"properties without key or value",
         [](aiScene &scene, unsigned n) {
             scene.mNumMaterials = 1;
             scene.mMaterials = new aiMaterial *[1] { new aiMaterial() };
             aiMaterial &material = *scene.mMaterials[0];
             // The material's constructor has already allocated a property array, which would leak
             // if it were just replaced.
             delete[] material.mProperties;
             material.mProperties = new aiMaterialProperty *[n];
             material.mNumAllocated = material.mNumProperties = n;
             for (unsigned i = 0; i < n; ++i)
                 material.mProperties[i] = new aiMaterialProperty();
         },
         [](const aiScene &scene) { return scene.mMaterials[0]->mNumProperties; }},
        {"bare nodes",
         [](aiScene &scene, unsigned n) {
             scene.mRootNode = new aiNode();
             // The children's mParent stays null. That does no harm here, as this test compares
             // counts and doesn't call describe(), which checks the link.
             scene.mRootNode->mNumChildren = n;
             scene.mRootNode->mChildren = new aiNode *[n];
             for (unsigned i = 0; i < n; ++i)
                 scene.mRootNode->mChildren[i] = new aiNode();
         },
         [](const aiScene &scene) { return scene.mRootNode ? scene.mRootNode->mNumChildren : 0; }},
    };
    for (const auto &c : cases) {
        // A large n shows a smallest size that is set too high: one byte too many per record asks
        // for 100 bytes more at n = 100, but for only one more at n = 1, which other data in the
        // stream could cover.
        for (const unsigned n : {1u, 3u, 100u}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(n));
            aiScene scene;
            c.make(scene, n);
            const std::string stream = streamOf(scene);
            std::string error;
            const qx::gui::AiScenePtr back = readModelStream(stream.data(), stream.size(), error);
            ASSERT_TRUE(back) << error;
            EXPECT_EQ(c.count(*back), n);
        }
    }
}

// A material property of any layout the reader may hand over: texts whose layout Assimp's
// getters would trust are refused, empty values of other types are kept as they are.
TEST(ModelStream, MaterialPropertiesOfAnyLayout)
{
    // Lays out a text value as a four-byte length in the machine's byte order, then the given
    // bytes. The length is passed separately so that it can disagree with them.
    const auto text = [](uint32_t length, const std::string &bytes) {
        std::string data(reinterpret_cast<const char *>(&length), 4);
        return data + bytes;
    };
    // data becomes the property's value, and kept says whether the reader must accept it. The good
    // text is length 3 and the four bytes of "red" with its zero, eight bytes in all. With "redd"
    // the byte after the three counted ones is "d" instead of zero.
    const struct {
        const char *what;
        aiPropertyTypeInfo type;
        std::string data;
        bool kept;
    } cases[] = {
        {"a text", aiPTI_String, text(3, std::string("red", 4)), true},
        {"an empty float", aiPTI_Float, "", true},
        {"an empty text", aiPTI_String, "", false},
        {"a text longer than its data", aiPTI_String, text(9, std::string("red", 4)), false},
        {"a text without its closing zero", aiPTI_String, text(3, "redd"), false},
        {"a text too long for a name", aiPTI_String, text(2000, std::string(2001, 'a').append(1, '\0')), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        aiScene scene;
        scene.mNumMaterials = 1;
        scene.mMaterials = new aiMaterial *[1]{new aiMaterial()};
        aiMaterial &material = *scene.mMaterials[0];
        aiMaterialProperty *property = new aiMaterialProperty();
        property->mKey.Set("?mat.name");
        property->mType = c.type;
        property->mDataLength = unsigned(c.data.size());
        // An empty value is stored as null, not as an array of size 0. The property frees its data
        // with delete[], hence new char[].
        property->mData = c.data.empty() ? nullptr : new char[c.data.size()];
        if (!c.data.empty())
            std::memcpy(property->mData, c.data.data(), c.data.size());
        // The array allocated by the aiMaterial constructor has room for this one property, and
        // the material deletes it with the rest.
        material.mProperties[0] = property;
        material.mNumProperties = 1;

        const std::string stream = streamOf(scene);
        std::string error;
        const qx::gui::AiScenePtr back = readModelStream(stream.data(), stream.size(), error);
        EXPECT_EQ(bool(back), c.kept) << error;
        if (!back) {
            EXPECT_EQ(error, "a material text is malformed");
            continue;
        }
        ASSERT_EQ(back->mNumMaterials, 1u);
        // For the empty float this also requires null data to come back as null, since bytesOf()
        // tells it from an empty array.
        EXPECT_EQ(describe(*back), describe(scene));
        aiString name;
        // Runs Assimp's own getter over a value the reader let through. The result isn't checked,
        // because the empty float holds no text under this key.
        aiGetMaterialString(back->mMaterials[0], AI_MATKEY_NAME, &name);
    }
}

} // namespace
