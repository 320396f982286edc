// The proxy port of published ports.

#include "TKTestPrinters.h"

#include "TKPatch.h"
#include "TKPortNumber.h"
#include "TKPortProxy.h"

#include <gtest/gtest.h>

TEST(TKPortProxyValue, WithoutAPublishedPort)
{
    auto proxy = TKPortProxy::make({}, "p");
    EXPECT_TRUE(proxy->getValue().isNone());
    EXPECT_FALSE(proxy->setValue(1.0));
    EXPECT_EQ(proxy->lastUpdateTime(), -1.0);
    proxy->setLastUpdateTime(4.0); // nothing to write to
    EXPECT_EQ(proxy->lastUpdateTime(), -1.0);
    EXPECT_TRUE(proxy->hasBeenUpdated(1.0, 0));
    EXPECT_TRUE(proxy->isPublishedPort());
    EXPECT_EQ(proxy->portType(), "teskComposer.portType.proxy");
    EXPECT_EQ(TKPortProxy::localizedName(), "Proxy");
}

TEST(TKPortProxyValue, ForwardsToThePublishedPort)
{
    auto patch = std::make_shared<TKPatch>();
    auto published = TKPortNumber::make(patch, "Radius");
    published->setValue(2.0);
    auto proxy = TKPortProxy::make({}, "Radius");
    proxy->setPublishedFromPort(published);

    EXPECT_EQ(proxy->getValue(), TKValue(2.0));
    EXPECT_TRUE(proxy->setValue(3.0));
    EXPECT_EQ(published->getDoubleValue(), 3.0);
    EXPECT_FALSE(proxy->setValue(3.0));

    // The time stamp is the published port's; the iteration stamp is the proxy's own.
    published->resetChangedValueFromOutside(1.5, 3);
    EXPECT_EQ(proxy->lastUpdateTime(), 1.5);
    EXPECT_EQ(proxy->lastUpdateIteration(), 0);
    proxy->setLastUpdateTime(2.5);
    EXPECT_EQ(published->lastUpdateTime(), 2.5);
    EXPECT_TRUE(proxy->hasBeenUpdated(2.5, 3));
    EXPECT_FALSE(proxy->hasBeenUpdated(2.5, 0));

    // Its change count is the published port's, which counts every change of the value.
    const uint32_t count = published->changeCount();
    EXPECT_EQ(proxy->changeCount(), count);
    EXPECT_TRUE(proxy->setValue(4.0));
    EXPECT_FALSE(published->setValue(4.0));
    EXPECT_EQ(published->changeCount(), count + 1);
    EXPECT_EQ(proxy->changeCount(), count + 1);

    // Renaming the proxy tells the published port's observers.
    int publishedNameChanges = 0;
    auto observation = published->changed().connect([&](TKPortProperty p) {
        if (p == TKPortProperty::publishedName)
            ++publishedNameChanges;
    });
    proxy->setDisplayName("Size");
    EXPECT_EQ(publishedNameChanges, 1);

    // The link is weak: once the published port is gone the proxy stands alone.
    published.reset();
    EXPECT_EQ(proxy->publishedFromPort(), nullptr);
    EXPECT_TRUE(proxy->getValue().isNone());
    EXPECT_TRUE(proxy->hasBeenUpdated(9.0, 0));
}
