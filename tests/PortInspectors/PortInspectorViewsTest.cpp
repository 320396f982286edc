/*
 * Checks the small widgets that show a port's value. Ports are made without a patch,
 * PortInspectorFactory turns each into a view or into null, and the tests read the view's type,
 * text, colour or preview back. Views for plain values are compared with the value they were built
 * from, while the proxy view is also tested for following its published port through UI triggers.
 * Since layout, painting and refreshes depend on Qt's event loop, those tests run event turns
 * before they look at the widget.
 */
#include "PortInspectors/GenericInspectorView.h"
#include "PortInspectors/PortInspectorFactory.h"
#include "PortInspectors/TKPortBooleanInspectorView.h"
#include "PortInspectors/TKPortColorInspectorView.h"
#include "PortInspectors/TKPortImageInspectorView.h"
#include "PortInspectors/TKPortIndexInspectorView.h"
#include "PortInspectors/TKPortNumberInspectorView.h"
#include "PortInspectors/TKPortProxyInspectorView.h"
#include "PortInspectors/TKPortStringInspectorView.h"
#include "PortInspectors/TKPortStructureInspectorView.h"

#include "PortInspectorTestSupport.h"
#include "App/TKAppTestSupport.h"

#include "TKMetalImage.h"
#include "TKPortBoolean.h"
#include "TKPortColor.h"
#include "TKPortData.h"
#include "TKPortGeneric.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPortProxy.h"
#include "TKPortString.h"
#include "TKPortStructure.h"
#include "TKPortUnknown.h"
#include "TKStructure.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace {

using namespace tkportinspectortest;
using namespace tkapptest;

// Wraps the members as an array inside a TKStructure, so that structure ports are tested with a
// structure object as well as with the plain dictionary of the "keyed" case.
TKStructurePtr arrayStructure(std::initializer_list<TKValue> members)
{
    auto structure = std::make_shared<TKStructure>();
    structure->setStructure(TKValue(TKMakeArray(members)));
    return structure;
}

class PortInspectorViews : public ::testing::Test {
protected:
    // Qt needs an application object before the first QWidget is constructed, and the tests build
    // widgets directly in their bodies.
    void SetUp() override { ensureApplication(); }
};

TEST_F(PortInspectorViews, TextsOfTheValueInspectors)
{
    struct Case {
        const char* name;
        TKPortPtr port;
        const char* type;
        QString text;
    };
    // Whole numbers keep a decimal, which tells 2.0 from an index. The large index is 2^53 + 1,
    // which a double cannot hold: a detour through double would end in 992 instead of 993. The
    // item count uses the same word for one member as for several.
    const Case cases[] = {
        {"true", portHolding<TKPortBoolean>(true), "Bool", "true"},
        {"false", portHolding<TKPortBoolean>(false), "Bool", "false"},
        {"whole number", portHolding<TKPortNumber>(2.0), "Number", "2.0"},
        {"fraction", portHolding<TKPortNumber>(0.1), "Number", "0.1"},
        {"negative number", portHolding<TKPortNumber>(-1234.5), "Number", "-1234.5"},
        {"large number", portHolding<TKPortNumber>(1e20), "Number", "1e+20"},
        {"index", portHolding<TKPortIndex>(int64_t(3)), "Index", "3"},
        {"large index", portHolding<TKPortIndex>(int64_t(9007199254740993)), "Index", "9007199254740993"},
        {"string", portHolding<TKPortString>("hello"), "String", "hello"},
        {"empty string", portHolding<TKPortString>(""), "String", ""},
        {"one member", portHolding<TKPortStructure>(TKValue(arrayStructure({TKValue(1.0)}))), "Structure", "1 Items"},
        {"no member", portHolding<TKPortStructure>(TKValue(arrayStructure({}))), "Structure", "0 Items"},
        {"keyed", portHolding<TKPortStructure>(TKValue(TKDictionary::make({{"a", 1.0}, {"b", 2.0}}))), "Structure", "2 Items"},
    };
    for (const Case& c : cases) {
        // The view has no parent widget, so the unique_ptr must delete it at the end of each
        // round.
        std::unique_ptr<QWidget> view(PortInspectorFactory::inspectorView(c.port));
        const GenericInspectorView* generic = asGeneric(view.get());
        ASSERT_TRUE(generic) << c.name;
        EXPECT_EQ(generic->type(), c.type) << c.name;
        EXPECT_EQ(generic->text(), c.text) << c.name;
    }
}

TEST_F(PortInspectorViews, TextsOfValuesNoPortHolds)
{
    // Index ports hold no negative index; their inspector still writes one as it is.
    EXPECT_EQ(TKPortIndexInspectorView(-3).text(), "-3");
    // The magnitude of this value does not fit in int64_t, so formatting that negates first and
    // adds the sign afterwards would overflow.
    EXPECT_EQ(TKPortIndexInspectorView(std::numeric_limits<int64_t>::min()).text(), "-9223372036854775808");
    EXPECT_EQ(TKPortNumberInspectorView(std::numeric_limits<double>::quiet_NaN()).text(), "nan");
    // Zero keeps its sign in the text, although -0.0 == 0.0 holds as a comparison.
    EXPECT_EQ(TKPortNumberInspectorView(-0.0).text(), "-0.0");
    // A null structure is shown like an empty one.
    EXPECT_EQ(TKPortStructureInspectorView(nullptr).text(), "0 Items");
}

TEST_F(PortInspectorViews, EachPortClassGetsItsOwnInspector)
{
    // No value is set on these ports, so the choice has to follow from the port's class. The
    // temporary unique_ptr lives until the cast result has been tested, then deletes the view.
    EXPECT_TRUE(dynamic_cast<TKPortBooleanInspectorView*>(
        std::unique_ptr<QWidget>(PortInspectorFactory::inspectorView(makePort<TKPortBoolean>())).get()));
    EXPECT_TRUE(dynamic_cast<TKPortNumberInspectorView*>(
        std::unique_ptr<QWidget>(PortInspectorFactory::inspectorView(makePort<TKPortNumber>())).get()));
    EXPECT_TRUE(dynamic_cast<TKPortIndexInspectorView*>(
        std::unique_ptr<QWidget>(PortInspectorFactory::inspectorView(makePort<TKPortIndex>())).get()));
    EXPECT_TRUE(dynamic_cast<TKPortStringInspectorView*>(
        std::unique_ptr<QWidget>(PortInspectorFactory::inspectorView(makePort<TKPortString>())).get()));
    EXPECT_TRUE(dynamic_cast<TKPortStructureInspectorView*>(
        std::unique_ptr<QWidget>(PortInspectorFactory::inspectorView(makePort<TKPortStructure>())).get()));
    EXPECT_TRUE(dynamic_cast<TKPortColorInspectorView*>(
        std::unique_ptr<QWidget>(PortInspectorFactory::inspectorView(makePort<TKPortColor>())).get()));
    EXPECT_TRUE(dynamic_cast<TKPortImageInspectorView*>(
        std::unique_ptr<QWidget>(PortInspectorFactory::inspectorView(makePort<TKPortImage>())).get()));
    // A proxy that publishes nothing still gets its view; only the content inside that view is
    // missing.
    EXPECT_TRUE(dynamic_cast<TKPortProxyInspectorView*>(
        std::unique_ptr<QWidget>(PortInspectorFactory::inspectorView(makePort<TKPortProxy>())).get()));
}

// Null is a regular answer of the factory, for these port classes and for a null port alike, so
// callers have to check for it before using the view.
TEST_F(PortInspectorViews, DataGenericAndUnknownPortsHaveNone)
{
    EXPECT_EQ(PortInspectorFactory::inspectorView(makePort<TKPortData>()), nullptr);
    EXPECT_EQ(PortInspectorFactory::inspectorView(makePort<TKPortGeneric>()), nullptr);
    EXPECT_EQ(PortInspectorFactory::inspectorView(makePort<TKPortUnknown>()), nullptr);
    EXPECT_EQ(PortInspectorFactory::inspectorView(nullptr), nullptr);
}

TEST_F(PortInspectorViews, TypedInspectorsKeepTheValueTheyWereMadeWith)
{
    auto port = portHolding<TKPortNumber>(2.0);
    std::unique_ptr<QWidget> view(PortInspectorFactory::inspectorView(port));
    // The port changes after the view was built, and both the text and the stored number must stay
    // at 2.0. Following a port is tested with the proxy view further down.
    port->setValue(TKValue(5.0));
    ASSERT_TRUE(asGeneric(view.get()));
    EXPECT_EQ(asGeneric(view.get())->text(), "2.0");
    EXPECT_EQ(static_cast<TKPortNumberInspectorView*>(view.get())->numberValue(), 2.0);
}

TEST_F(PortInspectorViews, TextsFromFilesArePlain)
{
    std::unique_ptr<QWidget> view(PortInspectorFactory::inspectorView(portHolding<TKPortString>("<b>bold</b>")));
    // QLabel's default format detects markup by itself and would draw this string in bold.
    // QLabel::text() returns the tags either way, so the format of each label is checked besides
    // the text.
    for (const QLabel* label : view->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(asGeneric(view.get())->text(), "<b>bold</b>");
}

TEST_F(PortInspectorViews, ThePanelFitsItsContent)
{
    std::unique_ptr<QWidget> view(PortInspectorFactory::inspectorView(portHolding<TKPortBoolean>(true)));
    // The size is settled by showing the widget and running events, so it is compared only after
    // both.
    view->show();
    endTurns();
    EXPECT_EQ(view->size(), view->sizeHint());
    // Equality with the size hint would also hold for an oversized hint, so these bounds limit the
    // hint itself.
    EXPECT_LT(view->width(), 200);
    EXPECT_LT(view->height(), 100);
}

TEST_F(PortInspectorViews, ColourInspectorShowsASwatch)
{
    const TKColor color(1.0, 0.5, 0.0, 1.0);
    std::unique_ptr<QWidget> view(PortInspectorFactory::inspectorView(portHolding<TKPortColor>(TKValue(color))));
    auto* inspector = dynamic_cast<TKPortColorInspectorView*>(view.get());
    ASSERT_TRUE(inspector);
    EXPECT_EQ(inspector->color(), color);
    const QList<QLabel*> labels = inspector->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), "Color");
    EXPECT_EQ(inspector->swatch()->size(), QSize(50, 20));

    inspector->show();
    endTurns();
    // The grabbed image can have more pixels than the 50 x 20 widget on a high-density screen, so
    // the centre is taken from the image's own size.
    const QImage swatch = inspector->swatch()->grab().toImage();
    const QColor centre = swatch.pixelColor(swatch.width() / 2, swatch.height() / 2);
    EXPECT_EQ(centre.red(), 255);
    // A component of 0.5 is 127.5 on the 0 to 255 scale, so the tolerance of 1 allows for either
    // rounding.
    EXPECT_NEAR(centre.green(), 128, 1);
    EXPECT_EQ(centre.blue(), 0);
    // The corners are rounded: the corner pixel is not the colour.
    EXPECT_NE(swatch.pixelColor(0, 0), centre);

    // Components beyond the unit range are shown limited to it.
    EXPECT_EQ(TKPortColorInspectorView::displayColor(TKColor(2.0, -1.0, 0.25, 1.5)), QColor::fromRgbF(1.0f, 0.0f, 0.25f, 1.0f));
}

TEST_F(PortInspectorViews, ImagePortWithoutImageOrTextureShowsTheCaptionAlone)
{
    const TKMetalImagePtr cpuOnly = TKMetalImage::fromImage(QImage(4, 4, QImage::Format_ARGB32_Premultiplied));
    // The three ports stand for no value at all, an image made from a QImage alone, and an image
    // given only a size of 8 x 8. Each must end with the same panel.
    for (const TKPortPtr& port : {TKPortPtr(makePort<TKPortImage>()), TKPortPtr(portHolding<TKPortImage>(TKValue(cpuOnly))),
                                  TKPortPtr(portHolding<TKPortImage>(TKValue(std::make_shared<TKMetalImage>(8, 8))))}) {
        std::unique_ptr<QWidget> view(PortInspectorFactory::inspectorView(port));
        auto* inspector = dynamic_cast<TKPortImageInspectorView*>(view.get());
        ASSERT_TRUE(inspector);
        inspector->show();
        endTurns();
        EXPECT_EQ(inspector->size(), QSize(125, 125));
        EXPECT_TRUE(inspector->preview().isNull());
        EXPECT_FALSE(inspector->previewView()->isVisible());
        const QList<QLabel*> captions = inspector->findChildren<QLabel*>();
        // findChildren returns hidden labels too, so only the visible ones are counted, and
        // exactly one caption must remain.
        int visible = 0;
        for (const QLabel* label : captions) {
            if (label->isVisible()) {
                ++visible;
                EXPECT_EQ(label->text(), "Image");
            }
        }
        EXPECT_EQ(visible, 1);
    }
}

TEST_F(PortInspectorViews, PreviewSizeRule)
{
    struct Case {
        int width, height;
        QSize expected;
    };
    // Sizes shrink to the box with their proportions and are never enlarged. Fractions are cut
    // off: 1920 x 1080 scales by 90/1920 to 90 x 50.625, giving 50, and 91 x 90 gives a height of
    // 89.01, so 89. For 200 x 400 the width rule alone would give 90 x 180, still too tall, so the
    // height decides: 45 x 90. An empty image stays 0 x 0.
    const Case cases[] = {
        {1920, 1080, {90, 50}},  // by the width
        {90, 90, {90, 90}},      // fits exactly
        {4, 2, {4, 2}},          // small: unscaled
        {80, 90, {80, 90}},
        {100, 1000, {9, 90}},    // tall: by the height
        {50, 300, {15, 90}},     // only the height too large
        {91, 90, {90, 89}},
        {200, 400, {45, 90}},    // the width fits after the height scaled it, still by the height
        {1000, 1000, {90, 90}},
        {0, 0, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TKPortImageInspectorView::previewSize(c.width, c.height, 90, 90), c.expected) << c.width << " x " << c.height;
    // A box that is not square shows that each side has its own limit: fitting the width would
    // give 120 x 40, which exceeds 30, so the height decides with a factor of 0.3.
    EXPECT_EQ(TKPortImageInspectorView::previewSize(300, 100, 120, 30), QSize(90, 30));
}

TEST_F(PortInspectorViews, ProxyShowsTheInspectorOfThePublishedValue)
{
    struct Case {
        const char* name;
        TKPortPtr published;
        const char* type; // none: no inspector
        const char* text;
    };
    // The number holding 1 must stay a Number and not turn into a Bool or an Index. An image port
    // without an image gives no content here, whereas the factory makes a caption panel for such a
    // port when asked directly.
    const Case cases[] = {
        {"boolean", portHolding<TKPortBoolean>(true), "Bool", "true"},
        {"number holding 1", portHolding<TKPortNumber>(1.0), "Number", "1.0"},
        {"index", portHolding<TKPortIndex>(int64_t(7)), "Index", "7"},
        {"string", portHolding<TKPortString>("abc"), "String", "abc"},
        {"structure", portHolding<TKPortStructure>(TKValue(arrayStructure({TKValue(1.0)}))), "Structure", "1 Items"},
        {"image port without image", makePort<TKPortImage>(), nullptr, nullptr},
        {"data port", portHolding<TKPortData>(QByteArray("xyz")), nullptr, nullptr},
        {"nothing published", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const auto proxy = proxyOf(c.published);
        TKPortProxyInspectorView view(proxy);
        if (!c.type) {
            EXPECT_EQ(view.content(), nullptr) << c.name;
            continue;
        }
        const GenericInspectorView* generic = asGeneric(view.content());
        ASSERT_TRUE(generic) << c.name;
        EXPECT_EQ(generic->type(), c.type) << c.name;
        EXPECT_EQ(generic->text(), c.text) << c.name;
    }
    // Checked by class and outside the table, whose rows compare a type and a text.
    TKPortProxyInspectorView colour(proxyOf(portHolding<TKPortColor>(TKValue(TKColor(0, 1, 0, 1)))));
    EXPECT_TRUE(dynamic_cast<TKPortColorInspectorView*>(colour.content()));
}

TEST_F(PortInspectorViews, ProxyFollowsThePublishedPort)
{
    const auto published = portHolding<TKPortBoolean>(true);
    const auto proxy = proxyOf(published);
    std::unique_ptr<QWidget> view(PortInspectorFactory::inspectorView(proxy));
    auto* inspector = dynamic_cast<TKPortProxyInspectorView*>(view.get());
    ASSERT_TRUE(inspector);
    ASSERT_TRUE(asGeneric(inspector->content()));
    EXPECT_EQ(asGeneric(inspector->content())->text(), "true");

    // The editor's port refresh tells the port's observers after a frame changed the value.
    published->setValue(false);
    // The value is set before the trigger is raised, so the refresh that the trigger causes finds
    // the new value.
    published->setUiTrigger(published->uiTrigger() + 1);
    // The content is fetched anew at each poll and tested for null, because a refresh may replace
    // the inner widget; the next step goes from a Bool to an Index inspector.
    EXPECT_TRUE(processUntil([&] { return asGeneric(inspector->content()) && asGeneric(inspector->content())->text() == "false"; }));

    // A proxy that now publishes another port follows that one.
    const auto other = portHolding<TKPortIndex>(int64_t(7));
    proxy->setPublishedFromPort(other);
    // Publishing another port is announced through the proxy's own trigger, not through that of
    // either published port.
    proxy->setUiTrigger(proxy->uiTrigger() + 1);
    EXPECT_TRUE(processUntil([&] { return asGeneric(inspector->content()) && asGeneric(inspector->content())->text() == "7"; }));
    other->setValue(int64_t(8));
    // Only the new port's trigger is raised here, so reaching "8" proves that the view now
    // observes that port as well as having read it once.
    other->setUiTrigger(other->uiTrigger() + 1);
    EXPECT_TRUE(processUntil([&] { return asGeneric(inspector->content()) && asGeneric(inspector->content())->text() == "8"; }));
}

TEST_F(PortInspectorViews, AProxyOutlivedByItsInspectorShowsNothing)
{
    auto published = portHolding<TKPortBoolean>(true);
    auto proxy = proxyOf(published);
    TKPortProxyInspectorView view(proxy);
    // This drops the test's only reference to the proxy. The empty content after the refresh shows
    // that the view does not keep the proxy alive.
    proxy.reset();
    view.refresh();
    EXPECT_EQ(view.content(), nullptr);
    // Changes of the port it published reach a view that shows nothing without harm.
    published->setUiTrigger(1);
    endTurns();
    EXPECT_EQ(view.content(), nullptr);
}

} // namespace
