// The only files a model reader opens.
#pragma once

#include "Geometry/DeclaredElements.h"
#include "Geometry/ModelFile.h"

#include <assimp/IOSystem.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace geometry {

// The files the model importer may open: the model, read from the descriptor it was opened on,
// and the files it refers to (its material libraries), named inside the model's folder and opened
// by the caller's opener, each a regular file of at most maximumFileSize bytes. A file is checked
// on its descriptor before a byte is read, and what its lines declare is counted first, so that
// files whose parsing would take more than the parsing budget together are refused before they
// are parsed. A refusal of the model, or of the budget, fails the whole model (the first is
// kept); a file referred to that is refused is left out and noted. A file that does not exist is
// neither (a missing material library leaves the default material).
class ModelIOSystem : public Assimp::IOSystem {
public:
    // modelDescriptor: the model, open for reading (borrowed: the caller closes it); modelPath:
    // its name, absolute and clean, which the importer is given.
    ModelIOSystem(int modelDescriptor, std::string modelPath, ModelFile::ReferenceOpener openReference,
                  uint64_t maximumFileSize, uint64_t parsingBudget);

    bool Exists(const char* file) const override;
    char getOsSeparator() const override { return '/'; }
    Assimp::IOStream* Open(const char* file, const char* mode = "rb") override;
    void Close(Assimp::IOStream* stream) override;

    // Why the model was refused (empty when it was not).
    const std::string& refusal() const { return m_refusal; }
    // The files referred to that were left out, each named with why.
    const std::vector<std::string>& refusedReferences() const { return m_refusedReferences; }
    // What the files opened so far declare.
    DeclaredElements declaredElements() const;

private:
    Assimp::IOStream* refuse(const std::string& reason);
    // Notes a file referred to as left out (once), with the note naming it.
    Assimp::IOStream* leaveOut(const std::string& note);
    // The absolute, clean path of a file the importer names, inside the model's folder; empty,
    // with why, when it names none there.
    std::string referencePath(const std::string& file, std::string& reason) const;
    // A stream on the descriptor (taken) once it passed the checks; none after a refusal.
    Assimp::IOStream* checkedStream(int descriptor, const std::string& path, bool isModel);

    int m_modelDescriptor;
    std::string m_modelPath;
    std::string m_folderPrefix; // the model's folder, ending in "/"
    ModelFile::ReferenceOpener m_openReference;
    uint64_t m_maximumFileSize;
    uint64_t m_parsingBudget;
    std::string m_refusal;
    std::vector<std::string> m_refusedReferences;
    // Files referred to that were missing or left out: not asked for again.
    std::set<std::string> m_unopened;
    // Counted once per file, however often the importer opens it.
    std::map<std::string, DeclaredElements> m_declared;
};

} // namespace geometry
