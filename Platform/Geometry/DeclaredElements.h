// What the lines of a model file or material library declare, counted before the file is parsed.
#pragma once

#include <cstdint>
#include <string>

namespace geometry {

// Counts of the elements a text model declares, line by line: vertex records ("v", "vt", "vn",
// "vp"), faces with their corners ("f", "l", "p" and the indices that follow, continuation lines
// included) and materials ("newmtl"). The model reader allocates for each of them: parsingBytes()
// estimates how much, from what it takes per element.
struct DeclaredElements {
    uint64_t vertexRecords = 0;
    uint64_t faces = 0;
    uint64_t corners = 0;
    uint64_t materials = 0;

    // What the reader takes per element (measured with assimp 5.2): a face object with its index
    // lists, an index, a vector, and a parsed material with its texture names.
    static constexpr uint64_t kBytesPerFace = 256;
    static constexpr uint64_t kBytesPerCorner = 16;
    static constexpr uint64_t kBytesPerVertexRecord = 48;
    static constexpr uint64_t kBytesPerMaterial = 36 * 1024;

    uint64_t parsingBytes() const;
    DeclaredElements& operator+=(const DeclaredElements& other);

    // Counts the elements of the file open on the descriptor, reading it from its current offset
    // to its end; false with the reason when it cannot be read.
    static bool count(int descriptor, DeclaredElements& elements, std::string& error);
    // The same for text in memory.
    static DeclaredElements count(const char* text, size_t length);
};

} // namespace geometry
