// A patch's inputs held at their row of its attribute table: only ports of the row's class under
// the row's key are held, reads fall back while a port is missing or gone, and a port made again
// under the same key replaces the old one.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Render/TKInputPorts.h"
#include "TKPortAttributes.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"

#include <gtest/gtest.h>

namespace {

using C = TKCompositionConstants;

// The order of the rows matters, because the tests address ports by row number: X, Y and Z are 0
// to 2, Tint is 3, Mode is 4 and Picture is 5. A row added before the end shifts the indexes given
// to portAt.
const TKPortAttributeTables& inputPortsTestTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(QStringLiteral("X"), C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(QStringLiteral("Y"), C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(QStringLiteral("Z"), C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(QStringLiteral("Tint"), C::TKPortTypeColor).defaultValue(TKColor::white()),
        TKPortAttributes(QStringLiteral("Mode"), C::TKPortTypeIndex).defaultValue(int64_t(1)),
        TKPortAttributes(QStringLiteral("Picture"), C::TKPortTypeImage),
    };
    return tables;
}

// Makes an input port that belongs to no patch, since its weak pointer is empty. The returned
// pointer is the port's only owner, so a test can end the port's life by resetting it.
template <typename PortClass>
std::shared_ptr<PortClass> inputPortNamed(const char* key, const TKValue& value = TKValue())
{
    auto port = std::make_shared<PortClass>(std::weak_ptr<TKPatch>(), QString::fromLatin1(key), std::nullopt,
                                            TKPortDirection::input);
    // Without a value the port stays as constructed; the image port is made this way to have no
    // image.
    if (!value.isNone())
        port->setValue(value);
    return port;
}

TEST(TKInputPorts, HoldsEachPortAtItsRowOnlyWhenOfTheRowsClass)
{
    TKComposerCore::shared();
    const auto x = inputPortNamed<TKPortNumber>("X", 2.5);
    const auto tint = inputPortNamed<TKPortColor>("Tint", TKColor(0.25, 0.5, 0.75, 1));
    const auto mode = inputPortNamed<TKPortIndex>("Mode", int64_t(2));
    const auto wrongClass = inputPortNamed<TKPortColor>("Y");
    const auto unknown = inputPortNamed<TKPortNumber>("W", 7.0);

    TKInputPorts inputs;
    // The closing nullptr checks that bind takes a missing port without failing and without
    // disturbing the rows already held.
    for (const TKPortPtr& port : std::vector<TKPortPtr>{x, tint, mode, wrongClass, unknown, nullptr})
        inputs.bind(inputPortsTestTables(), port);

    EXPECT_EQ(inputs.portAt(0), x.get());
    EXPECT_EQ(inputs.portAt(1), nullptr) << "a colour port under a number key";
    EXPECT_EQ(inputs.portAt(3), tint.get());
    EXPECT_EQ(inputs.portAt(4), mode.get());
    // Six rows give the indexes 0 to 5, so 6 is the first one outside and must read as null.
    EXPECT_EQ(inputs.portAt(6), nullptr) << "past the table";
    EXPECT_EQ(inputs.port<TKPortNumber>(QStringLiteral("X")), x);
    EXPECT_EQ(inputs.port<TKPortNumber>(QStringLiteral("Y")), nullptr);
    EXPECT_EQ(inputs.get<TKPortNumber>(QStringLiteral("W")), nullptr) << "a key without a row";

    EXPECT_FLOAT_EQ(inputs.number(QStringLiteral("X"), -1), 2.5f);
    EXPECT_DOUBLE_EQ(inputs.doubleNumber(QStringLiteral("X"), -1), 2.5);
    // The same stored 2.5 is read as float, double and integer; as an integer it gives 2, not 3.
    EXPECT_EQ(inputs.integer(QStringLiteral("X"), -1), 2);
    EXPECT_EQ(inputs.index(QStringLiteral("Mode"), 0), 2);
    EXPECT_EQ(inputs.color(QStringLiteral("Tint"), TKColor::white()), TKColor(0.25, 0.5, 0.75, 1));
    // Each coordinate falls back on its own: X is bound and gives 2.5, Y was refused and gives 5,
    // Z was never bound and gives 6.
    const TKFloat3 point = inputs.point(QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z"), TKFloat3(4, 5, 6));
    EXPECT_FLOAT_EQ(point.x, 2.5f);
    EXPECT_FLOAT_EQ(point.y, 5) << "Y's port is of another class: its fallback";
    EXPECT_FLOAT_EQ(point.z, 6);
}

TEST(TKInputPorts, MissingGoneAndUnboundPortsReadTheirFallbacks)
{
    TKComposerCore::shared();
    // No bind call has given this object a table, so even a valid key such as X has no row to look
    // up.
    TKInputPorts unbound;
    EXPECT_FLOAT_EQ(unbound.number(QStringLiteral("X"), 3), 3);
    EXPECT_EQ(unbound.portAt(0), nullptr);

    TKInputPorts inputs;
    auto x = inputPortNamed<TKPortNumber>("X", 2.0);
    auto picture = inputPortNamed<TKPortImage>("Picture");
    inputs.bind(inputPortsTestTables(), x);
    inputs.bind(inputPortsTestTables(), picture);
    EXPECT_EQ(inputs.image(QStringLiteral("Picture")), nullptr) << "an image port without an image";
    EXPECT_EQ(inputs.index(QStringLiteral("Mode"), 1), 1);
    EXPECT_EQ(inputs.color(QStringLiteral("Tint"), TKColor(0, 0, 0, 1)), TKColor(0, 0, 0, 1));

    // This drops the last owner. The inputs must hold ports weakly, or the old 2.0 would still be
    // read below.
    x.reset();
    // The fallback -0.5 differs from both the old value 2.0 and the row's default 0.0, so the
    // result shows which of the three was used.
    EXPECT_FLOAT_EQ(inputs.number(QStringLiteral("X"), -0.5f), -0.5f) << "the port is gone";
    EXPECT_EQ(inputs.port<TKPortNumber>(QStringLiteral("X")), nullptr);

    // A port made again under the key (as when a setting regenerates the ports) is the one read.
    const auto again = inputPortNamed<TKPortNumber>("X", 9.0);
    inputs.bind(inputPortsTestTables(), again);
    EXPECT_FLOAT_EQ(inputs.number(QStringLiteral("X"), 0), 9);
}

} // namespace
