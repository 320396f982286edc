// 3D model files read into meshes.
#pragma once

#include "Geometry/Mesh.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace geometry {

// Reads the model files the mesh loader draws: Wavefront OBJ, with the material libraries it
// names. Only the OBJ reader of the model importer is used, whatever the file holds.
//
// The model is read from a descriptor its caller opened, never by its path again, so the file
// read is the one the caller checked. Its name is the descriptor's own (what the kernel says was
// opened): its extension is checked on that name, and the files it refers to are taken from that
// name's folder. Those files are opened only through the caller's opener, which decides whether
// each may be read; a file refused is left out (the model is read without it) and its refusal
// kept for the caller to report.
//
// Model files come from compositions that anyone may send, so reading is bounded: the model and
// every file it refers to must be regular files of at most kMaximumFileSize bytes, the files it
// refers to must be named inside the model's folder (no absolute name, no ".."), and the elements
// the files declare must not take more than kParsingBudget to parse. Reading blocks on nothing
// but the disk.
//
// Positions, normals and texture coordinates are taken as the file gives them, in its coordinates
// (v = 0 is the top row of an image); what the file lacks stays zero. Faces are split into
// triangles; points and lines are dropped. Each mesh of the file keeps one vertex list, and its
// parts (one per material) are triangle lists into it.
class ModelFile {
public:
    static constexpr uint64_t kMaximumFileSize = uint64_t(256) << 20;
    static constexpr uint64_t kParsingBudget = uint64_t(1) << 30;

    // Opens a file the model refers to (a material library) for reading. `path` is absolute,
    // clean (no "." or ".." component) and lies inside the model's folder as named. Answers a
    // descriptor that the reader then owns, or -1 with why in `refusal` (a text that names the
    // file); an empty refusal means the file does not exist, which is not reported (the default
    // material stays).
    using ReferenceOpener = std::function<int(const std::string& path, std::string& refusal)>;

    // What a read found besides the model.
    struct Notes {
        // The files the model refers to that were left out, each named with why.
        std::vector<std::string> refusedReferences;
    };

    // The extensions (lower case, without the dot) of the files read: the one list that the
    // loader and the drops of model files go by.
    static const std::vector<std::string>& acceptedExtensions();
    // The path's last extension is one of them (in any case).
    static bool hasAcceptedExtension(const std::string& path);

    // The name of what the descriptor has open, as the kernel gives it; empty when unknown.
    static std::string descriptorName(int descriptor);

    // The model of the file open on `descriptor` (for reading; the caller keeps it and closes it);
    // none, with the reason in error, when it is refused or cannot be read. A file that reads
    // without triangles gives a model without meshes.
    static std::optional<Model> read(int descriptor, const ReferenceOpener& openReference, std::string& error,
                                     Notes* notes = nullptr);
};

} // namespace geometry
