// Connection line states: the pair state of two ports (debug mode, proxies, unknown ports,
// compatibility answers), the state of a port's dot, and the colours and dashes of the states.

#include "TKCanvasTestSupport.h"

#include "Canvas/ConnectionLineGeometry.h"
#include "Canvas/ConnectionLineState.h"
#include "Editor/EditorColors.h"

#include "TKPatch.h"
#include "TKPortColor.h"
#include "TKPortGeneric.h"
#include "TKPortImage.h"
#include "TKPortNumber.h"
#include "TKPortProxy.h"
#include "TKPortString.h"
#include "TKPortUnknown.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using S = ConnectionLineState;
using P = TKProcessedState;

// Builds small graphs in memory and compares the line and dot states computed from them with
// expected ones. SetUp hangs two patches under the root, and output() and input() append a fresh
// port to one of them on each call, so a table row can make its own pair of ports.
// connectionLineState is given two ports directly and needs no connection between them, whereas
// the dot tests join ports through root() first, because a dot's state depends on the lines in the
// graph. The tests of the code mapping, the merging and the colours use plain tables and leave the
// two patches alone.
class ConnectionLineStateTest : public tkeditortest::EditorControllerFixture {
protected:
    void SetUp() override
    {
        // The application comes first, then the base fixture, and only then the patches, because
        // they are added to the root() that the base fixture provides.
        tkcanvastest::ensureApplication();
        tkeditortest::EditorControllerFixture::SetUp();
        source = std::make_shared<TKPatch>();
        destination = std::make_shared<TKPatch>();
        // Both patches need a container: an output's dot gathers its lines through the container
        // of its patch, and a patch left outside reads as not connected even with a line at its
        // output.
        root()->addSubnode(source);
        root()->addSubnode(destination);
    }

    // Appends a new output of the given port type to the owner, or to source when no owner is
    // passed. Nothing is reused, so a port from one table row carries no lines or marks into the
    // next.
    template <typename Port>
    std::shared_ptr<Port> output(const std::shared_ptr<TKPatch>& owner = nullptr)
    {
        const auto patch = owner ? owner : source;
        // The number in the name is the port count before the port is added, so the names run
        // Out0, Out1 and so on, and stay distinct as long as ports are only appended.
        auto port = std::make_shared<Port>(patch, QStringLiteral("Out%1").arg(patch->outputPorts().size()), std::nullopt,
                                           TKPortDirection::output);
        patch->addOutputPort(port);
        return port;
    }

    // The counterpart of output() for the receiving side, with destination as the default owner. A
    // new input has no feeding line yet, which the dot tests rely on.
    template <typename Port>
    std::shared_ptr<Port> input(const std::shared_ptr<TKPatch>& owner = nullptr)
    {
        const auto patch = owner ? owner : destination;
        auto port = std::make_shared<Port>(patch, QStringLiteral("In%1").arg(patch->inputPorts().size()), std::nullopt,
                                           TKPortDirection::input);
        patch->addInputPort(port);
        return port;
    }

    std::shared_ptr<TKPatch> source;
    std::shared_ptr<TKPatch> destination;
};

TEST_F(ConnectionLineStateTest, PairStateFollowsTheReceiversAnswer)
{
    struct Case {
        const char* name;
        // The ports come from functions so that they are made only when the row is run. The
        // functions return different pointer types, or a plain nullptr for a missing end, and
        // std::function converts them to TKPortPtr.
        std::function<TKPortPtr()> from;
        std::function<TKPortPtr()> to;
        S expected;
    };
    const Case cases[] = {
        {"number to number", [&] { return output<TKPortNumber>(); }, [&] { return input<TKPortNumber>(); }, S::passedThrough},
        {"string to number", [&] { return output<TKPortString>(); }, [&] { return input<TKPortNumber>(); }, S::needsConversion},
        {"image to number", [&] { return output<TKPortImage>(); }, [&] { return input<TKPortNumber>(); }, S::cantConvert},
        {"number to generic", [&] { return output<TKPortNumber>(); }, [&] { return input<TKPortGeneric>(); }, S::genericConnection},
        // An unknown end wins over any answer, even one that would pass.
        {"unknown to number", [&] { return output<TKPortUnknown>(); }, [&] { return input<TKPortNumber>(); }, S::portUnknown},
        {"number to unknown", [&] { return output<TKPortNumber>(); }, [&] { return input<TKPortUnknown>(); }, S::portUnknown},
        {"no input", [&] { return output<TKPortNumber>(); }, [] { return nullptr; }, S::notConnected},
        {"no output", [] { return nullptr; }, [&] { return input<TKPortNumber>(); }, S::notConnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order in which from() and to() run is unspecified, which is harmless here because
        // they append to different patches.
        EXPECT_EQ(connectionLineState(c.from(), c.to(), *controller), c.expected);
    }
}

TEST_F(ConnectionLineStateTest, ProxiesAreReplacedAtBothEnds)
{
    // A sending proxy stands for the output it publishes.
    const auto published = output<TKPortNumber>();
    const auto outerSource = std::make_shared<TKPatch>();
    // The proxy sits on a patch of its own beside source, so the port it publishes belongs to a
    // different patch than the proxy itself.
    root()->addSubnode(outerSource);
    const auto sendingProxy = output<TKPortProxy>(outerSource);
    // From here the proxy is judged as the number output behind it, so number meets number and
    // passes. The bare proxy below goes to the same kind of input and gets the generic state
    // instead.
    sendingProxy->setPublishedFromPort(published);
    EXPECT_EQ(connectionLineState(sendingProxy, input<TKPortNumber>(), *controller), S::passedThrough);
    // Without a published port it is compared by its own type, which no typed port knows.
    const auto bareProxy = output<TKPortProxy>(outerSource);
    EXPECT_EQ(connectionLineState(bareProxy, input<TKPortNumber>(), *controller), S::genericConnection);

    // A receiving proxy with a port published as it answers through that port.
    const auto receivingProxy = input<TKPortProxy>();
    // An image is used because a number input refuses it. The same pair then reads generic before
    // the port is published and cannot convert after it, so the change can only come from the
    // published port.
    const auto image = output<TKPortImage>();
    EXPECT_EQ(connectionLineState(image, receivingProxy, *controller), S::genericConnection);
    const auto numberInput = input<TKPortNumber>();
    receivingProxy->setPublishedAsPort(numberInput);
    EXPECT_EQ(connectionLineState(image, receivingProxy, *controller), S::cantConvert);
}

TEST_F(ConnectionLineStateTest, CompatibilityCodesMapToStates)
{
    // Codes 0 to 3 have a state of their own. The rows for 4 and -1 lie just outside that range on
    // either side and must fall back to not connected.
    const std::pair<int, S> cases[] = {{0, S::genericConnection}, {1, S::passedThrough}, {2, S::needsConversion},
                                       {3, S::cantConvert},       {4, S::notConnected},  {-1, S::notConnected}};
    for (const auto& [code, expected] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(connectionLineStateForCompatibility(code), expected);
    }
}

TEST_F(ConnectionLineStateTest, DebugModeShowsWhatTheLastFrameDid)
{
    // Debug mode changes the source of the answer: the marks left on the ports by the last render
    // cycle count, not their types. It stays on for the rest of this test.
    controller->setDebugMode(true);
    struct Case {
        P first;
        P second;
        S expected;
    };
    // Processed beats evaluated, and either end suffices; the ports' kinds do not matter.
    const Case cases[] = {
        {P::processed, P::untouched, S::connectionActive},   {P::untouched, P::processed, S::connectionActive},
        {P::evaluated, P::processed, S::connectionActive},   {P::evaluated, P::untouched, S::connectionEvaluated},
        {P::untouched, P::evaluated, S::connectionEvaluated}, {P::untouched, P::untouched, S::connectionInactive},
    };
    for (const Case& c : cases) {
        // Image to number is a pair that cannot convert outside debug mode, so a row would fail if
        // the type comparison still had a say.
        const auto from = output<TKPortImage>();
        const auto to = input<TKPortNumber>();
        from->setLastRenderCycleProcessedState(c.first);
        to->setLastRenderCycleProcessedState(c.second);
        EXPECT_EQ(connectionLineState(from, to, *controller), c.expected)
            << static_cast<int>(c.first) << " " << static_cast<int>(c.second);
    }
    // A missing port is not connected, even in debug mode.
    EXPECT_EQ(connectionLineState(output<TKPortNumber>(), nullptr, *controller), S::notConnected);
    // A dot shows its own port's mark.
    const auto dot = input<TKPortNumber>();
    // This input has no feeding line and would read as not connected outside debug mode, so the
    // expected state can only come from the mark on the port itself.
    dot->setLastRenderCycleProcessedState(P::evaluated);
    EXPECT_EQ(portCircleState(dot, *controller), S::connectionEvaluated);
}

TEST_F(ConnectionLineStateTest, InputDotShowsItsFeedingLine)
{
    const auto feeding = output<TKPortString>();
    const auto fed = input<TKPortNumber>();
    // Checked before connecting, so that the conversion state below is known to come from the new
    // line. It is the same state the pair test gives for string to number.
    EXPECT_EQ(portCircleState(fed, *controller), S::notConnected);
    root()->connect(feeding, fed);
    EXPECT_EQ(portCircleState(fed, *controller), S::needsConversion);
    EXPECT_EQ(portCircleState(nullptr, *controller), S::notConnected);
}

TEST_F(ConnectionLineStateTest, OutputDotMergesItsLinesInOrder)
{
    struct Case {
        const char* name;
        // The order of this list is the order in which the lines are connected, and the expected
        // state depends on it.
        std::vector<std::function<TKPortPtr()>> destinations;
        S expected;
    };
    const auto number = [&] { return input<TKPortNumber>(); };
    const auto image = [&] { return input<TKPortImage>(); };
    const auto generic = [&] { return input<TKPortGeneric>(); };
    const auto string = [&] { return input<TKPortString>(); };
    const auto unknown = [&] { return input<TKPortUnknown>(); };
    // The rows follow the merge rules of the next test, starting from not connected. Generic then
    // string: the generic line replaces the start value, and a conversion cannot replace generic.
    // String then generic: the conversion is taken first and generic cannot replace it.
    const Case cases[] = {
        {"none", {}, S::notConnected},
        {"passes, then cannot convert", {number, image}, S::cantConvert},
        // A generic line reached first stays; the reverse order shows the conversion.
        {"generic, then converts", {generic, string}, S::genericConnection},
        {"converts, then generic", {string, generic}, S::needsConversion},
        {"cannot convert, then passes", {image, number}, S::cantConvert},
        {"generic, then unknown", {generic, unknown}, S::portUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new output for each row, since lines left over from an earlier row would be merged
        // into the result.
        const auto from = output<TKPortNumber>();
        for (const auto& make : c.destinations)
            root()->connect(from, make());
        EXPECT_EQ(portCircleState(from, *controller), c.expected);
    }
}

TEST_F(ConnectionLineStateTest, MergeTable)
{
    const S all[] = {S::dragged,          S::notConnected,      S::passedThrough,       S::needsConversion,
                     S::cantConvert,      S::portUnknown,       S::genericConnection,   S::portConnected,
                     S::connectionEvaluated, S::connectionActive, S::connectionInactive};
    for (const S line : all) {
        // Not connected is the neutral start value: the first line's state replaces it whatever it
        // is.
        EXPECT_EQ(mergeOutgoingLineState(S::notConnected, line), line);
        // A passing line gives way only to these three states. The others, generic included, leave
        // it as it is.
        const bool worse = line == S::needsConversion || line == S::cantConvert || line == S::portUnknown;
        EXPECT_EQ(mergeOutgoingLineState(S::passedThrough, line), worse ? line : S::passedThrough);
        const bool worseThanConversion = line == S::cantConvert || line == S::portUnknown;
        EXPECT_EQ(mergeOutgoingLineState(S::needsConversion, line), worseThanConversion ? line : S::needsConversion);
        // These running states yield to an unknown port and to nothing else, so cannot convert
        // survives a later passing line.
        for (const S running : {S::dragged, S::cantConvert, S::genericConnection, S::connectionActive}) {
            EXPECT_EQ(mergeOutgoingLineState(running, line), line == S::portUnknown ? S::portUnknown : running);
        }
    }
}

TEST_F(ConnectionLineStateTest, OutputOfAPatchWithoutContainerIsNotConnected)
{
    // The patch has no container to gather lines from, even though a line starts at its output.
    const auto loose = std::make_shared<TKPatch>();
    // loose is never added to root(), which is the only difference from the connected outputs in
    // the tests above.
    const auto from = output<TKPortNumber>(loose);
    root()->connect(from, input<TKPortNumber>());
    EXPECT_EQ(portCircleState(from, *controller), S::notConnected);
}

TEST_F(ConnectionLineStateTest, ColoursAndDashes)
{
    using N = EditorColors::Name;
    const std::pair<S, N> named[] = {
        {S::notConnected, N::ConnectionLineStateNotConnected},
        {S::passedThrough, N::ConnectionLineStatePassedThrough},
        {S::needsConversion, N::ConnectionLineStateNeedsConversion},
        {S::cantConvert, N::ConnectionLineStateCantConvert},
        {S::connectionEvaluated, N::PatchColorProcessStateEvaluated},
        {S::connectionActive, N::PatchColorProcessStateProcessed},
        {S::connectionInactive, N::PatchColorProcessStateUntouched},
    };
    // The colour's name goes into the failure message, because the loop would otherwise not tell
    // which row failed.
    for (const auto& [state, name] : named)
        EXPECT_EQ(connectionLineColor(state), EditorColors::color(name)) << EditorColors::name(name).toStdString();
    // The gray states share one colour; only an unknown port's line is dashed.
    const QColor gray = connectionLineColor(S::dragged);
    for (const S state : {S::portUnknown, S::genericConnection, S::portConnected})
        EXPECT_EQ(connectionLineColor(state), gray);
    EXPECT_TRUE(connectionLineIsDashed(S::portUnknown));
    EXPECT_FALSE(connectionLineIsDashed(S::genericConnection));
    // Dashed 8 on, 3 off at width 5; solid otherwise.
    const QPen dashed = ConnectionLineGeometry::pen(S::portUnknown);
    // Qt measures dash patterns in units of the pen width, so the stored values are 8 / 5 = 1.6
    // and 3 / 5 = 0.6. The checks below multiply by the width to get back to points, and a change
    // of width alone would alter the visible dashes.
    EXPECT_EQ(dashed.widthF(), 5);
    ASSERT_EQ(dashed.dashPattern().size(), 2);
    EXPECT_DOUBLE_EQ(dashed.dashPattern()[0] * dashed.widthF(), 8);
    EXPECT_DOUBLE_EQ(dashed.dashPattern()[1] * dashed.widthF(), 3);
    const QPen solid = ConnectionLineGeometry::pen(S::passedThrough);
    EXPECT_EQ(solid.style(), Qt::SolidLine);
    EXPECT_EQ(solid.capStyle(), Qt::FlatCap);
    EXPECT_EQ(solid.joinStyle(), Qt::MiterJoin);
    EXPECT_EQ(solid.miterLimit(), 10);
}

} // namespace
