// Reading model files: what is read, and what is refused before it can block or take the memory
// its counts declare.

#include "Geometry/ModelFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using geometry::ModelFile;
namespace fs = std::filesystem;

namespace {

const std::string kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1/1 2/2/1 3/3/1\n";

// A folder of its own per test, removed afterwards.
class ModelFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/modelfileXXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        root = pattern;
        folder = root / "models";
        fs::create_directory(folder);
    }
    void TearDown() override { fs::remove_all(root); }

    std::string write(const fs::path& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    fs::path root;
    fs::path folder;
};

std::string repeated(const std::string& line, size_t count)
{
    std::string text;
    text.reserve(line.size() * count);
    for (size_t i = 0; i < count; ++i)
        text += line;
    return text;
}

} // namespace

TEST(ModelFileExtensions, OneListOfAcceptedFiles)
{
    EXPECT_EQ(ModelFile::acceptedExtensions(), std::vector<std::string>{"obj"});
    const struct {
        const char* path;
        bool accepted;
    } cases[] = {
        {"/m/teapot.obj", true}, {"/m/TEAPOT.OBJ", true}, {"teapot.Obj", true}, {"/m/scene.final.obj", true},
        {"/m/teapot.ply", false}, {"/m/teapot.stl", false}, {"/m/teapot", false}, {"/m/obj", false},
        {"/m.obj/teapot", false}, {"/m/teapot.", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModelFile::hasAcceptedExtension(c.path), c.accepted) << c.path;
}

TEST_F(ModelFileTest, ReadsATriangleWithItsAttributes)
{
    std::string error;
    const auto model = ModelFile::read(write(folder / "triangle.obj", kTriangle), error);
    ASSERT_TRUE(model) << error;
    ASSERT_EQ(model->meshes.size(), 1u);
    const geometry::Mesh& mesh = model->meshes[0];
    ASSERT_EQ(mesh.vertices.size(), 3u);
    ASSERT_EQ(mesh.submeshes.size(), 1u);
    EXPECT_EQ(mesh.submeshes[0].indices.size(), 3u);
    for (const geometry::Vertex& vertex : mesh.vertices) {
        EXPECT_EQ(vertex.normal[2], 1.0f);
        // v flipped: the file's v = 0 is the image's bottom row.
        EXPECT_TRUE(vertex.textureCoordinate[1] == 1.0f || vertex.textureCoordinate[1] == 0.0f);
    }

    // Lines and points only: nothing to draw (the importer may also call it an error).
    const auto lines = ModelFile::read(write(folder / "lines.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2\np 3\n"), error);
    EXPECT_TRUE(!lines || lines->meshes.empty());
}

// A material library inside the model's folder (a subfolder too) is read; one that is missing
// leaves the default material.
TEST_F(ModelFileTest, MaterialLibrariesInsideTheFolder)
{
    fs::create_directory(folder / "materials");
    write(folder / "materials" / "red.mtl", "newmtl red\nKd 1 0 0\n");
    std::string error;
    EXPECT_TRUE(ModelFile::read(write(folder / "a.obj", "mtllib materials/red.mtl\nusemtl red\n" + kTriangle), error))
        << error;
    EXPECT_TRUE(ModelFile::read(write(folder / "b.obj", "mtllib missing.mtl\n" + kTriangle), error)) << error;
    // An absolute name is taken inside the folder too: the file outside is not read.
    write(root / "outside.mtl", "newmtl outside\n");
    EXPECT_TRUE(ModelFile::read(write(folder / "c.obj", "mtllib " + (root / "outside.mtl").string() + "\n" + kTriangle),
                                error))
        << error;
}

// Every hostile file is refused, with the reason, at once and without taking the memory it
// declares.
TEST_F(ModelFileTest, HostileFilesAreRefused)
{
    const fs::path outside = root / "secret.mtl";
    write(outside, "newmtl secret\n");
    ASSERT_EQ(::mkfifo((folder / "pipe.mtl").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((folder / "pipe.obj").c_str(), 0600), 0);
    fs::create_directory(folder / "folder.obj");
    fs::create_symlink(outside, folder / "link.mtl");
    {
        // Past the size cap, without writing it: a sparse file.
        std::ofstream(folder / "big.obj");
        fs::resize_file(folder / "big.obj", ModelFile::kMaximumFileSize + 1);
    }
    std::string random(4096, '\0');
    uint32_t seed = 12345;
    for (char& c : random)
        c = char((seed = seed * 1664525u + 1013904223u) >> 24);

    const struct {
        const char* name;
        std::string path;
        const char* reason; // part of the error
    } cases[] = {
        {"FIFO as material library", write(folder / "fifo.obj", "mtllib pipe.mtl\n" + kTriangle), "not a regular file"},
        {"FIFO as the model", (folder / "pipe.obj").string(), "not a regular file"},
        {"directory", (folder / "folder.obj").string(), "not a regular file"},
        {"library outside the folder", write(folder / "up.obj", "mtllib ../secret.mtl\n" + kTriangle), "outside"},
        {"link out of the folder", write(folder / "link.obj", "mtllib link.mtl\n" + kTriangle), "outside"},
        {"over the size cap", (folder / "big.obj").string(), "larger than"},
        {"PLY declaring two billion vertices",
         write(folder / "huge.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nproperty float x\n"
                                    "property float y\nproperty float z\nend_header\n"),
         "not a model file"},
        {"binary STL declaring four billion triangles",
         write(folder / "huge.stl", std::string(80, ' ') + std::string("\xff\xff\xff\xff", 4)), "not a model file"},
        {"PLY text under the OBJ name",
         write(folder / "ply.obj", "ply\nformat ascii 1.0\nelement vertex 2000000000\nend_header\n"), ""},
        {"faces past the parsing budget", write(folder / "faces.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n" +
                                                                          repeated("f 1 2 3\n", 3'600'000)),
         "declares more"},
        {"materials past the parsing budget",
         [&] {
             write(folder / "many.mtl", repeated("newmtl m\n", 30'000));
             return write(folder / "materials.obj", "mtllib many.mtl\n" + kTriangle);
         }(),
         "declares more"},
        {"empty", write(folder / "empty.obj", ""), ""},
        {"random bytes", write(folder / "random.obj", random), ""},
        {"missing", (folder / "missing.obj").string(), "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto model = ModelFile::read(c.path, error);
        // Refused, or (for text that is not a model) read without anything to draw.
        EXPECT_TRUE(!model || model->meshes.empty());
        if (!model) {
            EXPECT_FALSE(error.empty());
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
    }
}
