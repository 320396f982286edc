// The Mesh Loader: ports, path assignment and its setting, model matrices, and models drawn,
// replaced and refused in offscreen frames.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Render/TKPatchMeshLoader.h"
#include "TKLog.h"
#include "TKMeshAsset.h"
#include "TKNativeImporter.h"
#include "TKPortColor.h"
#include "TKPropertyList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <numbers>

using namespace tkpatchtest;

namespace {

using C = TKCompositionConstants;

const QString kFailureLine = "MeshLoader could not extract meshes from Model I/O asset";

QString fixture(const QString& name)
{
    return QStringLiteral(TK_FIXTURES_DIR "/models/") + name;
}

QStringList inputKeys(const TKPatch& patch)
{
    QStringList keys;
    for (const TKPortPtr& port : patch.inputPorts())
        keys << port->key();
    return keys;
}

std::shared_ptr<TKPatchMeshLoader> makeMeshLoader(const QString& path, TKColor color = TKColor(1, 0, 0, 1))
{
    auto loader = makePatch<TKPatchMeshLoader>();
    loader->setValueForInputKey(color, TKPatchMeshLoader::ColorInputPortKey);
    if (!path.isEmpty())
        loader->setMeshPath(path);
    return loader;
}

// The printed lines that name the load failure.
qsizetype failureLines(const QStringList& lines)
{
    return lines.count(kFailureLine);
}

void expectMatrixNear(const TKFloat4x4& actual, const TKFloat4x4& expected)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(actual.columns[c][r], expected.columns[c][r], 1e-6) << "column " << c << " row " << r;
}

const Pixel kBlack{0, 0, 0, 255};
const Pixel kRed{255, 0, 0, 255};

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
    } cases[] = {
        {"/models/teapot.obj", "teapot"},
        {"/models/scene.final.obj", "scene.final"},
        {"/models/plain", "plain"},
        {"/models/.hidden", ".hidden"},
        {"/models/folder.d/", "folder"},
    };
    for (const auto& c : cases) {
        auto loader = makePatch<TKPatchMeshLoader>();
        loader->setMeshPath(c.path);
        EXPECT_EQ(loader->meshPath(), c.path);
        EXPECT_EQ(loader->displayName(), c.name) << c.path.toStdString();
        ASSERT_TRUE(loader->meshURL());
        EXPECT_TRUE(loader->meshURL()->isLocalFile());
        EXPECT_EQ(loader->meshURL()->toLocalFile(), QFileInfo(c.path).absoluteFilePath());
    }

    // A relative path is taken from the working directory; an empty one names no file.
    auto loader = makePatch<TKPatchMeshLoader>();
    loader->setMeshPath("models/teapot.obj");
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

TEST(TKPatchMeshLoaderTest, ModelFilesReadOrGiveAReason)
{
    QTemporaryDir directory;
    const QString lines = directory.filePath("lines.obj");
    {
        QFile file(lines);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2\nl 2 3\n");
    }
    QString error;
    const std::optional<TKMeshAsset> cube = TKMeshAsset::read(fixture("cube.obj"), error);
    ASSERT_TRUE(cube) << error.toStdString();
    ASSERT_EQ(cube->meshes.size(), 1u);
    ASSERT_EQ(cube->meshes[0].submeshes.size(), 1u);
    // Six quads in twelve triangles; one normal per face, so each corner once per face.
    EXPECT_EQ(cube->meshes[0].submeshes[0].indices.size(), 36u);
    EXPECT_EQ(cube->meshes[0].vertices.size(), 24u);
    for (const TKVertex& vertex : cube->meshes[0].vertices) {
        EXPECT_EQ(std::abs(vertex.position.x), 0.5f);
        EXPECT_FLOAT_EQ(std::abs(vertex.normal.x) + std::abs(vertex.normal.y) + std::abs(vertex.normal.z), 1.0f);
        EXPECT_EQ(vertex.normal.w, 0.0f);
        EXPECT_EQ(vertex.color.w, 1.0f);
    }

    const struct {
        QString path;
        bool readable;
        size_t meshes;
    } cases[] = {
        {fixture("triangle.obj"), true, 1},
        {fixture("broken.obj"), false, 0},
        {fixture("missing.obj"), false, 0},
        {directory.path(), false, 0},
        // Lines only: nothing to draw.
        {lines, false, 0},
    };
    for (const auto& c : cases) {
        QString reason;
        const std::optional<TKMeshAsset> asset = TKMeshAsset::read(c.path, reason);
        EXPECT_EQ(asset.has_value(), c.readable) << c.path.toStdString();
        if (asset) {
            EXPECT_EQ(asset->meshes.size(), c.meshes);
        } else {
            EXPECT_FALSE(reason.isEmpty()) << c.path.toStdString();
        }
    }
}

TEST(TKPatchMeshLoaderTest, PathSettingIsWrittenAndRead)
{
    const struct {
        std::optional<TKValue> stored;
        QString expectedPath;
        bool reported;
    } cases[] = {
        {TKValue("/models/teapot.obj"), "/models/teapot.obj", false},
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

TEST_F(TKPatchRenderTest, MeshLoaderDrawsAModelAndFollowsItsPorts)
{
    auto loader = makeMeshLoader(fixture("cube.obj"));
    auto renderer = TKRenderer::make(makeComposition({loader}));
    expectCube(renderFrame(renderer, 0.0), kRed);
    EXPECT_EQ(loader->lastRenderCycleProcessedState(), TKProcessedState::processed);
    const auto loaded = loader->meshes();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->meshes.size(), 1u);

    // Later frames draw the same upload; the colour tints it; a position moves it.
    loader->setValueForInputKey(TKColor(0, 1, 0, 1), TKPatchMeshLoader::ColorInputPortKey);
    expectCube(renderFrame(renderer, 1.0), Pixel{0, 255, 0, 255});
    EXPECT_EQ(loader->meshes(), loaded);
    loader->setValueForInputKey(5.0, TKPatchMeshLoader::XPositionInputPortKey);
    expectBlank(renderFrame(renderer, 2.0));
}

TEST_F(TKPatchRenderTest, BrokenModelIsReportedOnceAndDrawsNothing)
{
    auto loader = makeMeshLoader(fixture("broken.obj"));
    auto renderer = TKRenderer::make(makeComposition({loader}));
    TKPrintCapture capture;
    for (int frame = 0; frame < 3; ++frame) {
        expectBlank(renderFrame(renderer, frame));
        EXPECT_EQ(loader->lastRenderCycleProcessedState(), TKProcessedState::evaluated);
    }
    EXPECT_EQ(failureLines(capture.lines()), 1) << capture.lines().join("\n").toStdString();
    // The line after it says which file and why.
    const qsizetype at = capture.lines().indexOf(kFailureLine);
    ASSERT_GE(at, 0);
    ASSERT_LT(at + 1, capture.lines().size());
    EXPECT_TRUE(capture.lines()[at + 1].startsWith("MeshLoader: " + fixture("broken.obj") + ": "))
        << capture.lines()[at + 1].toStdString();
    EXPECT_FALSE(loader->meshes());

    // Assigning the same path again tries once more.
    loader->setMeshPath(fixture("broken.obj"));
    expectBlank(renderFrame(renderer, 3.0));
    expectBlank(renderFrame(renderer, 4.0));
    EXPECT_EQ(failureLines(capture.lines()), 2);
    // A path that works loads at the next frame.
    loader->setMeshPath(fixture("cube.obj"));
    expectCube(renderFrame(renderer, 5.0), kRed);
    EXPECT_EQ(failureLines(capture.lines()), 2);
}

TEST_F(TKPatchRenderTest, NewPathReplacesTheModel)
{
    auto loader = makeMeshLoader(fixture("cube.obj"));
    auto renderer = TKRenderer::make(makeComposition({loader}));
    expectCube(renderFrame(renderer, 0.0), kRed);

    loader->setMeshPath(fixture("triangle.obj"));
    EXPECT_FALSE(loader->meshes());
    EXPECT_EQ(loader->displayName(), "triangle");
    QImage frame = renderFrame(renderer, 1.0);
    EXPECT_TRUE(near(pixelAt(frame, kTriangleInside.x, kTriangleInside.y), kRed));
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), kBlack));
    EXPECT_TRUE(near(pixelAt(frame, 13, 51), kBlack));

    // A file that fails takes the old model away with it.
    loader->setMeshPath(fixture("missing.obj"));
    expectBlank(renderFrame(renderer, 2.0));
}

// The path goes into the composition file and comes back when it is read; a relative path is
// taken from the file's folder, whichever way the file is read.
TEST_F(TKPatchRenderTest, MeshPathSurvivesWritingAndReadingTheComposition)
{
    QTemporaryDir directory;
    ASSERT_TRUE(QDir(directory.path()).mkdir("models"));
    const QString modelPath = directory.filePath("models/cube.obj");
    ASSERT_TRUE(QFile::copy(fixture("cube.obj"), modelPath));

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
            EXPECT_EQ(QFileInfo(loader->meshPath()).canonicalFilePath(), QFileInfo(modelPath).canonicalFilePath());
            EXPECT_TRUE(QDir::isAbsolutePath(loader->meshPath()));
            EXPECT_TRUE(importer.errors().empty());
        }
        expectCube(renderOnce(compositions[0]), kRed);
    }

    // Read from bytes, the file's folder is unknown: a relative path stays as it was written.
    TKDictionaryPtr state = makeMeshLoader("models/cube.obj")->stateDictionary();
    auto loader = makePatch<TKPatchMeshLoader>();
    TKNativeImporter importer;
    loader->setUp(state, importer);
    EXPECT_EQ(loader->meshPath(), "models/cube.obj");
}
