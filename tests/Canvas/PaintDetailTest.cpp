// What the canvas's items draw as the zoom goes down: text while it is readable, none once a line
// is only a few device pixels high, when value fields become flat shapes.

#include "TKCanvasTestSupport.h"

#include "Canvas/EditableLabel.h"
#include "Canvas/NodeTextButton.h"
#include "Canvas/PortNameView.h"
#include "Editor/TKPortValueTestGraph.h"
#include "Editor/Views/PaintDetail.h"
#include "Editor/Views/PaintedPortValueRow.h"

#include "TKPortBoolean.h"
#include "TKPortColor.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPortString.h"

#include <QPaintEngine>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Records what is painted on it: the texts, and how many shapes (rectangles, paths, polygons,
// ellipses, pixmaps) besides.
class RecordingPaintEngine : public QPaintEngine {
public:
    // Claiming all features keeps QPainter from emulating missing ones, which could turn one
    // drawing call into different primitives and change what is recorded.
    RecordingPaintEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    // QPainter stays inactive when begin returns false, so this reports success although there is
    // nothing to set up.
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    // State such as the scale or the pen is dropped on purpose: the records hold texts and counts,
    // no coordinates, so they don't depend on it.
    void updateState(const QPaintEngineState&) override {}
    Type type() const override { return QPaintEngine::User; }

    // One text item becomes one entry. The tests look for a complete string among the entries, so
    // a text has to arrive as a single item to be found.
    void drawTextItem(const QPointF&, const QTextItem& item) override { texts.push_back(item.text()); }
    // One call can carry several rectangles, so the count is added: a call with 3 rectangles adds
    // 3, while a path or an ellipse adds 1.
    void drawRects(const QRect*, int count) override { shapes += count; }
    void drawRects(const QRectF*, int count) override { shapes += count; }
    void drawPath(const QPainterPath&) override { ++shapes; }
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override { ++shapes; }
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override { ++shapes; }
    void drawEllipse(const QRectF&) override { ++shapes; }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { ++shapes; }
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override { ++shapes; }

    std::vector<QString> texts;
    int shapes = 0;
};

// A device without pixels: a QPainter opened on it sends its drawing to the engine below, whose
// records can be read afterwards.
class RecordingPaintDevice : public QPaintDevice {
public:
    QPaintEngine* paintEngine() const override { return &engine; }

    // mutable because paintEngine() is const but has to hand out a pointer through which the
    // painter changes the engine.
    mutable RecordingPaintEngine engine;

protected:
    // The sizes agree with each other at 96 dpi: 400 px / 96 * 25.4 is about 106 mm, and 100 px
    // gives about 26 mm. Logical and physical dpi are equal, so fonts are not scaled by a
    // difference between them. Metrics not listed go to the base class.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return 400;
        case PdmHeight: return 100;
        case PdmWidthMM: return 106;
        case PdmHeightMM: return 26;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDepth: return 32;
        case PdmNumColors: return 0;
        default: return QPaintDevice::metric(metric);
        }
    }
};

// A copy of the engine's records, so that they outlive the device, which is local to paintedAt.
struct DetailPainted {
    std::vector<QString> texts;
    int shapes = 0;
};

// What the item paints at the zoom.
DetailPainted paintedAt(QGraphicsItem& item, double zoom)
{
    // A new device for each call, so the texts and shapes of an earlier zoom or item are not
    // counted again.
    RecordingPaintDevice device;
    {
        // The inner block ends the painter before the records are read and before the device goes
        // away; a device must outlive the painter that is active on it.
        QPainter painter(&device);
        // The style option below keeps its defaults, so the painter's transform is the one place
        // where the item can learn the zoom.
        painter.scale(zoom, zoom);
        const QStyleOptionGraphicsItem option;
        item.paint(&painter, &option, nullptr);
    }
    return {device.engine.texts, device.engine.shapes};
}

class PaintDetailTest : public tkcanvastest::CanvasFixture {};

// The product of line height and level of detail decides, with 4 still counting as readable: 16 *
// 0.25 = 4 is full, 15 * 0.25 = 3.75 is shapes, 38 * 0.125 = 4.75 is full again.
TEST(PaintDetailLevelTest, TextIsLeftOutBelowFourDevicePixels)
{
    struct Case {
        double lineHeight;
        double levelOfDetail;
        PaintDetail::Level level;
    };
    const std::vector<Case> cases{
        {16, 1, PaintDetail::Level::full},
        {16, 0.5, PaintDetail::Level::full},
        {16, 0.25, PaintDetail::Level::full}, // exactly 4 pixels high
        {15, 0.25, PaintDetail::Level::shapes},
        {16, 0.125, PaintDetail::Level::shapes},
        {38, 0.125, PaintDetail::Level::full}, // large text stays readable further out
        {16, 4, PaintDetail::Level::full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lineHeight << " at " << c.levelOfDetail);
        EXPECT_EQ(PaintDetail::level(c.lineHeight, c.levelOfDetail), c.level);
    }
}

TEST_F(PaintDetailTest, ItemsDrawTheirTextUntilItIsTooSmallToRead)
{
    const auto patch = addProcessor();
    // front() needs a non-empty list, so the test processor must have at least one input and one
    // output.
    const TKPortPtr input = patch->inputPorts().front();
    const TKPortPtr output = patch->outputPorts().front();

    PaintedPortValueRow row(input, true, 140);
    PortNameView name(output, true, 65);
    NodeTextButton badge;
    badge.setText(QStringLiteral("#1"));
    badge.setSize(QSizeF(30, 20));
    QString title = QStringLiteral("Gaussian Blur");
    // The label reads and writes the title through lambdas that hold a reference to it, so the
    // title is declared first and thereby destroyed after the label.
    EditableLabel label({[&title] { return title; }, [&title](const QString& value) { title = value; }},
                        QStringLiteral("Gaussian Blur"));
    label.setSize(QSizeF(120, 20));

    struct Item {
        const char* name;
        QGraphicsItem* item;
        QString text; // one text it paints when readable
    };
    // The pointers refer to the local items above and own nothing.
    const std::vector<Item> items{
        {"value row", &row, QStringLiteral("Value")},
        {"port name", &name, QStringLiteral("Result")},
        {"text button", &badge, QStringLiteral("#1")},
        {"name label", &label, QStringLiteral("Gaussian Blur")},
    };
    for (const Item& item : items) {
        for (const double zoom : {1.0, 0.5}) {
            SCOPED_TRACE(testing::Message() << item.name << " at zoom " << zoom);
            const DetailPainted painted = paintedAt(*item.item, zoom);
            // The complete string must equal one recorded text, so a text shortened with an
            // ellipsis would fail here too.
            EXPECT_NE(std::find(painted.texts.begin(), painted.texts.end(), item.text), painted.texts.end());
        }
        SCOPED_TRACE(testing::Message() << item.name << " at zoom 1/8");
        // At 1/8 a line would have to be 4 / 0.125 = 32 units high to keep its text, more than the
        // 20 high button and label have.
        EXPECT_TRUE(paintedAt(*item.item, 0.125).texts.empty());
    }
}

TEST_F(PaintDetailTest, FarOutValueFieldsAreShapesWithoutText)
{
    tkportvaluetest::PortValueTestGraph graph;
    auto boolean = graph.input<TKPortBoolean>(QStringLiteral("Bool"));
    auto index = graph.input<TKPortIndex>(QStringLiteral("Index"));
    auto menu = graph.input<TKPortIndex>(QStringLiteral("Menu"));
    // Options are what set this port apart from the plain index above: the same port type is
    // expected to get a menu instead of a text field.
    menu->setInputOptions(QStringList{"Linear", "Smooth"});
    auto slider = graph.input<TKPortNumber>(QStringLiteral("Slider"));
    // With both bounds set, the number is expected as a slider; the number port further down has
    // no bounds set here and is expected as a text field.
    slider->setMin(0.0);
    slider->setMax(1.0);
    auto color = graph.input<TKPortColor>(QStringLiteral("Color"));
    auto number = graph.input<TKPortNumber>(QStringLiteral("Number"));
    // Gives the row a value to print, which the near check then looks for through valueText().
    number->setValue(TKValue(2.5));
    auto string = graph.input<TKPortString>(QStringLiteral("String"));
    string->setValue(TKValue(QStringLiteral("hello")));

    struct Case {
        TKPortPtr port;
        PortValueEditorKind kind;
    };
    const std::vector<Case> cases{
        {boolean, PortValueEditorKind::boolean},     {index, PortValueEditorKind::indexText},
        {menu, PortValueEditorKind::indexMenu},      {slider, PortValueEditorKind::numberSlider},
        {color, PortValueEditorKind::color},         {number, PortValueEditorKind::numberText},
        {string, PortValueEditorKind::string},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port->key().toStdString());
        PaintedPortValueRow row(c.port, true, 140);
        // Checked first because painting the wrong kind of field could still pass what follows. A
        // failed ASSERT leaves the whole test, so later kinds are not tried.
        ASSERT_EQ(row.editorKind(), c.kind);
        const DetailPainted far = paintedAt(row, 0.125);
        EXPECT_TRUE(far.texts.empty());
        // An item that paints nothing at all would also have no texts; this count tells a flat
        // shape from an empty row.
        EXPECT_GE(far.shapes, 1);
        // Near, the name and any value are text.
        const DetailPainted near = paintedAt(row, 1);
        EXPECT_NE(std::find(near.texts.begin(), near.texts.end(), c.port->key()), near.texts.end());
        // Kinds whose row reports no value text are checked for their name alone.
        if (const QString value = row.valueText(); !value.isEmpty()) {
            EXPECT_NE(std::find(near.texts.begin(), near.texts.end(), value), near.texts.end()) << value.toStdString();
        }
    }
}

} // namespace
