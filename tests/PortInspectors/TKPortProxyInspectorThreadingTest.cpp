/*
 * Checks that a proxy inspector view catches up with value changes made on another thread, and
 * that it can be destroyed while such changes are still being reported.
 */
#include "PortInspectors/TKPortProxyInspectorView.h"

#include "PortInspectorTestSupport.h"
#include "App/TKAppTestSupport.h"

#include "TKPortIndex.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

using namespace tkportinspectortest;
using namespace tkapptest;

TEST(TKPortProxyInspectorThreadingTest, ChangesReportedOnAnotherThreadAreFollowedOnTheMainThread)
{
    ensureApplication();
    const auto published = portHolding<TKPortIndex>(int64_t(0));
    const auto proxy = proxyOf(published);
    auto view = std::make_unique<TKPortProxyInspectorView>(proxy);
    std::thread writer([&] {
        for (int64_t i = 1; i <= 50; ++i) {
            published->setValue(i);
            published->setUiTrigger(i);
        }
    });
    // All 50 changes are made before this thread starts processing events, so the view has to
    // catch up from reports already sent.
    writer.join();
    EXPECT_TRUE(processUntil([&] { return asGeneric(view->content()) && asGeneric(view->content())->text() == "50"; }));

    // A view that goes while changes are still on their way ignores them.
    std::thread late([&] {
        for (int64_t i = 51; i <= 100; ++i)
            published->setUiTrigger(i);
    });
    view.reset();
    late.join();
    endTurns();
}

} // namespace
