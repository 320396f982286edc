// The Log and System Time patches.

#include "TKValuePatchTestSupport.h"

#include "Patches/Numeric/TKPatchLog.h"
#include "Patches/Numeric/TKPatchSystemTime.h"
#include "TKSystemLog.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace tkvaluetest;

namespace {

using Log = TKPatchLog;
using SystemTime = TKPatchSystemTime;
using namespace std::chrono_literals;

// Takes the system log's entries while alive.
class SystemLogCapture {
public:
    // Installing the sink in the constructor means that one local variable is enough: the capture
    // starts where it is declared and ends with the scope, also when an ASSERT leaves the test
    // early.
    SystemLogCapture()
    {
        // The sink holds a pointer to this object, so the object has to stay at its address for as
        // long as the sink is installed.
        TKSetSystemLogSink([this](const QString& message) { entries << message; });
    }
    // An empty sink replaces the lambda, so that no later message is appended to a destroyed list.
    // The sink that was there before is not put back, so captures should not be nested.
    ~SystemLogCapture() { TKSetSystemLogSink({}); }
    // A copy would have its own list while the sink still filled the first one, and the copy's
    // destructor would take the sink away from the original. Deleting the copy operations also
    // leaves the class without a move.
    SystemLogCapture(const SystemLogCapture&) = delete;
    SystemLogCapture& operator=(const SystemLogCapture&) = delete;

    QStringList entries;
};

TEST(TKPatchLog, ClassAndPorts)
{
    auto h = TKValuePatchHarness::make<TKPatchLog>();
    EXPECT_EQ(h.patch().patchClass().localizedName, "Log");
    EXPECT_EQ(h.patch().patchClass().localizedDescription, "");
    // The mode is fixed: asking for a processor leaves the patch a consumer.
    h.patch().setExecutionMode(TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
    EXPECT_EQ(h.patch().executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    EXPECT_EQ(h.patch().timeMode(), TKPlugInTimeMode::kTKPlugInTimeModeNone);
    EXPECT_EQ(portKeys(h.patch().inputPorts()), (QStringList{"Enable", "Value"}));
    EXPECT_TRUE(h.patch().outputPorts().empty());
    EXPECT_EQ(h.patch().inputPortAttributes("Other"), nullptr);
}

// Each new non-empty text is written once, as it stands; an empty text writes nothing.
TEST(TKPatchLog, WritesEachNewTextOnce)
{
    struct Step {
        const char* text; // none: the value does not change in this frame
        // Doubles as the expected result of the frame, which is true just when an entry is
        // written.
        bool written;
    };
    // The second "a" is written although "a" came earlier, because a text is compared with the one
    // before it ("b") and not with the whole history. The last text holds printf conversions and
    // must come out unchanged, so it may not be used as a format string.
    const Step steps[] = {
        {"hello", true}, {nullptr, false}, {nullptr, false}, {"a", true},   {"b", true},
        {"a", true},     {"", false},      {nullptr, false}, {"%s%n%x", true},
    };
    // Declared before the harness and therefore destroyed after it, so the capture covers the
    // patch's whole life.
    SystemLogCapture capture;
    auto h = TKValuePatchHarness::make<TKPatchLog>();
    h.renderFrame(); // the empty default
    EXPECT_TRUE(capture.entries.isEmpty());
    QStringList expected;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text ? step.text : "(unchanged)");
        // A null pointer leaves the input alone, while "" really sets an empty text; the two steps
        // look alike in the log but take different paths.
        if (step.text)
            h.setInput(Log::ValueInputPortKey, QString::fromUtf8(step.text));
        h.renderFrame();
        if (step.written)
            expected << QString::fromUtf8(step.text);
        // The whole list is compared, so a doubled entry shows at the step that caused it. After
        // the sixth step, for example, it must be hello, a, b, a.
        EXPECT_EQ(capture.entries, expected);
        EXPECT_EQ(h.lastFrameResult(), step.written);
    }
}

TEST(TKPatchLog, ConnectedTextsAndEnable)
{
    SystemLogCapture capture;
    auto h = TKValuePatchHarness::make<TKPatchLog>();
    // feed delivers the value through a connection, where setInput sets it on the port itself. The
    // second frame below brings no new value and must not write again.
    h.feed(Log::ValueInputPortKey, QStringLiteral("through a connection"));
    h.renderFrame();
    h.renderFrame();
    EXPECT_EQ(capture.entries, QStringList{"through a connection"});

    // Disabled, nothing executes, whatever the value does.
    h.setInput(TKPatch::EnableInputPortKey, false);
    h.feed(Log::ValueInputPortKey, QStringLiteral("while disabled"));
    h.renderFrame();
    // Fed as a number, not a string. It shows up in the log as the text "42" once the patch is
    // enabled.
    h.feed(Log::ValueInputPortKey, 42, TKCompositionConstants::TKPortTypeNumber);
    h.renderFrame();
    EXPECT_FALSE(h.executedInLastFrame());
    EXPECT_EQ(capture.entries, QStringList{"through a connection"});

    // Enabled again, the current text counts as new.
    h.setInput(TKPatch::EnableInputPortKey, true);
    h.renderFrame();
    // The text fed first while disabled is missing: values that come and go in that time are not
    // queued, and just the one present at the next execution is written.
    EXPECT_EQ(capture.entries, (QStringList{"through a connection", "42"}));
}

TEST(TKPatchSystemTime, ClassAndPorts)
{
    auto h = TKValuePatchHarness::make<TKPatchSystemTime>();
    EXPECT_EQ(h.patch().patchClass().localizedName, "System Time");
    EXPECT_EQ(h.patch().patchClass().localizedDescription,
              "This patch returns the current absolute time expressed in seconds since the reference date of January "
              "1st 2001 GMT (\"system time\").\n\nYou can use the Date Formatter patch to convert a system time to a "
              "formatted string.");
    // As with the Log patch's execution mode, the setter has no effect: None is asked for and
    // TimeBase stays.
    h.patch().setTimeMode(TKPlugInTimeMode::kTKPlugInTimeModeNone);
    EXPECT_EQ(h.patch().timeMode(), TKPlugInTimeMode::kTKPlugInTimeModeTimeBase);
    EXPECT_EQ(h.patch().executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    EXPECT_TRUE(h.patch().inputPorts().empty());
    EXPECT_EQ(portKeys(h.patch().outputPorts()), QStringList{"Time"});
    EXPECT_EQ(h.patch().outputPortAttributes("Other"), nullptr);
}

TEST(TKPatchSystemTime, SecondsSinceTheReferenceDate)
{
    // 1 January 2001 in Unix time: 31 years with 8 leap days are 11323 days, times 86400 seconds.
    const std::chrono::system_clock::time_point referenceDate{978307200s};
    struct Case {
        std::chrono::system_clock::time_point time;
        double seconds;
    };
    // Times before the reference date are negative, down to the default time point, the clock's
    // own epoch. The expected values are whole numbers or the binary fraction 0.25, which lets the
    // loop compare them exactly.
    const Case cases[] = {
        {referenceDate, 0},
        {referenceDate + 24h, 86400},
        {referenceDate + 250ms, 0.25},
        {referenceDate - 1s, -1},
        {std::chrono::system_clock::time_point{}, -978307200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemTime::timeIntervalSinceReferenceDate(c.time), c.seconds);
}

// The output follows the clock in every frame, not the patch time, and not an external "Time".
TEST(TKPatchSystemTime, FollowsItsClock)
{
    // The external timebase is what gives the patch a "Time" input; without it the patch has no
    // inputs at all.
    TKDictionaryPtr settings = TKDictionary::make({{TKCompositionConstants::TKCompositionPatchTimebaseKey, "external"}});
    auto h = TKValuePatchHarness::make<TKPatchSystemTime>(settings);
    EXPECT_EQ(portKeys(h.patch().inputPorts()), QStringList{"Time"});
    std::chrono::system_clock::time_point now{978307200s};
    // The lambda reads the local variable by reference, so changing now is enough to move the
    // patch's clock for the next frame.
    h.patchAs<TKPatchSystemTime>().setClock([&now] { return now; });

    h.renderFrame();
    EXPECT_EQ(h.output(SystemTime::TimeOutputPortKey).toDouble(), 0.0);
    now += 24h;
    // The fed 5 must not reach the output, which has to show the 24 hours added to the clock:
    // 86400.
    h.feed(TKPatch::TimeInputPortKey, 5.0);
    h.renderFrame();
    EXPECT_EQ(h.output(SystemTime::TimeOutputPortKey).toDouble(), 86400.0);
    EXPECT_TRUE(h.lastFrameResult());
    // A clock that stands still: executed, nothing changed.
    h.feed(TKPatch::TimeInputPortKey, 7.0);
    // The new input value makes no difference to the result: the patch runs, reads the same clock
    // time and reports that nothing changed.
    h.renderFrame();
    EXPECT_TRUE(h.executedInLastFrame());
    EXPECT_FALSE(h.lastFrameResult());
    EXPECT_EQ(h.output(SystemTime::TimeOutputPortKey).toDouble(), 86400.0);
}

TEST(TKPatchSystemTime, ReadsTheSystemClockByDefault)
{
    auto h = TKValuePatchHarness::make<TKPatchSystemTime>();
    // The exact time of the frame is unknown, so it is enclosed between two readings taken through
    // the same conversion. The bounds are inclusive because the clock may not advance between two
    // readings.
    const double before = SystemTime::timeIntervalSinceReferenceDate(std::chrono::system_clock::now());
    h.renderFrame();
    const double after = SystemTime::timeIntervalSinceReferenceDate(std::chrono::system_clock::now());
    const double time = h.output(SystemTime::TimeOutputPortKey).toDouble();
    EXPECT_LE(before, time);
    EXPECT_LE(time, after);
}

} // namespace
