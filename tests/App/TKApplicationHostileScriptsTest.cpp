// The application under a real window system (Xvfb; skipped elsewhere) opening stored
// compositions whose Lua script is hostile or whose user code runs long: each shows its window,
// plays within its memory, and the application quits on Ctrl+Q while it plays.

#include "TKApplicationScreenSupport.h"
#include "TKFakeInput.h"

#include "Document/CompositionFileWriter.h"
#include "Patches/Geometry/TKPatchSprite.h"
#include "Patches/Image/TKPatchImageLoader.h"
#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Render/TKPatchClear.h"
#include "Patches/Render/TKPatchMacro.h"
#include "Patches/Script/TKPatchLUA.h"
#include "Patches/Script/TKPatchMetalShader.h"
#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKPatchRoot.h"
#include "TKPortImage.h"
#include "TKPropertyList.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace {

using namespace tkapptest;
using namespace std::chrono_literals;

using tktest::FakeInput;

// Writes a composition of the patches; the output given of the first Lua patch, when it has it,
// connected to the clear's colour, which pulls it each frame.
::testing::AssertionResult writeComposition(const QString& path, const std::vector<TKPatchPtr>& patches,
                                            const QString& pulled = QString())
{
    TKComposerCore::shared();
    const auto clear = std::make_shared<TKPatchClear>();
    const auto composition = TKComposition::make();
    std::shared_ptr<TKPatchLUA> lua;
    std::vector<TKPatchPtr> all{clear};
    all.insert(all.end(), patches.begin(), patches.end());
    for (const TKPatchPtr& patch : all) {
        patch->generatePorts();
        if (!composition->rootPatch()->addSubnode(patch))
            return ::testing::AssertionFailure() << "not added";
        if (!lua)
            lua = std::dynamic_pointer_cast<TKPatchLUA>(patch);
    }
    // A script whose chunk stops makes no ports: nothing pulls it then.
    const auto result = lua ? lua->outputPortsByKey().find(pulled) : TKPortMap::const_iterator();
    if (lua && result != lua->outputPortsByKey().end() &&
        !composition->rootPatch()->connect(result->second, clear->getPortForInputKey(TKPatchClear::ColorInputPortKey)))
        return ::testing::AssertionFailure() << "not connected";
    const std::optional<QByteArray> bytes =
        TKPropertyList::writeXML(TKValue(CompositionFileWriter::topDictionary(composition.get(), nullptr, TKValue())));
    QFile file(path);
    if (!bytes || !file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() || !file.flush())
        return ::testing::AssertionFailure() << "not written";
    return ::testing::AssertionSuccess();
}

// Writes a composition of a Lua patch with the script whose Result a clear pulls each frame.
::testing::AssertionResult writeLuaComposition(const QString& path, const QString& script)
{
    TKComposerCore::shared();
    const auto lua = std::make_shared<TKPatchLUA>();
    lua->setLuaScriptString(script);
    return writeComposition(path, {lua}, QStringLiteral("Result"));
}

// A small PNG.
QByteArray pngBytes()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Presses Ctrl+Q on the viewer until the application ends (a few tries, more time each); how long
// it took from the first press, none when it did not end.
std::optional<std::chrono::milliseconds> quitWithKeys(QProcess& application, FakeInput& keyboard, const QString& viewer)
{
    // Ctrl+Q to the viewer, under the pointer (no window manager runs).
    const std::optional<QPoint> corner = windowCorner(viewer);
    EXPECT_TRUE(corner);
    if (!corner)
        return std::nullopt;
    keyboard.pointAt(corner->x() + 40, corner->y() + 60);
    const auto asked = std::chrono::steady_clock::now();
    bool finished = false;
    for (int attempt = 1; attempt <= 4 && !finished; ++attempt) {
        keyboard.press(QStringLiteral("Control_L+q"));
        finished = application.waitForFinished(10000 * attempt) || application.state() == QProcess::NotRunning;
    }
    const auto quitting = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    if (!finished) {
        application.kill();
        application.waitForFinished(20000);
        return std::nullopt;
    }
    return quitting;
}

// The resident memory of the process, in bytes; none when it cannot be read.
std::optional<qint64> residentBytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return std::nullopt;
}

TEST(TKApplicationWindowTest, QuitsWhileHostileScriptsPlay)
{
    const QString executable = applicationUnderXvfb();
    if (executable.isEmpty())
        GTEST_SKIP() << "needs the application and an X server (App.ViewerUnderXvfb)";
    FakeInput keyboard;
    if (!keyboard.isValid())
        GTEST_SKIP() << "no X test extension";
    const struct {
        const char* name;
        const char* script;
    } cases[] = {
        {"gsub-main", "outResult = TK_NUMBER\ns = string.rep('x', 1e5) r = string.rep('%0', 1e6)\n"
                      "function main() string.gsub(s, '', r) end"},
        {"gsub-chunk", "outResult = TK_NUMBER\nstring.gsub(string.rep('x', 1e5), '', string.rep('%0', 1e6))"},
        {"weak-chain", "outResult = TK_NUMBER\nfunction main() local e = setmetatable({}, {__mode = 'k'}) local k = {} "
                       "for i = 1, 3e5 do local n = {} e[k] = n k = n end collectgarbage() end"},
        {"shared-outputs", "outResult = TK_NUMBER\nbig = {} for i = 1, 480 do big[string.rep('k', 1e5 - 8) .. string.format('%08d', i)] = i end\n"
                           "for i = 1, 40 do _G[string.format('outA%02d', i)] = TK_STRUCT end\n"
                           "function main() for i = 1, 40 do _G[string.format('outA%02d', i)] = big end end"},
        {"print-flood", "outResult = TK_NUMBER\nfunction main() while true do print(string.rep('p', 1e4)) end end"},
        {"error-text", "outResult = TK_NUMBER\nfunction main() error(string.rep('y ', 2e6)) end"},
        {"many-objects", "outResult = TK_NUMBER\nt = {} for i = 1, 2^19 do t[i] = {} end\n"
                         "function main() while true do collectgarbage() end end"},
        {"compile-breaks", "outResult = TK_NUMBER\nfunction main() load('while true do ' .. string.rep('break ', 32000) .. ' end') end"},
        {"endless-main", "outResult = TK_NUMBER\nfunction main() while true do end end"},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromUtf8(c.name) + QStringLiteral(".tkcomposition"));
        ASSERT_TRUE(writeLuaComposition(path, QString::fromUtf8(c.script)));

        QProcess application;
        application.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        application.setStandardOutputFile(QProcess::nullDevice()); // what the scripts print
        application.start(executable, {path});
        ASSERT_TRUE(application.waitForStarted(20000));
        const QString viewer = QString::fromUtf8(c.name) + QStringLiteral(" - Viewer");
        ASSERT_TRUE(waitForTitle(viewer, 60s)) << windowTitles().toStdString();
        // Plays a while: the largest memory it holds meanwhile.
        qint64 largest = 0;
        const auto playing = std::chrono::steady_clock::now();
        processUntil([&] {
            largest = std::max(largest, residentBytes(application.processId()).value_or(0));
            return std::chrono::steady_clock::now() - playing > 2s;
        });
        EXPECT_LT(largest, qint64(3) << 30) << "the sanitizers' own memory included";

        const std::optional<std::chrono::milliseconds> quitting = quitWithKeys(application, keyboard, viewer);
        ASSERT_TRUE(quitting) << "still running after Ctrl+Q";
        EXPECT_EQ(application.error(), QProcess::UnknownError) << application.errorString().toStdString();
        EXPECT_EQ(application.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(application.exitCode(), 0);
        // Far above what it takes (a second or so), far below a script that holds the frame.
        EXPECT_LT(*quitting, 30s) << quitting->count() << " ms";
    }
}

// User code that runs long where the interface must not wait for it: Lua chunks that only stop
// at their deadline (run on the compile queue after the file is read, each once), a shader
// whose program the driver builds for minutes on the Metal thread, and image decodes that take
// minutes on the worker pool, of a Billboard's stored image and of an Image Loader's bytes (made
// so by test settings).
// The window shows without waiting for them, and Ctrl+Q ends the process within the bounds of
// its waits, with a plain exit.
TEST(TKApplicationWindowTest, OpensAndQuitsWhileUserCodeRunsLong)
{
    const QString executable = applicationUnderXvfb();
    if (executable.isEmpty())
        GTEST_SKIP() << "needs the application and an X server (App.ViewerUnderXvfb)";
    FakeInput keyboard;
    if (!keyboard.isValid())
        GTEST_SKIP() << "no X test extension";
    constexpr int kEndlessChunks = 42;
    const struct {
        const char* name;
        std::function<::testing::AssertionResult(const QString& path)> write;
        const char* environment;
    } cases[] = {
        // Read on the interface thread, twice each, they kept the window away for over a minute.
        {"endless-chunks",
         [](const QString& path) {
             std::vector<TKPatchPtr> patches;
             for (int i = 0; i < kEndlessChunks; ++i) {
                 auto lua = std::make_shared<TKPatchLUA>();
                 // Written quickly: the reading application runs it under its own deadline.
                 lua->setLuaLimits({100ms, 10ms, size_t(64) << 20});
                 lua->setLuaScriptString(QStringLiteral("outResult = TK_NUMBER\nwhile true do end"));
                 patches.push_back(lua);
             }
             return writeComposition(path, patches);
         },
         nullptr},
        {"long-shader-build",
         [](const QString& path) {
             auto shader = std::make_shared<TKPatchMetalShader>();
             auto sprite = std::make_shared<TKPatchSprite>();
             sprite->generatePorts();
             shader->generatePorts();
             if (!shader->addSubnode(sprite))
                 return ::testing::AssertionFailure() << "not added";
             return writeComposition(path, {shader});
         },
         "TK_TEST_SHADER_BUILD_SECONDS=600"},
        // Decoded on the reading thread, a stored image kept the window away for minutes.
        {"long-stored-image-decode",
         [](const QString& path) {
             auto billboard = std::make_shared<TKPatchBillboard>();
             billboard->generatePorts();
             billboard->imageInputPort()->setValue(TKValue(pngBytes()));
             return writeComposition(path, {billboard});
         },
         "TK_TEST_IMAGE_DECODE_SECONDS=600"},
        // Decoded in its execution, the loader held the first frame; quitting waited for it.
        {"long-loader-decode",
         [](const QString& path) {
             auto macro = std::make_shared<TKPatchMacro>();
             auto loader = std::make_shared<TKPatchImageLoader>();
             auto billboard = std::make_shared<TKPatchBillboard>();
             loader->generatePorts();
             billboard->generatePorts();
             loader->setImageData(pngBytes());
             if (!macro->addSubnode(loader) || !macro->addSubnode(billboard) ||
                 !macro->connect(loader->outputPortsByKey().at(TKPatchImageLoader::ImageOutputPortKey),
                                 billboard->getPortForInputKey(TKPatchBillboard::ImageInputPortKey)))
                 return ::testing::AssertionFailure() << "not connected";
             return writeComposition(path, {macro});
         },
         "TK_TEST_IMAGE_DECODE_SECONDS=600"},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromUtf8(c.name) + QStringLiteral(".tkcomposition"));
        ASSERT_TRUE(c.write(path));

        QProcess application;
        application.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        application.setStandardOutputFile(QProcess::nullDevice());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (c.environment) {
            const QStringList setting = QString::fromUtf8(c.environment).split(u'=');
            environment.insert(setting[0], setting[1]);
        }
        application.setProcessEnvironment(environment);
        const auto started = std::chrono::steady_clock::now();
        application.start(executable, {path});
        ASSERT_TRUE(application.waitForStarted(20000));
        const QString viewer = QString::fromUtf8(c.name) + QStringLiteral(" - Viewer");
        ASSERT_TRUE(waitForTitle(viewer, 120s)) << windowTitles().toStdString();
        // The start of a sanitized application on two busy cores, with room; far below the minute
        // and more that the chunks took on the interface thread.
        const auto shown = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        EXPECT_LT(shown, 30s) << shown.count() << " ms";
        processUntil([&] { return std::chrono::steady_clock::now() - started > shown + 1s; });

        const std::optional<std::chrono::milliseconds> quitting = quitWithKeys(application, keyboard, viewer);
        ASSERT_TRUE(quitting) << "still running after Ctrl+Q";
        EXPECT_EQ(application.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(application.exitCode(), 0);
        // Its waits (2 s each for the frame, the Metal thread, the compiles and the worker pool),
        // with room for two busy cores; the build or decode it does not wait for takes ten minutes.
        EXPECT_LT(*quitting, 30s) << quitting->count() << " ms";
    }
}

} // namespace
