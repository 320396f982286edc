// The Mesh Loader: ports, path assignment and its setting, model matrices, and models loaded off
// the frame, drawn, replaced and refused in offscreen frames.

#include "TKPatchRenderTestSupport.h"
#include "Support/TKPeakMemory.h"

#include "Patches/Render/TKPatchMeshLoader.h"
#include "TKLog.h"
#include "TKLocalFileAccess.h"
#include "TKModelLoader.h"
#include "Geometry/ModelFile.h"
#include "TKNativeImporter.h"
#include "TKPortColor.h"
#include "TKPropertyList.h"

#include "GPU/Buffer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <numbers>
#include <sys/stat.h>
#include <thread>

using namespace tkpatchtest;

namespace {

using C = TKCompositionConstants;

using namespace std::chrono_literals;

std::shared_ptr<TKPatchMeshLoader> makeMeshLoader(const QString& path, TKColor color = TKColor(1, 0, 0, 1))
{
    auto loader = makePatch<TKPatchMeshLoader>();
    loader->setValueForInputKey(color, TKPatchMeshLoader::ColorInputPortKey);
    if (!path.isEmpty())
        loader->setMeshPath(path);
    return loader;
}

// The printed lines that report a refused model file.
qsizetype failureLines(const QStringList& lines)
{
    qsizetype count = 0;
    for (const QString& line : lines)
        count += line.startsWith(TKPatchMeshLoader::LoadFailureText + QStringLiteral(": ")) ? 1 : 0;
    return count;
}

void expectMatrixNear(const TKFloat4x4& actual, const TKFloat4x4& expected)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(actual.columns[c][r], expected.columns[c][r], 1e-6) << "column " << c << " row " << r;
}

// The cube of side 1 seen from the camera fills about pixels 10 to 54 of a 64 x 64 target; the
// triangle lies in the upper right quarter.
struct Probe {
    int x, y;
};
constexpr Probe kCubeInside[] = {{32, 32}, {13, 13}, {51, 51}, {13, 51}};
constexpr Probe kCubeOutside[] = {{4, 4}, {60, 60}, {4, 60}, {32, 2}};
constexpr Probe kTriangleInside{44, 20};

void expectCube(const QImage& frame, const Pixel& color)
{
    for (const Probe& p : kCubeInside)
        EXPECT_TRUE(near(pixelAt(frame, p.x, p.y), color)) << "inside at " << p.x << ", " << p.y;
    for (const Probe& p : kCubeOutside)
        EXPECT_TRUE(near(pixelAt(frame, p.x, p.y), kBlack)) << "outside at " << p.x << ", " << p.y;
}

void expectBlank(const QImage& frame)
{
    ASSERT_FALSE(frame.isNull());
    for (int y = 0; y < frame.height(); y += 3)
        for (int x = 0; x < frame.width(); x += 3)
            ASSERT_TRUE(near(pixelAt(frame, x, y), kBlack)) << "at " << x << ", " << y;
}

using tktest::peakMemoryGrowth;

// A loader whose path came with a composition: read only under a grant.
std::shared_ptr<TKPatchMeshLoader> makeStoredMeshLoader(const QString& path)
{
    auto loader = makePatch<TKPatchMeshLoader>();
    loader->setValueForInputKey(TKColor(1, 0, 0, 1), TKPatchMeshLoader::ColorInputPortKey);
    TKNativeImporter importer;
    loader->setUp(TKDictionary::make({{TKPatchMeshLoader::MeshPathSettingsKey, path}}), importer);
    return loader;
}

// The printed lines that name a material library a model was read without.
QStringList materialLines(const QStringList& lines)
{
    QStringList found;
    for (const QString& line : lines) {
        if (line.startsWith(TKPatchMeshLoader::MaterialLeftOutText + QStringLiteral(": ")))
            found << line;
    }
    return found;
}

// Holds the model loader's thread (a load ahead of all others waits) until released.
class HeldModelLoader {
public:
    HeldModelLoader(const gpu::DevicePtr& device)
    {
        std::shared_future<void> released = m_release.get_future().share();
        TKModelLoader::shared().load(
            QString(), TKModelLoader::Access::named, device,
            [this, released] {
                m_holding.store(true);
                released.wait();
                return false; // dropped unread
            },
            nullptr);
    }
    ~HeldModelLoader() { release(); }
    bool waitUntilHolding()
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!m_holding.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return m_holding.load();
    }
    void release()
    {
        if (!m_released.exchange(true))
            m_release.set_value();
    }

private:
    std::promise<void> m_release;
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_released{false};
};

// Frames of compositions with mesh loaders, which load their files off the frame.
class MeshLoaderRenderTest : public TKPatchRenderTest {
protected:
    // Renders frames until the loader has an answer for its file (the first frame asks for it),
    // then one more: the frame that draws what was loaded. The wait is long: a loaded machine running
    // the sanitizer build can take many seconds to import a model.
    QImage renderLoaded(const std::shared_ptr<TKRenderer>& renderer, const std::shared_ptr<TKPatchMeshLoader>& loader)
    {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        renderFrame(renderer, time++);
        while (loader->loadState() == TKPatchMeshLoader::LoadState::loading && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        EXPECT_NE(loader->loadState(), TKPatchMeshLoader::LoadState::loading);
        return renderFrame(renderer, time++);
    }

    double time = 0;
};

} // namespace

TEST(TKPatchMeshLoaderTest, IdentityAndPorts)
{
    EXPECT_EQ(TKPatchMeshLoader::patchTypeIdentifier(), "teskComposer.patch.meshloader");
    EXPECT_EQ(TKPatchMeshLoader::localizedName(), "Mesh Loader");
    EXPECT_EQ(TKPatchMeshLoader::localizedDescription(), "Loads a .obj mesh.");

    auto loader = makePatch<TKPatchMeshLoader>();
    loader->setExecutionMode(TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
    EXPECT_EQ(loader->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    EXPECT_EQ(inputKeys(*loader), (QStringList{"Enable", "X Position", "Y Position", "Z Position", "X Rotation",
                                               "Y Rotation", "Z Rotation", "Color", "Image"}));
    EXPECT_FALSE(loader->sortedPropertyOutputPortKeys());
    EXPECT_TRUE(loader->outputPorts().empty());
    EXPECT_TRUE(loader->xPositionInputPort() && loader->yPositionInputPort() && loader->zPositionInputPort() &&
                loader->xRotationInputPort() && loader->yRotationInputPort() && loader->zRotationInputPort() &&
                loader->colorInputPort() && loader->imageInputPort());
    EXPECT_EQ(loader->colorInputPort()->getColorValue(), TKColor::white());
    for (const QString key : {"X Position", "Z Rotation"}) {
        const TKDictionaryPtr attributes = loader->inputPortAttributes(key);
        ASSERT_TRUE(attributes);
        EXPECT_EQ(attributes->value(C::TKPortAttributeNameKey).string(), key);
        EXPECT_EQ(attributes->value(C::TKPortAttributeTypeKey).string(), C::TKPortTypeNumber);
        EXPECT_EQ(attributes->value(C::TKPortAttributeDefaultValueKey).toDouble(), 0.0);
        EXPECT_FALSE(attributes->contains(C::TKPortAttributeMinimumValueKey));
    }
    EXPECT_EQ(loader->inputPortAttributes("Image")->value(C::TKPortAttributeTypeKey).string(), C::TKPortTypeImage);
    EXPECT_FALSE(loader->inputPortAttributes("Image")->contains(C::TKPortAttributeDefaultValueKey));
    EXPECT_FALSE(loader->inputPortAttributes("Enable"));
    EXPECT_FALSE(loader->inputPortAttributes("Other"));

    // A new loader has no file and does nothing.
    EXPECT_EQ(loader->meshPath(), "");
    EXPECT_FALSE(loader->meshURL());
    EXPECT_FALSE(loader->meshes());
    EXPECT_FALSE(loader->execute(0, 0, TKDictionary::make()));
    EXPECT_FALSE(loader->execute(0, 0, nullptr));
}

TEST(TKPatchMeshLoaderTest, PathAssignmentSetsUrlAndDisplayName)
{
    const struct {
        QString path;
        QString name;
        QString file;
    } cases[] = {
        {"/models/teapot.obj", "teapot", "/models/teapot.obj"},
        {"/models/scene.final.obj", "scene.final", "/models/scene.final.obj"},
        {"/models/plain", "plain", "/models/plain"},
        {"/models/.hidden", ".hidden", "/models/.hidden"},
        {"/models/folder.d/", "folder", "/models/folder.d"},
        {"/models/../other/./teapot.obj", "teapot", "/other/teapot.obj"},
    };
    for (const auto& c : cases) {
        auto loader = makePatch<TKPatchMeshLoader>();
        loader->setMeshPath(c.path);
        EXPECT_EQ(loader->meshPath(), c.path);
        EXPECT_EQ(loader->displayName(), c.name) << c.path.toStdString();
        ASSERT_TRUE(loader->meshURL());
        EXPECT_TRUE(loader->meshURL()->isLocalFile());
        EXPECT_EQ(loader->meshURL()->toLocalFile(), c.file);
        EXPECT_EQ(loader->loadState(), TKPatchMeshLoader::LoadState::none);
    }

    // A relative path is taken from the working directory; an empty one names no file.
    auto loader = makePatch<TKPatchMeshLoader>();
    loader->setMeshPath("models/teapot.obj");
    EXPECT_EQ(loader->meshPath(), "models/teapot.obj");
    EXPECT_EQ(loader->meshURL()->toLocalFile(), QDir::current().absoluteFilePath("models/teapot.obj"));
    loader->setMeshPath("");
    EXPECT_FALSE(loader->meshURL());
    EXPECT_EQ(loader->meshPath(), "");
}

TEST(TKPatchMeshLoaderTest, ModelMatrixTurnsBeforeItMoves)
{
    const float quarter = std::numbers::pi_v<float> / 2.0f;
    expectMatrixNear(TKPatchMeshLoader::modelMatrix({0, 0, 0}, {90, 0, 0}), matrix_rotation({1, 0, 0}, -quarter));
    expectMatrixNear(TKPatchMeshLoader::modelMatrix({1, 0, 0}, {0, 0, 90}),
                     matrix_translation({1, 0, 0}) * matrix_rotation({0, 0, 1}, -quarter));
    // Z first, then Y, then X.
    expectMatrixNear(TKPatchMeshLoader::modelMatrix({0, 2, 3}, {10, 20, 30}),
                     matrix_translation({0, 2, 3}) * matrix_rotation({1, 0, 0}, -10 * quarter / 90) *
                         matrix_rotation({0, 1, 0}, -20 * quarter / 90) * matrix_rotation({0, 0, 1}, -30 * quarter / 90));
}

// A model goes into buffers of TKVertex records: the file's positions and normals (w = 0), white
// in the colour slot, one index buffer per part.
TEST_F(MeshLoaderRenderTest, ModelsLoadIntoBuffersOrGiveAReason)
{
    QString error;
    const auto cube = TKModelLoader::loadNow(modelFixture("cube.obj"), device, error);
    ASSERT_TRUE(cube) << error.toStdString();
    EXPECT_EQ(cube->device, device);
    ASSERT_EQ(cube->meshes.size(), 1u);
    ASSERT_EQ(cube->meshes[0].submeshes.size(), 1u);
    // Six quads in twelve triangles; one normal per face, so each corner once per face.
    EXPECT_EQ(cube->meshes[0].submeshes[0].indexCount, 36u);
    EXPECT_EQ(cube->meshes[0].submeshes[0].indexType, gpu::IndexType::UInt32);
    const gpu::BufferPtr& vertices = cube->meshes[0].vertexBuffer;
    ASSERT_EQ(vertices->length(), 24 * sizeof(TKVertex));
    const auto* vertex = static_cast<const TKVertex*>(vertices->contents());
    for (int v = 0; v < 24; ++v) {
        EXPECT_EQ(std::abs(vertex[v].position.x), 0.5f);
        EXPECT_FLOAT_EQ(std::abs(vertex[v].normal.x) + std::abs(vertex[v].normal.y) + std::abs(vertex[v].normal.z), 1.0f);
        EXPECT_EQ(vertex[v].normal.w, 0.0f);
        EXPECT_EQ(vertex[v].color.x, 1.0f);
        EXPECT_EQ(vertex[v].color.w, 1.0f);
    }

    QTemporaryDir directory;
    const QString lines = directory.filePath("lines.obj");
    {
        QFile file(lines);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2\nl 2 3\n");
    }
    for (const QString& path : {modelFixture("broken.obj"), modelFixture("missing.obj"), lines}) {
        error.clear();
        EXPECT_FALSE(TKModelLoader::loadNow(path, device, error)) << path.toStdString();
        EXPECT_FALSE(error.isEmpty()) << path.toStdString();
    }
    error.clear();
    EXPECT_FALSE(TKModelLoader::loadNow(modelFixture("cube.obj"), nullptr, error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(TKPatchMeshLoaderTest, PathSettingIsWrittenAndRead)
{
    const struct {
        std::optional<TKValue> stored;
        QString expectedPath;
        bool reported;
    } cases[] = {
        {TKValue("/models/teapot.obj"), "/models/teapot.obj", false},
        // A relative path stays as it was written.
        {TKValue("models/teapot.obj"), "models/teapot.obj", false},
        // Files written before the setting existed, or with an empty path: no file, no report.
        {std::nullopt, "", false},
        {TKValue(""), "", false},
        // Not a text: reported.
        {TKValue(int64_t(3)), "", true},
    };
    for (const auto& c : cases) {
        auto loader = makePatch<TKPatchMeshLoader>();
        auto state = TKDictionary::make();
        if (c.stored)
            state->insert("meshPath", *c.stored);
        TKNativeImporter importer;
        loader->setUp(state, importer);
        EXPECT_EQ(loader->meshPath(), c.expectedPath);
        EXPECT_TRUE(loader->stateDictionary()->isEqual(*TKDictionary::make({{"meshPath", c.expectedPath}})));
        const TKImportErrors errors = importer.errors();
        if (c.reported) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors.begin()->first, TKImportErrorType::missingIvar);
            EXPECT_EQ(errors.begin()->second, QStringList{"Can't find ivar 'meshPath' for Mesh Loader patch."});
        } else {
            EXPECT_TRUE(errors.empty());
        }
    }

    // Written and read back; the stored display name wins over the file's name.
    auto written = makePatch<TKPatchMeshLoader>();
    written->setMeshPath("/models/teapot.obj");
    written->setDisplayName(QStringLiteral("Pot"));
    const TKDictionaryPtr settings = written->stateDictionary();
    EXPECT_TRUE(settings->isEqual(*TKDictionary::make({{"meshPath", "/models/teapot.obj"}})));
    settings->insert(C::TKCompositionPatchUserInfoKey, TKDictionary::make({{"name", "Pot"}}));
    auto read = makePatch<TKPatchMeshLoader>();
    TKNativeImporter importer;
    read->setUp(settings, importer);
    EXPECT_EQ(read->meshPath(), "/models/teapot.obj");
    EXPECT_EQ(read->displayName(), "Pot");
    EXPECT_TRUE(makePatch<TKPatchMeshLoader>()->stateDictionary()->isEqual(*TKDictionary::make({{"meshPath", ""}})));
}

// The first frame asks for the file and draws nothing; once it is loaded, frames draw it.
TEST_F(MeshLoaderRenderTest, DrawsAModelAndFollowsItsPorts)
{
    auto loader = makeMeshLoader(modelFixture("cube.obj"));
    auto renderer = TKRenderer::make(makeComposition({loader}));
    expectBlank(renderFrame(renderer, time++));
    EXPECT_EQ(loader->lastRenderCycleProcessedState(), TKProcessedState::evaluated);
    expectCube(renderLoaded(renderer, loader), kRed);
    EXPECT_EQ(loader->loadState(), TKPatchMeshLoader::LoadState::loaded);
    EXPECT_EQ(loader->lastRenderCycleProcessedState(), TKProcessedState::processed);
    const auto loaded = loader->meshes();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->meshes.size(), 1u);

    // Later frames draw the same upload; the colour tints it; a position moves it.
    loader->setValueForInputKey(TKColor(0, 1, 0, 1), TKPatchMeshLoader::ColorInputPortKey);
    expectCube(renderFrame(renderer, time++), Pixel{0, 255, 0, 255});
    EXPECT_EQ(loader->meshes(), loaded);
    loader->setValueForInputKey(5.0, TKPatchMeshLoader::XPositionInputPortKey);
    expectBlank(renderFrame(renderer, time++));
}

TEST_F(MeshLoaderRenderTest, BrokenModelIsReportedOnceAndDrawsNothing)
{
    auto loader = makeMeshLoader(modelFixture("broken.obj"));
    auto renderer = TKRenderer::make(makeComposition({loader}));
    TKPrintCapture capture;
    expectBlank(renderLoaded(renderer, loader));
    for (int frame = 0; frame < 3; ++frame) {
        expectBlank(renderFrame(renderer, time++));
        EXPECT_EQ(loader->lastRenderCycleProcessedState(), TKProcessedState::evaluated);
    }
    EXPECT_EQ(loader->loadState(), TKPatchMeshLoader::LoadState::failed);
    ASSERT_EQ(failureLines(capture.lines()), 1) << capture.lines().join("\n").toStdString();
    // The line says which file and why.
    EXPECT_TRUE(capture.lines().filter(TKPatchMeshLoader::LoadFailureText)[0].startsWith(
        TKPatchMeshLoader::LoadFailureText + ": " + modelFixture("broken.obj") + ": "));
    EXPECT_FALSE(loader->meshes());

    // Assigning the same path again tries once more.
    loader->setMeshPath(modelFixture("broken.obj"));
    expectBlank(renderLoaded(renderer, loader));
    expectBlank(renderFrame(renderer, time++));
    EXPECT_EQ(failureLines(capture.lines()), 2);
    // A path that works loads.
    loader->setMeshPath(modelFixture("cube.obj"));
    expectCube(renderLoaded(renderer, loader), kRed);
    EXPECT_EQ(failureLines(capture.lines()), 2);
}

// While a new file loads, the model before it is drawn; a file that fails takes it away.
TEST_F(MeshLoaderRenderTest, NewPathReplacesTheModel)
{
    auto loader = makeMeshLoader(modelFixture("cube.obj"));
    auto renderer = TKRenderer::make(makeComposition({loader}));
    expectCube(renderLoaded(renderer, loader), kRed);
    const auto cube = loader->meshes();

    loader->setMeshPath(modelFixture("triangle.obj"));
    EXPECT_EQ(loader->meshes(), cube);
    EXPECT_EQ(loader->displayName(), "triangle");
    QImage frame = renderLoaded(renderer, loader);
    EXPECT_NE(loader->meshes(), cube);
    EXPECT_TRUE(near(pixelAt(frame, kTriangleInside.x, kTriangleInside.y), kRed));
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), kBlack));
    EXPECT_TRUE(near(pixelAt(frame, 13, 51), kBlack));

    loader->setMeshPath(modelFixture("missing.obj"));
    expectBlank(renderLoaded(renderer, loader));
    EXPECT_FALSE(loader->meshes());
}

// The path goes into the composition file as it was given and comes back when it is read; a
// relative path is taken from the file's folder, whichever way the file is read.
TEST_F(MeshLoaderRenderTest, MeshPathSurvivesWritingAndReadingTheComposition)
{
    QTemporaryDir directory;
    ASSERT_TRUE(QDir(directory.path()).mkdir("models"));
    const QString modelPath = directory.filePath("models/cube.obj");
    ASSERT_TRUE(QFile::copy(modelFixture("cube.obj"), modelPath));

    const struct {
        const char* name;
        QString stored;
    } cases[] = {
        {"absolute", modelPath},
        {"relative", "models/cube.obj"},
        {"relative with dots", "./models/../models/cube.obj"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto original = makeMeshLoader(c.stored);
        TKDictionaryPtr state = original->stateDictionary();
        state->insert("inputPortStates",
                      TKDictionary::make({{"Color", TKDictionary::make({{C::TKPortValue, TKDictionary::make({{"red", 1.0},
                                                                                                 {"green", 0.0},
                                                                                                 {"blue", 0.0},
                                                                                                 {"alpha", 1.0}})}})}}));
        const TKDictionaryPtr top = TKDictionary::make({
            {C::TKCompositionFileFrameworkVersion, "1.0"},
            {C::TKCompositionRootPatchKey,
             TKDictionary::make({
                 {C::TKCompositionPatchClassKey, "teskComposer.patch.root"},
                 {C::TKCompositionPatchNodeKeyKey, "root"},
                 {C::TKCompositionPatchStateKey,
                  TKDictionary::make({{C::TKCompositionPatchNodesKey,
                                       TKMakeArray({TKDictionary::make({
                                           {C::TKCompositionPatchClassKey, TKPatchMeshLoader::patchTypeIdentifier()},
                                           {C::TKCompositionPatchNodeKeyKey, "mesh"},
                                           {C::TKCompositionPatchStateKey, state},
                                       })})}})},
             })},
        });
        const std::optional<QByteArray> bytes = TKPropertyList::writeXML(TKValue(top));
        ASSERT_TRUE(bytes);
        const QString compositionPath = directory.filePath("scene.tkc");
        {
            QFile file(compositionPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(*bytes);
        }

        TKNativeImporter importer;
        const TKCompositionPtr compositions[] = {
            TKComposition::makeWithFile(compositionPath, &importer),
            TKComposition::makeWithFile(compositionPath),
            importer.convertFile(compositionPath),
        };
        for (const TKCompositionPtr& composition : compositions) {
            ASSERT_TRUE(composition);
            const auto& nodes = composition->rootPatch()->subnodes();
            ASSERT_EQ(nodes.size(), 1u);
            const auto loader = std::dynamic_pointer_cast<TKPatchMeshLoader>(nodes[0]);
            ASSERT_TRUE(loader);
            EXPECT_EQ(loader->meshPath(), c.stored);
            EXPECT_EQ(loader->stateDictionary()->value("meshPath").string(), c.stored);
            ASSERT_TRUE(loader->meshURL());
            EXPECT_EQ(QFileInfo(loader->meshURL()->toLocalFile()).canonicalFilePath(),
                      QFileInfo(modelPath).canonicalFilePath());
            EXPECT_TRUE(importer.errors().empty());
        }
        // The stored path is read only once the user allows it: until then frames draw nothing,
        // and the composition asks once for the model file.
        TKLocalFileAccess::shared().reset();
        std::vector<TKFileAccessRequest> asked;
        const TKSignalConnection heard = TKLocalFileAccess::shared().accessRequested().connect(
            [&](const TKFileAccessRequest& request) { asked.push_back(request); });
        const auto loader = std::dynamic_pointer_cast<TKPatchMeshLoader>(compositions[0]->rootPatch()->subnodes()[0]);
        const std::shared_ptr<TKRenderer> renderer = TKRenderer::make(compositions[0]);
        for (int frame = 0; frame < 3; ++frame)
            expectBlank(renderFrame(renderer, time++));
        EXPECT_EQ(loader->loadState(), TKPatchMeshLoader::LoadState::none);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].path, QFileInfo(modelPath).canonicalFilePath());
        EXPECT_TRUE(asked[0].isFrom(compositions[0]->rootPatch()));
        TKLocalFileAccess::shared().grant(modelPath);
        expectCube(renderLoaded(renderer, loader), kRed);
        TKLocalFileAccess::shared().reset();
    }

    // Read from bytes, the file's folder is unknown: a relative path is taken from the working
    // directory, and still written as it was.
    TKDictionaryPtr state = makeMeshLoader("models/cube.obj")->stateDictionary();
    auto loader = makePatch<TKPatchMeshLoader>();
    TKNativeImporter importer;
    loader->setUp(state, importer);
    EXPECT_EQ(loader->meshPath(), "models/cube.obj");
    EXPECT_EQ(loader->meshURL()->toLocalFile(), QDir::current().absoluteFilePath("models/cube.obj"));
}

// A stored path that is a link to a granted model when the frame checks it, and a link to a model
// outside the grant when the loader's thread reads it: nothing outside is loaded.
TEST_F(MeshLoaderRenderTest, ALinkSwappedAfterTheGrantCheckIsNotFollowed)
{
    QTemporaryDir granted;
    QTemporaryDir outside;
    const QString inside = granted.filePath("cube.obj");
    const QString secret = outside.filePath("secret.obj");
    const QString link = granted.filePath("model.obj");
    ASSERT_TRUE(QFile::copy(modelFixture("cube.obj"), inside));
    ASSERT_TRUE(QFile::copy(modelFixture("triangle.obj"), secret));
    ASSERT_TRUE(QFile::link(inside, link));
    TKLocalFileAccess::shared().reset();
    TKLocalFileAccess::shared().grant(granted.path());

    auto loader = makeStoredMeshLoader(link);
    auto renderer = TKRenderer::make(makeComposition({loader}));
    TKPrintCapture capture;
    {
        HeldModelLoader held(device);
        ASSERT_TRUE(held.waitUntilHolding());
        // The frame finds the path granted and asks for the load, which waits behind the held one.
        expectBlank(renderFrame(renderer, time++));
        EXPECT_EQ(loader->loadState(), TKPatchMeshLoader::LoadState::loading);
        ASSERT_TRUE(QFile::remove(link));
        ASSERT_TRUE(QFile::link(secret, link));
    }
    expectBlank(renderLoaded(renderer, loader));
    EXPECT_EQ(loader->loadState(), TKPatchMeshLoader::LoadState::failed);
    EXPECT_FALSE(loader->meshes());
    const QStringList failures = capture.lines().filter(TKPatchMeshLoader::LoadFailureText);
    ASSERT_EQ(failures.size(), 1) << capture.lines().join("\n").toStdString();
    EXPECT_TRUE(failures[0].contains(TKLocalFileAccess::permissionErrorText(link))) << failures[0].toStdString();

    // Pointed back inside and set again, it loads.
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(inside, link));
    TKNativeImporter importer;
    loader->setUp(TKDictionary::make({{TKPatchMeshLoader::MeshPathSettingsKey, link}}), importer);
    expectCube(renderLoaded(renderer, loader), kRed);
    TKLocalFileAccess::shared().reset();
}

// The material libraries a model names are read only under a grant that covers them, opened as
// the model is: a grant of the model file alone does not cover the library beside it. A library
// refused is left out and named; the model loads without it. The extension that counts is the
// one of the file opened.
TEST_F(MeshLoaderRenderTest, MaterialLibrariesAreReadOnlyUnderAGrantThatCoversThem)
{
    QTemporaryDir directory;
    const QDir root(directory.path());
    ASSERT_TRUE(root.mkpath("models/materials"));
    ASSERT_TRUE(root.mkpath("outside"));
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(root.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return file.fileName();
    };
    QFile cube(modelFixture("cube.obj"));
    ASSERT_TRUE(cube.open(QIODevice::ReadOnly));
    const QByteArray cubeText = cube.readAll();
    const QString model = write("models/scene.obj", cubeText);
    write("models/scene.mtl", "newmtl red\nKd 1 0 0\n");
    write("models/materials/red.mtl", "newmtl red\nKd 1 0 0\n");
    write("outside/secret.mtl", "newmtl red\nKd 0 1 0\n");
    write("models/cube.txt", cubeText);
    ASSERT_TRUE(QFile::link(root.filePath("outside/secret.mtl"), root.filePath("models/link.mtl")));
    ASSERT_TRUE(QFile::link(root.filePath("models/cube.txt"), root.filePath("models/fake.obj")));
    ASSERT_TRUE(QFile::link(model, root.filePath("models/model.txt")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(root.filePath("models/pipe.mtl")).constData(), 0600), 0);

    struct Case {
        const char* what;
        QStringList grants;  // relative to the folder
        QString library;     // the model's "mtllib"; empty: the model as it is
        QString modelName;   // the path loaded, relative to the folder
        bool loads;
        QString note;        // part of the one line about a library left out; empty: none
    };
    const QString permission = QStringLiteral("Reading local files needs your permission: ");
    const Case cases[] = {
        {"beside a model granted alone", {"models/scene.obj"}, "scene.mtl", "models/scene.obj", true, permission},
        {"inside the granted folder", {"models"}, "scene.mtl", "models/scene.obj", true, {}},
        {"in a folder granted of its own", {"models/scene.obj", "models/materials"}, "materials/red.mtl",
         "models/scene.obj", true, {}},
        {"a link in the granted folder to a library outside", {"models"}, "link.mtl", "models/scene.obj", true, permission},
        {"named up out of the folder", {"models", "outside"}, "../outside/secret.mtl", "models/scene.obj", true,
         "outside the model's folder"},
        {"a FIFO in the granted folder", {"models"}, "pipe.mtl", "models/scene.obj", true, "is not a regular file"},
        {"missing in the granted folder", {"models"}, "none.mtl", "models/scene.obj", true, {}},
        {"a link named .obj to a text file", {"models"}, {}, "models/fake.obj", false, {}},
        {"a link named .txt to a model", {"models"}, {}, "models/model.txt", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.library.isEmpty())
            write("models/scene.obj", "mtllib " + c.library.toUtf8() + "\nusemtl red\n" + cubeText);
        TKLocalFileAccess::shared().reset();
        for (const QString& grant : c.grants)
            TKLocalFileAccess::shared().grant(root.filePath(grant));
        QString error;
        QStringList notes;
        const auto meshes =
            TKModelLoader::loadNow(root.filePath(c.modelName), device, error, TKModelLoader::Access::granted, &notes);
        EXPECT_EQ(meshes != nullptr, c.loads) << error.toStdString();
        if (!c.loads) {
            EXPECT_TRUE(error.contains("not a model file")) << error.toStdString();
        }
        if (c.note.isEmpty()) {
            EXPECT_TRUE(notes.isEmpty()) << notes.join("\n").toStdString();
        } else {
            ASSERT_EQ(notes.size(), 1) << notes.join("\n").toStdString();
            EXPECT_TRUE(notes[0].contains(c.note)) << notes[0].toStdString();
            EXPECT_TRUE(notes[0].contains(c.library.section('/', -1))) << notes[0].toStdString();
        }
    }

    // A playing composition whose model is granted alone draws it, and says which library it
    // read it without.
    write("models/scene.obj", "mtllib scene.mtl\nusemtl red\n" + cubeText);
    TKLocalFileAccess::shared().reset();
    TKLocalFileAccess::shared().grant(model);
    auto loader = makeStoredMeshLoader(model);
    auto renderer = TKRenderer::make(makeComposition({loader}));
    TKPrintCapture capture;
    expectCube(renderLoaded(renderer, loader), kRed);
    const QStringList lines = materialLines(capture.lines());
    ASSERT_EQ(lines.size(), 1) << capture.lines().join("\n").toStdString();
    EXPECT_TRUE(lines[0].startsWith(TKPatchMeshLoader::MaterialLeftOutText + ": " + model + ": " + permission));
    EXPECT_EQ(failureLines(capture.lines()), 0);
    TKLocalFileAccess::shared().reset();
}

// Files that someone may send in a composition: each is refused with one line, within a second
// and without taking the memory it declares; a playing composition refuses them while its frames
// go on; a composition that goes while a file loads goes at once.
TEST_F(MeshLoaderRenderTest, HostileModelFilesAreRefusedWhileTheCompositionPlays)
{
    QTemporaryDir directory;
    const QDir folder(directory.path());
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return file.fileName();
    };
    const QByteArray triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.filePath("pipe.obj")).constData(), 0600), 0);
    for (const char* name : {"folder.obj", "folder.ply", "folder.stl"})
        ASSERT_TRUE(folder.mkdir(name));
    {
        QFile big(folder.filePath("big.obj"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(qint64(geometry::ModelFile::kMaximumFileSize) + 1)); // sparse
    }
    QByteArray random(4096, '\0');
    uint32_t seed = 7;
    for (char& byte : random)
        byte = char((seed = seed * 1664525u + 1013904223u) >> 24);
    QByteArray stl(80, ' ');
    stl.append("\xff\xff\xff\x7f", 4); // two billion triangles declared, none there
    const QByteArray ply = "ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nproperty float x\n"
                           "property float y\nproperty float z\nelement face 2000000000\n"
                           "property list uchar int vertex_indices\nend_header\n";

    const QStringList files{
        folder.filePath("pipe.obj"),
        write("huge.ply", ply),
        write("huge.stl", stl),
        write("ply.obj", ply),
        write("faces.obj", triangle + QByteArray("f 1 2 3\n").repeated(3'600'000)),
        write("empty.obj", ""),
        write("empty.ply", ""),
        write("empty.stl", ""),
        write("random.obj", random),
        write("random.ply", random),
        write("random.stl", random),
        folder.filePath("folder.obj"),
        folder.filePath("folder.ply"),
        folder.filePath("folder.stl"),
        folder.filePath("big.obj"),
    };

    // What reading each one takes.
    for (const QString& path : files) {
        SCOPED_TRACE(path.toStdString());
        QString error;
        std::shared_ptr<const TKMeshBuffers> meshes;
        const std::optional<int64_t> growth =
            peakMemoryGrowth([&] { meshes = TKModelLoader::loadNow(path, device, error); });
        EXPECT_FALSE(meshes);
        EXPECT_FALSE(error.isEmpty());
        if (growth) {
            EXPECT_LT(*growth, int64_t(100) << 20);
        }
    }

    // Each refused by a playing composition: frames go on, one line each.
    auto loader = makePatch<TKPatchMeshLoader>();
    auto renderer = TKRenderer::make(makeComposition({loader}));
    TKPrintCapture capture;
    for (const QString& path : files) {
        SCOPED_TRACE(path.toStdString());
        loader->setMeshPath(path);
        const auto started = std::chrono::steady_clock::now();
        int frames = 0;
        while (loader->loadState() != TKPatchMeshLoader::LoadState::failed && std::chrono::steady_clock::now() - started < 60s) {
            ASSERT_FALSE(renderFrame(renderer, time++).isNull());
            ++frames;
        }
        EXPECT_EQ(loader->loadState(), TKPatchMeshLoader::LoadState::failed);
        EXPECT_GE(frames, 1);
        ASSERT_FALSE(renderFrame(renderer, time++).isNull());
    }
    EXPECT_EQ(failureLines(capture.lines()), files.size()) << capture.lines().join("\n").toStdString();

    // A composition closed while its file loads: the loader thread finishes on its own.
    loader->setMeshPath(folder.filePath("faces.obj"));
    renderFrame(renderer, time++);
    renderer.reset();
    loader.reset();
}
