#pragma once

#include "foundation/hashmap.h"
#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/nodevector.h"
#include "vantu_sdk/scene.h"

#include <QString>
#include <QStringList>

struct aiMaterial;
struct aiMesh;
struct aiScene;

namespace qx::gui {

class ProgressDlg;

// The settings key of the model files imported last.
extern const QString s_lastImportPathsKey;
// The metadata input of a material's "name" input that marks the material as imported, with
// the name the import gave it.
extern const String s_aiMaterialNameKey;

// The model formats offered by the import's file dialog, in the dialog's order.
struct ImportFormat {
    QString name;
    QString pattern;
};
const QList<ImportFormat> &importFormats();
// The file-dialog filter: one entry per format, then "All supported (...)".
const QString &importFormatsFilter();
// The filter entry the dialog should select for a file: its format's entry, or the
// "All supported" entry when no format matches its extension.
QString importFilterFor(const QString &path);
// Whether the file's extension is one of importFormats(), in any letter case.
bool isImportFormat(const QString &path);

// Imports one model file into scene: one transform per model node that holds meshes or
// children, one mesh node per model mesh, and a material per model material. root becomes the
// file's root transform, and stays empty when the model has no node to place. False when the
// path is empty or the file cannot be read; dlg may be null.
bool import(String path, vantu_sdk::Scene scene, vantu_sdk::Node &root, ProgressDlg *dlg);

// The passes of import over a model Assimp has read from path.
void importModelScene(const aiScene &model, String path, vantu_sdk::Scene scene,
                      vantu_sdk::Node &root, ProgressDlg *dlg);

// Imports the files into scene as one undo step and one event group, and places their roots
// under the world (grouped under one transform named after importDir when there are several).
// importDir follows the folder of each file; returns the paths that failed.
StringVector importFiles(vantu_sdk::Scene scene, const StringVector &paths, ProgressDlg *dlg,
                         String &importDir);

// "ai" + prefix + "_" + type + hash; name does not enter the key.
String makeKeyName(String prefix, String name, String hash, String type);

// The node named name when it has exactly that type (found), else a new node of the type
// (which the scene names after name when that is taken by another node).
vantu_sdk::Node findOrCreateNode(bool &found, vantu_sdk::Scene scene, String type, String name,
                                 String displayName);

// A step of the import in its progress dialog; a negative value shows the busy bar.
void setProgress(ProgressDlg *dlg, QString text, int value);

// Remembers the files of the last import.
void setLastPathsImported(QStringList paths);

// The material node of the mesh: found again by its mark when an earlier import made it,
// else converted from the model's material (a sheet, a custom metal or a plastic with its
// diffuse texture); empty when the mesh has no usable material. dir is the model file's folder,
// where textures are looked for; materials maps the file's materials to their nodes.
vantu_sdk::Node aiReadMaterial(vantu_sdk::Scene scene, const aiScene *aiScene, const aiMesh *mesh,
                               String dir, String pathHash,
                               ds::HashMap<const aiMaterial *, vantu_sdk::Node> &materials);

} // namespace qx::gui
