#pragma once

// Small model files written by the import tests: an OBJ file with its materials and texture, and
// a Collada file instancing one mesh twice.

#include "support/scratchdir.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qx::gui::test {

inline void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// One object with two materials (two meshes under one node) and one with a single mesh.
inline const char *const BoxObj = R"(mtllib box.mtl
o box
v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
vt 0 0
vt 1 0
vt 1 1
vt 0 1
usemtl red
f 1/1 2/2 3/3
usemtl blue
f 1/1 3/3 4/4
o tri
v 0 0 1
v 1 0 1
v 0 1 1
usemtl red
f 5 6 7
)";

inline const char *const BoxMtl = R"(newmtl red
Kd 1 0 0
illum 1
newmtl blue
Kd 0 0 1
illum 1
map_Kd tex.png
)";

// Two nodes instancing one geometry, with UVs, and a translation on the second node.
inline const char *const InstancedDae = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit name="meter" meter="1"/><up_axis>Z_UP</up_axis></asset>
  <library_geometries>
    <geometry id="tri" name="tri">
      <mesh>
        <source id="tri-pos"><float_array id="tri-pos-a" count="9">0 0 0 1 0 0 0 1 0</float_array>
          <technique_common><accessor source="#tri-pos-a" count="3" stride="3">
            <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
          </accessor></technique_common></source>
        <source id="tri-uv"><float_array id="tri-uv-a" count="6">0 0.25 1 0.25 0 1</float_array>
          <technique_common><accessor source="#tri-uv-a" count="3" stride="2">
            <param name="S" type="float"/><param name="T" type="float"/>
          </accessor></technique_common></source>
        <vertices id="tri-v"><input semantic="POSITION" source="#tri-pos"/></vertices>
        <triangles count="1">
          <input semantic="VERTEX" source="#tri-v" offset="0"/>
          <input semantic="TEXCOORD" source="#tri-uv" offset="1" set="0"/>
          <p>0 0 1 1 2 2</p>
        </triangles>
      </mesh>
    </geometry>
  </library_geometries>
  <library_visual_scenes>
    <visual_scene id="scene" name="scene">
      <node id="a" name="a"><instance_geometry url="#tri"/></node>
      <node id="b" name="b"><translate>2 3 4</translate><instance_geometry url="#tri"/></node>
    </visual_scene>
  </library_visual_scenes>
  <scene><instance_visual_scene url="#scene"/></scene>
</COLLADA>
)";

// Where the assimp-testmodels package puts Assimp's test models.
inline const std::string AssimpTestModelDir = "/usr/share/assimp/models";

// Assimp's test models of the five formats the import offers, sorted; empty when the package
// is not installed.
inline std::vector<std::string> assimpTestModels()
{
    std::vector<std::string> paths;
    if (!std::filesystem::is_directory(AssimpTestModelDir))
        return paths;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(AssimpTestModelDir)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (entry.is_regular_file() &&
            (ext == ".3ds" || ext == ".dae" || ext == ".fbx" || ext == ".obj" || ext == ".stl"))
            paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

struct ModelDir {
    ModelDir()
    {
        writeFile(dir.path("box.obj"), BoxObj);
        writeFile(dir.path("box.mtl"), BoxMtl);
        writeFile(dir.path("tex.png"), "not read by the import");
        writeFile(dir.path("inst.dae"), InstancedDae);
    }
    std::string path(const char *name) const { return dir.path(name); }
    qx::test::ScratchDir dir;
};

} // namespace qx::gui::test
