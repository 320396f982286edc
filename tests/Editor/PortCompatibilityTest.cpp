// Whether a receiving port can take a sending port's value: every pair of port classes, with
// proxies at either end.

#include "Editor/PortCompatibility.h"

#include "TKComposerCore.h"
#include "TKCompositionConstants.h"
#include "TKPatchManager.h"
#include "TKPort.h"
#include "TKPortProxy.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using C = TKCompositionConstants;

TKPortPtr makePort(const QString& type, TKPortDirection direction)
{
    TKComposerCore::shared();
    const TKPortClass* portClass = TKPatchManager::shared().portClass(type);
    return portClass ? portClass->create({}, QStringLiteral("port"), std::nullopt, direction) : nullptr;
}

std::shared_ptr<TKPortProxy> makeProxy(const TKPortPtr& published, TKPortDirection direction)
{
    auto proxy = std::make_shared<TKPortProxy>(std::weak_ptr<TKPatch>(), QStringLiteral("proxy"), std::nullopt, direction);
    proxy->setPublishedFromPort(published);
    return proxy;
}

// Rows receive, columns send: number, index, boolean, color, string, structure, data, image,
// generic, unknown.
const QString types[] = {C::TKPortTypeNumber,    C::TKPortTypeIndex, C::TKPortTypeBoolean, C::TKPortTypeColor,
                         C::TKPortTypeString,    C::TKPortTypeStructure, C::TKPortTypeData, C::TKPortTypeImage,
                         C::TKPortTypeGeneric,   C::TKPortTypeUnknown};
constexpr int typeCount = 10;
constexpr int matrix[typeCount][typeCount] = {
    {1, 1, 1, 2, 2, 3, 3, 3, 0, 0}, // number
    {1, 1, 1, 2, 2, 3, 3, 3, 0, 0}, // index
    {1, 1, 1, 2, 2, 3, 3, 3, 0, 0}, // boolean
    {2, 2, 2, 1, 2, 2, 3, 3, 0, 0}, // color
    {2, 2, 2, 2, 1, 3, 3, 3, 0, 0}, // string
    {3, 3, 3, 3, 3, 1, 3, 3, 0, 0}, // structure
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, // data
    {3, 3, 3, 3, 3, 3, 3, 1, 0, 0}, // image
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, // generic
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, // unknown
};

TEST(PortCompatibilityTest, EveryPairOfPortClasses)
{
    for (int row = 0; row < typeCount; ++row) {
        const TKPortPtr receiver = makePort(types[row], TKPortDirection::input);
        ASSERT_TRUE(receiver) << types[row].toStdString();
        // A proxy publishing the receiver answers for it.
        const auto receivingProxy = makeProxy(receiver, TKPortDirection::input);
        for (int column = 0; column < typeCount; ++column) {
            const TKPortPtr sender = makePort(types[column], TKPortDirection::output);
            ASSERT_TRUE(sender) << types[column].toStdString();
            SCOPED_TRACE(types[row].toStdString() + " <- " + types[column].toStdString());
            EXPECT_EQ(PortCompatibility::canUseValueFrom(*receiver, *sender), matrix[row][column]);
            EXPECT_EQ(PortCompatibility::canUseValueFrom(*receivingProxy, *sender), matrix[row][column]);
        }
        // A sending proxy has the proxy type: no rule anywhere, whatever it publishes.
        const auto sendingProxy = makeProxy(makePort(C::TKPortTypeNumber, TKPortDirection::output), TKPortDirection::output);
        EXPECT_EQ(PortCompatibility::canUseValueFrom(*receiver, *sendingProxy), PortCompatibility::unknown);
    }
}

TEST(PortCompatibilityTest, ProxyWhosePortIsGoneAnswersUnknown)
{
    auto published = makePort(C::TKPortTypeNumber, TKPortDirection::input);
    const auto proxy = makeProxy(published, TKPortDirection::input);
    const TKPortPtr sender = makePort(C::TKPortTypeString, TKPortDirection::output);
    EXPECT_EQ(PortCompatibility::canUseValueFrom(*proxy, *sender), PortCompatibility::convertible);
    published.reset();
    EXPECT_EQ(PortCompatibility::canUseValueFrom(*proxy, *sender), PortCompatibility::unknown);
    // A proxy publishing a proxy asks on down the chain.
    const auto image = makePort(C::TKPortTypeImage, TKPortDirection::input);
    const auto inner = makeProxy(image, TKPortDirection::input);
    const auto outer = makeProxy(inner, TKPortDirection::input);
    EXPECT_EQ(PortCompatibility::canUseValueFrom(*outer, *sender), PortCompatibility::notConvertible);
}

} // namespace
