// The application under a real window system (Xvfb; skipped elsewhere) opening stored
// compositions whose Lua script is hostile: each shows its window, plays within its memory, and
// the application quits on Ctrl+Q while it plays.

#include "TKApplicationScreenSupport.h"
#include "TKFakeInput.h"

#include "Document/CompositionFileWriter.h"
#include "Patches/Render/TKPatchClear.h"
#include "Patches/Script/TKPatchLUA.h"
#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKPatchRoot.h"
#include "TKPropertyList.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

namespace {

using namespace tkapptest;
using namespace std::chrono_literals;

using tktest::FakeInput;

// Writes a composition of a Lua patch with the script whose Result a clear pulls each frame.
::testing::AssertionResult writeLuaComposition(const QString& path, const QString& script)
{
    TKComposerCore::shared();
    const auto clear = std::make_shared<TKPatchClear>();
    const auto lua = std::make_shared<TKPatchLUA>();
    lua->setLuaScriptString(script);
    const auto composition = TKComposition::make();
    for (const TKPatchPtr& patch : std::initializer_list<TKPatchPtr>{clear, lua}) {
        patch->generatePorts();
        if (!composition->rootPatch()->addSubnode(patch))
            return ::testing::AssertionFailure() << "not added";
    }
    // A script whose chunk stops makes no ports: nothing pulls it then.
    const auto result = lua->outputPortsByKey().find(QStringLiteral("Result"));
    if (result != lua->outputPortsByKey().end() &&
        !composition->rootPatch()->connect(result->second, clear->getPortForInputKey(TKPatchClear::ColorInputPortKey)))
        return ::testing::AssertionFailure() << "not connected";
    const std::optional<QByteArray> bytes =
        TKPropertyList::writeXML(TKValue(CompositionFileWriter::topDictionary(composition.get(), nullptr, TKValue())));
    QFile file(path);
    if (!bytes || !file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() || !file.flush())
        return ::testing::AssertionFailure() << "not written";
    return ::testing::AssertionSuccess();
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

        // Ctrl+Q to the viewer, under the pointer (no window manager runs).
        const std::optional<QPoint> corner = windowCorner(viewer);
        ASSERT_TRUE(corner);
        keyboard.pointAt(corner->x() + 40, corner->y() + 60);
        const auto asked = std::chrono::steady_clock::now();
        bool finished = false;
        for (int attempt = 1; attempt <= 4 && !finished; ++attempt) {
            keyboard.press(QStringLiteral("Control_L+q"));
            finished = application.waitForFinished(10000 * attempt) || application.state() == QProcess::NotRunning;
        }
        const auto quitting = std::chrono::steady_clock::now() - asked;
        if (!finished) {
            application.kill();
            application.waitForFinished(20000);
        }
        ASSERT_TRUE(finished) << "still running after Ctrl+Q";
        EXPECT_EQ(application.error(), QProcess::UnknownError) << application.errorString().toStdString();
        EXPECT_EQ(application.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(application.exitCode(), 0);
        // Far above what it takes (a second or so), far below a script that holds the frame.
        EXPECT_LT(quitting, 30s) << std::chrono::duration_cast<std::chrono::milliseconds>(quitting).count() << " ms";
    }
}

} // namespace
