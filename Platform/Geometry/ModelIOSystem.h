// The only files a model reader opens.
#pragma once

#include "Geometry/DeclaredElements.h"

#include <assimp/IOSystem.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace geometry {

// The files the model importer may open: the model file and regular files inside its folder (its
// material libraries), each of at most maximumFileSize bytes. A file is opened without blocking
// and checked on its descriptor before a byte is read, so that a FIFO, a device or a directory in
// its place is refused instead of read; and what its lines declare is counted first, so that files
// whose parsing would take more than the parsing budget together are refused before they are
// parsed. The first refusal is kept: the reader fails the whole model with it. A file that does
// not exist is not a refusal (a missing material library leaves the default material).
class ModelIOSystem : public Assimp::IOSystem {
public:
    // Paths are canonical (no symbolic links, no "." or "..").
    ModelIOSystem(std::string modelPath, std::string folder, uint64_t maximumFileSize, uint64_t parsingBudget);

    bool Exists(const char* file) const override;
    char getOsSeparator() const override { return '/'; }
    Assimp::IOStream* Open(const char* file, const char* mode = "rb") override;
    void Close(Assimp::IOStream* stream) override;

    // Why a file was refused (empty when none was).
    const std::string& refusal() const { return m_refusal; }
    // What the files opened so far declare.
    DeclaredElements declaredElements() const;

private:
    Assimp::IOStream* refuse(const std::string& reason);
    bool inside(const std::string& canonicalPath) const;

    std::string m_modelPath;
    std::string m_folderPrefix;
    uint64_t m_maximumFileSize;
    uint64_t m_parsingBudget;
    std::string m_refusal;
    // Counted once per file, however often the importer opens it.
    std::map<std::string, DeclaredElements> m_declared;
};

} // namespace geometry
