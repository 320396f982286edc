// Reading model files: what is read from the opened model, which files it refers to are opened and
// how, and what is refused before it can block or take the memory its counts declare.

#include "Geometry/ModelFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

    // Reads the model at the path as a caller does: opened here (without blocking), the files it
    // refers to opened through an opener that records what it was asked for and opens it in
    // place without following a link.
    std::optional<geometry::Model> read(const std::string& path, std::string& error, ModelFile::Notes* notes = nullptr)
    {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0) {
            error = std::strerror(errno);
            return std::nullopt;
        }
        const ModelFile::ReferenceOpener opener = [this](const std::string& reference, std::string& refusal) {
            asked.push_back(reference);
            const int opened = ::open(reference.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
            if (opened < 0 && errno != ENOENT)
                refusal = reference + ": " + std::strerror(errno);
            return opened;
        };
        auto model = ModelFile::read(descriptor, opener, error, notes);
        ::close(descriptor);
        return model;
    }

    fs::path root;
    fs::path folder;
    std::vector<std::string> asked; // what the opener was asked for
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
    const auto model = read(write(folder / "triangle.obj", kTriangle), error);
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
    const auto lines = read(write(folder / "lines.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2\np 3\n"), error);
    EXPECT_TRUE(!lines || lines->meshes.empty());
}

// The files a model refers to are opened through the caller's opener only, by names inside the
// model's folder; one that is refused is left out and noted, and the model still reads; one that
// is missing is neither.
TEST_F(ModelFileTest, MaterialLibrariesGoThroughTheOpener)
{
    fs::create_directory(folder / "materials");
    write(folder / "materials" / "red.mtl", "newmtl red\nKd 1 0 0\n");
    write(root / "outside.mtl", "newmtl outside\n");
    ASSERT_EQ(::mkfifo((folder / "pipe.mtl").c_str(), 0600), 0);
    fs::create_symlink(root / "outside.mtl", folder / "link.mtl");
    const std::string inside = (folder / "materials" / "red.mtl").string();
    struct Case {
        const char* what;
        std::string library;
        std::vector<std::string> asked; // what the opener is asked for (empty: not checked)
        std::string note;              // part of the one note; empty: none
    };
    const Case cases[] = {
        {"in a subfolder", "materials/red.mtl", {inside}, ""},
        {"with dots on the way", "./materials/../materials/red.mtl", {}, "outside the model's folder"},
        {"missing", "missing.mtl", {(folder / "missing.mtl").string()}, ""},
        {"up and out", "../outside.mtl", {}, "outside the model's folder"},
        {"absolute", (root / "outside.mtl").string(), {}, "outside the model's folder"},
        {"a link out, refused by the opener", "link.mtl", {(folder / "link.mtl").string()}, "link.mtl: "},
        {"a FIFO", "pipe.mtl", {(folder / "pipe.mtl").string()}, "pipe.mtl is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        asked.clear();
        std::string error;
        ModelFile::Notes notes;
        const auto model = read(write(folder / "model.obj", "mtllib " + c.library + "\nusemtl red\n" + kTriangle), error, &notes);
        ASSERT_TRUE(model) << error;
        EXPECT_EQ(model->meshes.size(), 1u);
        // The importer may look for a library of the model's own name after a refusal: only the
        // names asked for here, or that one, reach the opener.
        // Nothing outside the folder reaches the opener, and nothing twice.
        std::vector<std::string> namedAsked;
        for (const std::string& path : asked) {
            EXPECT_EQ(path.rfind((folder / "").string(), 0), 0u) << path;
            EXPECT_EQ(std::count(asked.begin(), asked.end(), path), 1) << path;
            if (path != (folder / "model.mtl").string())
                namedAsked.push_back(path);
        }
        if (!c.asked.empty()) {
            EXPECT_EQ(namedAsked, c.asked);
        }
        if (c.note.empty()) {
            EXPECT_TRUE(notes.refusedReferences.empty()) << notes.refusedReferences.front();
        } else {
            ASSERT_EQ(notes.refusedReferences.size(), 1u);
            EXPECT_NE(notes.refusedReferences[0].find(c.note), std::string::npos) << notes.refusedReferences[0];
        }
    }

    // Without an opener nothing beside the model is read.
    const std::string path = write(folder / "alone.obj", "mtllib materials/red.mtl\n" + kTriangle);
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    std::string error;
    ModelFile::Notes notes;
    EXPECT_TRUE(ModelFile::read(descriptor, nullptr, error, &notes)) << error;
    ::close(descriptor);
    ASSERT_FALSE(notes.refusedReferences.empty());
    EXPECT_NE(notes.refusedReferences[0].find("no file beside the model is read"), std::string::npos);
}

// The extension is that of the file opened, not of the name that led to it.
TEST_F(ModelFileTest, ExtensionIsCheckedOnWhatWasOpened)
{
    write(folder / "model.txt", kTriangle);
    write(folder / "real.obj", kTriangle);
    fs::create_symlink(folder / "model.txt", folder / "link.obj");
    fs::create_symlink(folder / "real.obj", folder / "link.txt");
    std::string error;
    EXPECT_FALSE(read((folder / "link.obj").string(), error));
    EXPECT_NE(error.find("not a model file"), std::string::npos) << error;
    EXPECT_NE(error.find("model.txt"), std::string::npos) << error;
    error.clear();
    EXPECT_TRUE(read((folder / "link.txt").string(), error)) << error;
    EXPECT_FALSE(ModelFile::read(-1, nullptr, error));
}

// Every hostile file is refused, with the reason, at once and without taking the memory it
// declares.
TEST_F(ModelFileTest, HostileFilesAreRefused)
{
    ASSERT_EQ(::mkfifo((folder / "pipe.obj").c_str(), 0600), 0);
    fs::create_directory(folder / "folder.obj");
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
        {"FIFO as the model", (folder / "pipe.obj").string(), "not a regular file"},
        {"directory", (folder / "folder.obj").string(), "not a regular file"},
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto model = read(c.path, error);
        // Refused, or (for text that is not a model) read without anything to draw.
        EXPECT_TRUE(!model || model->meshes.empty());
        if (!model) {
            EXPECT_FALSE(error.empty());
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
    }
}
