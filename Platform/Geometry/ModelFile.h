// 3D model files read into meshes.
#pragma once

#include "Geometry/Mesh.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace geometry {

// Reads the model files the mesh loader draws: Wavefront OBJ, with the material libraries it
// names. Only the OBJ reader of the model importer is used, whatever the file holds.
//
// Model files come from compositions that anyone may send, so reading is bounded: the model and
// every file it refers to must be regular files of at most kMaximumFileSize bytes, the files it
// refers to must lie inside the model's folder, and the elements the files declare must not take
// more than kParsingBudget to parse. Reading blocks on nothing but the disk.
//
// Positions, normals and texture coordinates are taken as the file gives them, in its coordinates
// (v = 0 is the top row of an image); what the file lacks stays zero. Faces are split into
// triangles; points and lines are dropped. Each mesh of the file keeps one vertex list, and its
// parts (one per material) are triangle lists into it.
class ModelFile {
public:
    static constexpr uint64_t kMaximumFileSize = uint64_t(256) << 20;
    static constexpr uint64_t kParsingBudget = uint64_t(1) << 30;

    // The extensions (lower case, without the dot) of the files read: the one list that the
    // loader and the drops of model files go by.
    static const std::vector<std::string>& acceptedExtensions();
    // The path's last extension is one of them (in any case).
    static bool hasAcceptedExtension(const std::string& path);

    // The model of the file at path; none, with the reason in error, when it is refused or cannot
    // be read. A file that reads without triangles gives a model without meshes.
    static std::optional<Model> read(const std::string& path, std::string& error);
};

} // namespace geometry
