// Counting what the lines of a model file declare before it is parsed.

#include "Geometry/DeclaredElements.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

using geometry::DeclaredElements;

namespace {

struct Counts {
    uint64_t vertexRecords, faces, corners, materials;
};

void expectCounts(const DeclaredElements& elements, const Counts& expected, const std::string& text)
{
    EXPECT_EQ(elements.vertexRecords, expected.vertexRecords) << text;
    EXPECT_EQ(elements.faces, expected.faces) << text;
    EXPECT_EQ(elements.corners, expected.corners) << text;
    EXPECT_EQ(elements.materials, expected.materials) << text;
}

} // namespace

TEST(DeclaredElements, CountsLinesByTheirKeyword)
{
    const struct {
        std::string text;
        Counts counts;
    } cases[] = {
        {"", {0, 0, 0, 0}},
        {"v 0 0 0\nvt 0 1\nvn 0 0 1\nvp 1\n", {4, 0, 0, 0}},
        {"f 1 2 3\nf 1/1/1 2/2/2 3/3/3 4/4/4\n", {0, 2, 7, 0}},
        {"l 1 2\np 3\n", {0, 2, 3, 0}},
        {"newmtl a\nKd 1 1 1\nnewmtl b\n", {0, 0, 0, 2}},
        // Leading blanks, tabs, CR LF line ends, no line end at the end.
        {"  v 1 2 3\r\n\tf\t1 2 3", {1, 1, 3, 0}},
        // Keywords count only as the first token, and only whole.
        {"# f 1 2 3\nvertex 1\nfo 1 2\nusemtl f\ng v\n", {0, 0, 0, 0}},
        // A face continued over lines keeps counting its corners; a lone backslash is none.
        {"f 1 2 \\\n 3 4\\\n 5\nv 1 1 1\n", {1, 1, 5, 0}},
        // A backslash that is not last on the line continues nothing.
        {"f 1 \\ 2\n3 4\n", {0, 1, 2, 0}},
    };
    for (const auto& c : cases)
        expectCounts(DeclaredElements::count(c.text.data(), c.text.size()), c.counts, c.text);
}

TEST(DeclaredElements, ParsingBytesAddUpPerElement)
{
    DeclaredElements elements;
    elements.faces = 2;
    elements.corners = 6;
    elements.vertexRecords = 3;
    elements.materials = 1;
    EXPECT_EQ(elements.parsingBytes(), 2 * DeclaredElements::kBytesPerFace + 6 * DeclaredElements::kBytesPerCorner +
                                           3 * DeclaredElements::kBytesPerVertexRecord +
                                           DeclaredElements::kBytesPerMaterial);
    DeclaredElements sum = elements;
    sum += elements;
    EXPECT_EQ(sum.parsingBytes(), 2 * elements.parsingBytes());
}

// A file is counted from the descriptor's offset in pieces; lines cut between two reads count once.
TEST(DeclaredElements, CountsAFileAcrossReads)
{
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "f 1 2 3\nv 0 0 0\n";
    char path[] = "/tmp/declaredXXXXXX";
    const int descriptor = ::mkstemp(path);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::write(descriptor, text.data(), text.size()), ssize_t(text.size()));
    ASSERT_EQ(::lseek(descriptor, 0, SEEK_SET), 0);
    DeclaredElements elements;
    std::string error;
    EXPECT_TRUE(DeclaredElements::count(descriptor, elements, error)) << error;
    expectCounts(elements, {20000, 20000, 60000, 0}, "file");
    ::close(descriptor);
    ::unlink(path);

    EXPECT_FALSE(DeclaredElements::count(-1, elements, error));
    EXPECT_FALSE(error.empty());
}
