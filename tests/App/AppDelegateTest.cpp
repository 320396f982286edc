/*
 * Exercises the application delegate from its construction to its quit, and the dialogs it asks
 * through. A recording presenter stores the alerts and answers them from a flag, and tests on the
 * fixture begin with reset settings. Delegates made one after another within a test stand for
 * successive runs of the application. What passes between those runs goes through UserDefaults and
 * ZRDiagnostics, which outlive each delegate: the user identifier, the answer on consent and the
 * length of the last session.
 */
#include "App/AppDelegate.h"

#include "App/TKApplication.h"
#include "TKAppTestSupport.h"

#include "Support/TKCompileQueueHold.h"
#include "TKCompositionThread.h"
#include "TKImageDecoding.h"
#include "TKPatchManager.h"
#include "TKRenderer.h"
#include "TKWorkerPool.h"

#include <QBuffer>
#include <QImage>
#include <QThreadPool>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace tkapptest;

class AppDelegateTest : public testing::Test {
protected:
    // Every test here counts on starting without a stored identifier, consent answer or session
    // length. The members are built before this runs, so the presenter is already in place.
    void SetUp() override { resetSettings(); }

    ScopedRecordingPresenter presenter;
    // Both references bind into the presenter and members are initialised in order of declaration,
    // so they must stay below it.
    std::vector<ZRAlertRequest>& alerts = presenter->alerts;
    // Read when an alert is presented, so a test sets it before launching. Left alone, it answers
    // as the cancel button does.
    bool& allow = presenter->alertAnswer;
};

TEST(AppDelegateClusteredDuration, Buckets)
{
    // The pairs sit on both sides of the limits, which are exclusive: 599.9 s is still "< 10 min"
    // while 600.0 s is already "< 30 min". From one hour on the text names the next full hour:
    // 9000 s are 2.5 hours, hence "< 3h".
    const std::pair<double, const char*> cases[] = {
        {0.0, "< 10 min"},   {599.9, "< 10 min"}, {600.0, "< 30 min"}, {1799.9, "< 30 min"},
        {1800.0, "< 1h"},    {3599.0, "< 1h"},    {3600.0, "< 2h"},    {9000.0, "< 3h"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(AppDelegate::clusteredDuration(seconds), QString::fromUtf8(text)) << seconds;
}

// What the application's end waits for once everything is written: nothing when nothing runs; a
// compile, a script's chunk, a pool task or an image decode only until the deadline (past it the process ends).
TEST(AppDelegateBackgroundWork, OutlastsOnlyWhatStillRunsAtTheDeadline)
{
    using namespace std::chrono_literals;
    // A thread that never ended would still count as running work, and the checks below that
    // expect none could not hold.
    if (TKCompositionThread::leftThreads() > 0 || TKRenderer::leftThreads() > 0)
        GTEST_SKIP() << "an earlier test of this process left a thread busy";
    // For work that is held on purpose: it cannot end in time, so the short wait is spent in full.
    // Being a function, it counts the 100 ms from each call and not from the start of the test.
    const auto soon = [] { return std::chrono::steady_clock::now() + 100ms; };
    // For work that is absent or about to end. The long limit leaves slow machines room, and an
    // idle process does not have to wait it out.
    const auto later = [] { return std::chrono::steady_clock::now() + 120s; };
    EXPECT_FALSE(AppDelegate::backgroundWorkOutlasts(later()));
    {
        // Lives only to the end of this block, so the compile queue is free again before the pools
        // are tried.
        tktest::CompileQueueHold compiling;
        EXPECT_TRUE(AppDelegate::backgroundWorkOutlasts(soon()));
    }
    for (QThreadPool* pool : {&TKWorkerPool(), &TKDrawingPool()}) {
        // The task reads this flag by reference, so it has to finish before the flag goes out of
        // scope. The last call in the loop body waits for that, and the checks are EXPECT so that
        // a failure does not return while the task still runs.
        std::atomic<bool> open{false};
        pool->start([&open] {
            while (!open.load())
                std::this_thread::sleep_for(1ms);
        });
        EXPECT_TRUE(AppDelegate::backgroundWorkOutlasts(soon()));
        open = true;
        EXPECT_FALSE(AppDelegate::backgroundWorkOutlasts(later()));
    }
    {
        // An image decode, held on its own thread (abandoned by its caller at its time limit).
        std::promise<void> release;
        // A shared future can be copied, so the hook's lambda owns a handle to the gate and can
        // itself be copied.
        std::shared_future<void> gate = release.get_future().share();
        TKImageDecoding::setDecodeStartHookForTesting([gate] { gate.wait(); });
        QImage pixels(8, 8, QImage::Format_ARGB32);
        pixels.fill(Qt::red);
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        ASSERT_TRUE(pixels.save(&png, "PNG"));
        TKImageDecoding::Options bounded;
        // The hook blocks the decode at its start, so these 100 ms must run out. The caller gets
        // timedOut while the decode's thread stays at the gate, which is the leftover work the
        // next check looks for.
        bounded.timeLimitMilliseconds = 100;
        EXPECT_EQ(TKImageDecoding::decode(png.data(), bounded).outcome, TKImageDecoding::Result::Outcome::timedOut);
        EXPECT_TRUE(AppDelegate::backgroundWorkOutlasts(soon()));
        // Opened before the last check, which would otherwise wait for its whole deadline. The
        // hook is then removed because it is set for the whole process and would run in later
        // decodes too.
        release.set_value();
        TKImageDecoding::setDecodeStartHookForTesting({});
        EXPECT_FALSE(AppDelegate::backgroundWorkOutlasts(later()));
    }
}

TEST_F(AppDelegateTest, TheCoreIsAwakeBeforeAnythingElse)
{
    // Construction alone must bring about everything checked here: applicationDidFinishLaunching
    // is not called.
    AppDelegate delegate;
    EXPECT_EQ(&delegate.composer(), &TKComposerCore::shared());
    EXPECT_TRUE(TKPatchManager::shared().registeredPatchClasses().contains(QStringLiteral("teskComposer.patch.clear")));
    EXPECT_EQ(AppDelegate::shared(), &delegate);
    EXPECT_FALSE(delegate.importFromURL().has_value());
    EXPECT_TRUE(UserDefaults::standard().boolValue(TKApplication::crashOnExceptionsKey));
    // Diagnostics: configured, with the user's identifier as metadata.
    EXPECT_TRUE(ZRDiagnostics::shared().isConfigured());
    EXPECT_EQ(ZRDiagnostics::shared().metadata(ZRDiagnosticsMetadataProperty::userIdentifier),
              std::optional<QString>(UserDefaults::standard().string(AppDelegate::uniqueUserIDKey)));
}

TEST_F(AppDelegateTest, UniqueUserIDIsMadeOnceAndKept)
{
    // Kept outside the block so that it can be compared after the first delegate is gone.
    QString first;
    {
        AppDelegate delegate;
        first = delegate.uniqueUserID();
    }
    // Text that is no UUID parses to the null one. Parsing accepts both letter cases, so the upper
    // case needs its own check.
    EXPECT_FALSE(QUuid::fromString(first).isNull());
    EXPECT_EQ(first, first.toUpper());
    AppDelegate again;
    EXPECT_EQ(again.uniqueUserID(), first);
    EXPECT_EQ(UserDefaults::standard().string(AppDelegate::uniqueUserIDKey), first);
}

TEST_F(AppDelegateTest, ConsentIsAskedOnce)
{
    ZRDiagnosticsPermissions& permissions = ZRDiagnostics::shared().permissions();
    {
        // The first run ends with this block, before another delegate is made.
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
    }
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, QStringLiteral("Please help us to improve teskComposer!"));
    EXPECT_EQ(alerts[0].okButton, QStringLiteral("Allow"));
    EXPECT_EQ(alerts[0].cancelButton, std::optional<QString>(QStringLiteral("Decline")));
    EXPECT_EQ(alerts[0].style, ZRAlertStyle::informational);
    // Splitting keeps empty parts, so the blank line counts among the 8 and the indices below
    // match the message's lines.
    const QStringList lines = alerts[0].message.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 8);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("We\u2019d like to collect crashlogs")));
    EXPECT_EQ(lines[1], QString(33, QLatin1Char(' ')));
    EXPECT_EQ(lines[4], QStringLiteral("\u2022 We won't collect any personal or sensitive information."));
    EXPECT_TRUE(lines[6].isEmpty());
    // Declined: asked, not granted; nothing is collected.
    EXPECT_TRUE(permissions.asked());
    EXPECT_FALSE(permissions.granted());
    EXPECT_TRUE(ZRDiagnostics::shared().events().empty());

    // The second run finds that the question was asked. A refusal counts as an answer, so the
    // number of alerts stays at 1.
    AppDelegate later;
    later.applicationDidFinishLaunching();
    EXPECT_EQ(alerts.size(), 1u);
}

TEST_F(AppDelegateTest, AllowingGrantsAndTheRunsLengthIsReportedAtTheNextStart)
{
    allow = true;
    {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        EXPECT_TRUE(ZRDiagnostics::shared().permissions().granted());
        const auto events = ZRDiagnostics::shared().events();
        // Only the launch: no earlier run has left a session length to report.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, QStringLiteral("application.launch"));
        EXPECT_FALSE(events[0].severity.has_value());
        // Ending the run is what stores its length, already as a bucket text. This run lasts far
        // less than 600 s, hence "< 10 min".
        EXPECT_TRUE(delegate.applicationShouldTerminate());
        EXPECT_EQ(UserDefaults::standard().string(AppDelegate::lastSessionDurationKey), QStringLiteral("< 10 min"));
    }
    // Drops the first run's events so that the count below covers the second run alone.
    ZRDiagnostics::shared().reset();
    {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        const auto events = ZRDiagnostics::shared().events();
        // This run's launch comes first, then the quit of the run before it, built from the stored
        // length.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].name, QStringLiteral("application.quit"));
        EXPECT_EQ(events[1].properties.value(QStringLiteral("sessionDuration")).toString(), QStringLiteral("< 10 min"));
        EXPECT_EQ(events[1].severity, 1);
        // The entry is removed once reported, or the next start would report the same session
        // again.
        EXPECT_FALSE(UserDefaults::standard().contains(AppDelegate::lastSessionDurationKey));
    }
    // Reported once.
    ZRDiagnostics::shared().reset();
    AppDelegate third;
    third.applicationDidFinishLaunching();
    // The second run never went through applicationShouldTerminate, so no new length was stored
    // and only the launch is recorded.
    EXPECT_EQ(ZRDiagnostics::shared().events().size(), 1u);
}

TEST_F(AppDelegateTest, ServerDefaultsComeFromTheLocalFileOnly)
{
    const QString path = sandbox().filePath(QStringLiteral("defaults.xml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A string, a boolean and a dictionary: the first two become defaults, the nested dictionary
    // is left out.
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
               "<key>latestVersion</key><string>2.0</string><key>flag</key><true/><key>nested</key><dict/></dict></plist>");
    // Closing writes out the buffered text before the loader opens the file by its path.
    file.close();
    bool loaded = false;
    ZRServerDefaults::load(AppDelegate::serverDefaultsUrl(), QUrl::fromLocalFile(path), true, [&](bool ok) { loaded = ok; });
    // Checked straight after the call with no event loop in between, so load must report before it
    // returns.
    EXPECT_TRUE(loaded);
    EXPECT_EQ(UserDefaults::standard().string(QStringLiteral("latestVersion")), QStringLiteral("2.0"));
    EXPECT_TRUE(UserDefaults::standard().boolValue(QStringLiteral("flag")));
    EXPECT_FALSE(UserDefaults::standard().contains(QStringLiteral("nested")));
    // Without a local file nothing is loaded (the remote address is never fetched).
    loaded = true;
    // The flag starts as true here, so a false afterwards proves that the callback ran and
    // reported failure.
    ZRServerDefaults::load(AppDelegate::serverDefaultsUrl(), std::nullopt, true, [&](bool ok) { loaded = ok; });
    EXPECT_FALSE(loaded);
}

} // namespace

namespace {

// On the offscreen platform no dialog waits for an answer that cannot come.
TEST(AppDialogs, NothingWaitsOnTheOffscreenPlatform)
{
    // The platform name is known only once an application object exists, and this test has no
    // fixture to make one.
    tkapptest::ensureApplication();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    // Removes a presenter set by another test, so that shared() gives the default one.
    DialogPresenter::setShared(nullptr);
    bool ok = false;
    // The handler belongs to the OK button: an alert that nobody can answer must not count as
    // confirmed.
    ZRModalAlert::presentModal({ZRAlertStyle::informational, "Title", "Message", "OK", QStringLiteral("Cancel"), std::nullopt},
                               [&] { ok = true; });
    EXPECT_FALSE(ok);
    DialogPresenter& presenter = DialogPresenter::shared();
    presenter.showError(nullptr, QStringLiteral("Title"), QStringLiteral("Message"));
    // Questions without an answer resolve to the choice that changes nothing: cancel, no
    // restoring, no path and no files.
    EXPECT_EQ(presenter.askToSaveChanges(nullptr, QStringLiteral("Untitled")), DialogPresenter::SaveChoice::cancel);
    EXPECT_FALSE(presenter.askToRestoreAutosavedChanges(nullptr, QStringLiteral("Untitled")));
    EXPECT_FALSE(presenter.chooseSavePath(nullptr, QString()).has_value());
    EXPECT_TRUE(presenter.chooseFilesToOpen(nullptr).isEmpty());
}

} // namespace
