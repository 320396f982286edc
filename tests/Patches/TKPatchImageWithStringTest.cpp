// Text images: sizing, wrapping, alignment, justification, hyphenation and fonts of the layout,
// and the Image With String patch: units, cache keys and sharing, settings and bad input.

#include "TKPatchRenderTestSupport.h"
#include "TKValuePatchTestSupport.h"

#include "Patches/Image/TKFontCatalog.h"
#include "Patches/Image/TKHyphenation.h"
#include "Patches/Image/TKPatchImageWithString.h"
#include "Patches/Image/TKTextImageLayout.h"
#include "TKImageCache.h"
#include "TKLocaleSettings.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPortString.h"
#include "TKText.h"
#include "TKTextureDrawing.h"

#include "GPU/Texture.h"
#include "GPU/TexturePool.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

using namespace tkpatchtest;
using tkvaluetest::ImportReport;
using tkvaluetest::RecordingImporter;
using tkvaluetest::settings;

namespace {

using TextImageMode = TKImageWithStringFontSizeMode;
using TextImagePatch = TKPatchImageWithString;

// The font the tests measure with (fonts-urw-base35).
const QString kTextImageTestFont = QStringLiteral("Nimbus Sans");

// Creates the process's QGuiApplication when there is none yet, since Qt's font classes need one.
// Both fixtures call it before each test, and calls after the first return at the instance()
// check.
void ensureTextImageApplication()
{
    if (QCoreApplication::instance())
        return;
    // QGuiApplication takes argc by reference and keeps using argc and argv for as long as it
    // lives, so these must outlive the function; locals would dangle.
    static int argc = 1;
    static char name[] = "test_patches";
    static char* argv[] = {name, nullptr};
    // Never deleted, so that it serves each later test and lasts until the process ends.
    new QGuiApplication(argc, argv);
}

// Layout input in the test font. A side left as nullopt is automatic. Horizontal alignment 4 is
// left and vertical alignment 1 is top, so a test that sets neither finds its text in the upper
// left corner.
TKTextImageParameters textParameters(const QString& text, double fontSize = 24,
                                     std::optional<double> width = std::nullopt,
                                     std::optional<double> height = std::nullopt, int64_t alignment = 4)
{
    TKTextImageParameters parameters;
    parameters.text = text;
    parameters.fontName = kTextImageTestFont;
    parameters.fontSize = fontSize;
    parameters.horizontalAlignment = alignment;
    parameters.verticalAlignment = 1;
    parameters.containerWidth = width;
    parameters.containerHeight = height;
    return parameters;
}

// Rows [top, bottom) and columns [left, right) that hold ink (alpha above a quarter); all -1
// without ink.
struct InkBounds {
    // -1 means not found yet. Right and bottom are exclusive, so right - left and bottom - top are
    // the ink's width and height.
    int left = -1, top = -1, right = -1, bottom = -1;
};
// Scans row by row from the top, so the first hit settles the top and the latest hit is the lowest
// row, while the columns start over in each row and need min and max. Ink at (3, 2) and (1, 5)
// gives left 1, top 2, right 4 and bottom 6.
InkBounds inkBounds(const QImage& image)
{
    InkBounds bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 64) {
                // The test for a negative value comes first because std::min with the initial -1
                // would keep -1 for good.
                bounds.left = bounds.left < 0 ? x : std::min(bounds.left, x);
                bounds.top = bounds.top < 0 ? y : bounds.top;
                bounds.right = std::max(bounds.right, x + 1);
                bounds.bottom = y + 1;
            }
    return bounds;
}

// Draws a layout into a bitmap of exactly the size it asks for, as a caller of the class would.
// bitmapSize() runs before draw(), so drawingScale() read afterwards belongs to this picture.
QImage drawLayout(TKTextImageLayout& layout)
{
    const QSize size = layout.bitmapSize();
    QImage image(size, QImage::Format_RGBA8888_Premultiplied);
    // A QImage made from a size has undefined pixels; without the fill, leftovers could count as
    // ink in inkBounds().
    image.fill(Qt::transparent);
    QPainter painter(&image);
    layout.draw(painter);
    // Painting ends before the image is handed out, so no painter is still active on it when it is
    // returned.
    painter.end();
    return image;
}

// For tests of the layout alone. They need Qt's fonts but no GPU, so they also run where the patch
// tests are skipped.
class TKTextImageLayoutTest : public ::testing::Test {
protected:
    void SetUp() override { ensureTextImageApplication(); }
};

// For tests that execute the patch. They share the process-wide image cache, so a test that needs
// a fresh image must use inputs no earlier test has cached.
class TKPatchImageWithStringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureTextImageApplication();
        TKComposerCore::shared();
        device = gpu::Device::systemDefault();
        // GTEST_SKIP returns from SetUp, and gtest then leaves out the test body, so the bodies
        // can use the device without checking it for null.
        if (!device)
            GTEST_SKIP() << "no GPU device";
        // The cache is on while the GPU has memory to spare.
        TKImageCache::shared().skimCacheWithMemoryUsage(TKDeviceMemoryUsage{0, uint64_t(1) << 32});
    }

    // Makes the arguments of one frame: a render context with the device and the destination size,
    // which dynamic mode needs to turn units into pixels. Each call gives a new dictionary, so
    // images captured by one execution do not show up in the next one's arguments.
    TKFrameArguments frame(std::optional<QSizeF> destination = QSizeF(1920, 1080)) const
    {
        auto context = std::make_shared<TKRenderContext>();
        context->device = device;
        // nullopt (no size known) and a width of 0 are different inputs that must both lead to no
        // image; NoImage runs each of them.
        context->renderDestinationDimensions = destination;
        TKFrameArguments arguments = TKDictionary::make();
        TKRenderContext::storeInArguments(arguments, context);
        return arguments;
    }

    // Sets the test font in place of the patch's default, so that the drawn text can be compared
    // with metrics taken from the same font. The other inputs keep their defaults.
    static std::shared_ptr<TextImagePatch> textPatch(const QString& text, const QString& fontName = kTextImageTestFont)
    {
        auto patch = makePatch<TextImagePatch>();
        patch->stringInputPort()->setValue(TKValue(text));
        patch->fontNameInputPort()->setValue(TKValue(fontName));
        return patch;
    }

    // ASSERT_TRUE works here because the function returns void. It leaves just this helper: after
    // a wrong key the test is marked failed but goes on with the port unset.
    static void setNumber(const std::shared_ptr<TextImagePatch>& patch, const QString& key, double value)
    {
        auto port = std::dynamic_pointer_cast<TKPortNumber>(patch->getPortForInputKey(key));
        ASSERT_TRUE(port) << key.toStdString();
        port->setDoubleValue(value);
    }

    // NaN stands for an output that is missing or not a number. It compares unequal to everything,
    // so a check against 0 fails for an output that was not set instead of passing by chance.
    static double number(const std::shared_ptr<TextImagePatch>& patch, const QString& key)
    {
        const TKValue value = patch->getValueForOutputKey(key);
        return value.isNumber() ? value.toDouble() : std::numeric_limits<double>::quiet_NaN();
    }

    // -1 for an output that is not a number; a count cannot be negative, so it is not mistaken for
    // a real 0.
    static int64_t index(const std::shared_ptr<TextImagePatch>& patch, const QString& key)
    {
        const TKValue value = patch->getValueForOutputKey(key);
        return value.isNumber() ? value.toInt64() : -1;
    }

    // Copies the image's texture into a QImage to look at its pixels, and gives a null QImage when
    // there is no image, no texture or nothing could be read. The bytes are taken as premultiplied
    // RGBA, row after row; at four bytes a pixel QImage's 32-bit line alignment adds no padding,
    // so one copy does for the whole picture.
    static QImage readBack(const TKMetalImagePtr& image)
    {
        if (!image || !image->metalTexture())
            return {};
        auto bytes = image->metalTexture()->readBytes();
        if (!bytes)
            return {};
        QImage copy(int(image->width()), int(image->height()), QImage::Format_RGBA8888_Premultiplied);
        // Bounded by the smaller of the two sizes, so that a read that returns more bytes than
        // width x height x 4 does not write past the QImage.
        std::memcpy(copy.bits(), bytes.value().data(), std::min<size_t>(bytes.value().size(), copy.sizeInBytes()));
        return copy;
    }

    // Fetched anew in SetUp for each test, because one of them marks its device as lost.
    gpu::DevicePtr device;
};

} // namespace

// The bitmap sizes of the sizing rules: at least 16 x 16, fixed sides as given rounded up (not
// limited), automatic ones measured and limited to 1000, a height only with a width.
TEST_F(TKTextImageLayoutTest, BitmapSizes)
{
    // Too long for one line of 300 pixels at size 24; twice over it also needs more lines than a
    // height of 40 can show.
    const QString paragraph = QStringLiteral("The quick brown fox jumps over the lazy dog and keeps on running.");
    struct Case {
        const char* name;
        TKTextImageParameters parameters;
        std::optional<QSize> size;   // exact
        std::optional<int> minHeight; // for automatic heights
    };
    // Where the exact size depends on the font, the table gives just a lower bound for the height;
    // the widths of those cases are checked one by one after the loop.
    const Case cases[] = {
        {"empty", textParameters(QString()), QSize(16, 16), {}},
        {"fixed 300", textParameters(QStringLiteral("Hi"), 24, 300.0), {}, 16},
        {"fixed 300.2", textParameters(QStringLiteral("Hi"), 24, 300.2), {}, 16},
        {"fixed 300 x 40", textParameters(paragraph + paragraph, 24, 300.0, 40.0), QSize(300, 40), {}},
        {"fixed 2400", textParameters(QStringLiteral("Hi"), 24, 2400.0), {}, 16},
        {"height alone", textParameters(QStringLiteral("Hi"), 24, std::nullopt, 400.0), {}, 16},
        {"long automatic", textParameters(QString(300, QLatin1Char('W')), 24), {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto layout = TKTextImageLayout::make(c.parameters);
        ASSERT_TRUE(layout);
        const QSize size = layout->bitmapSize();
        if (c.size) {
            EXPECT_EQ(size, *c.size);
        }
        if (c.minHeight) {
            EXPECT_GE(size.height(), *c.minHeight);
        }
    }
    // The fraction is rounded up, not off: 300.2 becomes 301, so the bitmap is never narrower than
    // the width the text was laid out in.
    auto fixed = TKTextImageLayout::make(textParameters(QStringLiteral("Hi"), 24, 300.2));
    EXPECT_EQ(fixed->bitmapSize().width(), 301);
    // The limit of 1000 holds for measured sides; a width the caller gives stays, here 2400.
    auto wide = TKTextImageLayout::make(textParameters(QStringLiteral("Hi"), 24, 2400.0));
    EXPECT_EQ(wide->bitmapSize().width(), 2400);
    // A height without a width is ignored: the bitmap is as high as one line at size 24, far below
    // the 400 asked for.
    auto heightAlone = TKTextImageLayout::make(textParameters(QStringLiteral("Hi"), 24, std::nullopt, 400.0));
    EXPECT_LT(heightAlone->bitmapSize().height(), 100);
    // A line too wide for the limit is reduced, not wrapped: 300 wide capitals end up 1000 pixels
    // wide and still count as one line.
    auto longLine = TKTextImageLayout::make(textParameters(QString(300, QLatin1Char('W')), 24));
    EXPECT_EQ(longLine->bitmapSize().width(), 1000);
    EXPECT_EQ(longLine->lineCount(), 1);
    auto empty = TKTextImageLayout::make(textParameters(QString()));
    // Called for its effect, the result is not needed. These tests have a layout measured by
    // bitmapSize() or calculateSize() before they read lineCount() or placedLines().
    empty->bitmapSize();
    EXPECT_EQ(empty->lineCount(), 0);
    EXPECT_EQ(inkBounds(drawLayout(*empty)).right, -1);

    // 300 x 40: the lines below 40 are laid out and cut off.
    auto cut = TKTextImageLayout::make(textParameters(paragraph + paragraph, 24, 300.0, 40.0));
    // Measures with the fixed height in force; placedLines() then still reports the lines that
    // start below the bitmap's end.
    cut->bitmapSize();
    const auto lines = cut->placedLines();
    ASSERT_GT(lines.size(), 2u);
    EXPECT_GT(lines.back().y, 40);
    EXPECT_LE(inkBounds(drawLayout(*cut)).bottom, 40);
}

// Only automatic sides are reduced, and the drawing with them: a wide fixed width keeps its text
// at full size, a fixed width over a tall text is drawn reduced to fit the limited height.
TEST_F(TKTextImageLayoutTest, ReducedDrawing)
{
    // One hundred lines at size 24 are at least 2400 pixels high, well above the limit of 1000 for
    // an automatic height.
    QString tall;
    for (int line = 0; line < 100; ++line)
        tall += QStringLiteral("Line\n");
    // A height of 0 in size means that it is not compared; the height of the ink is checked
    // instead.
    struct Case {
        const char* name;
        TKTextImageParameters parameters;
        QSize size;
        double scale; // of the drawing; 0: below 1
    };
    const Case cases[] = {
        {"short text, fixed 2400", textParameters(QStringLiteral("Hi"), 24, 2400.0), QSize(2400, 0), 1.0},
        {"tall text, fixed 300", textParameters(tall, 24, 300.0), QSize(300, 1000), 0.0},
        {"tall text, fixed 300 x 400", textParameters(tall, 24, 300.0, 400.0), QSize(300, 400), 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto layout = TKTextImageLayout::make(c.parameters);
        ASSERT_TRUE(layout);
        // Drawn before drawingScale() is read, since drawLayout() is what has the layout measured
        // here.
        const QImage picture = drawLayout(*layout);
        EXPECT_EQ(picture.width(), c.size.width());
        const InkBounds ink = inkBounds(picture);
        // With the height left open, the ink tells whether the text was reduced. Reduced from 2400
        // to 1000, the font would shrink from 24 to 10 pixels, and its capitals could not reach
        // 15.
        if (c.size.height() > 0) {
            EXPECT_EQ(picture.height(), c.size.height());
        } else {
            EXPECT_GE(ink.bottom - ink.top, 15) << "the capitals at full size";
        }
        // The scale must be exactly 1 here, not just close, because nothing is to be reduced; 0 in
        // the table selects the other branch.
        if (c.scale > 0) {
            EXPECT_EQ(layout->drawingScale(), c.scale);
        } else {
            // The height falls from at least 2400 to 1000, so the scale is at most about 0.42. The
            // ink must reach row 950 of 1000; the 5 percent left over allow for the space below
            // the last line's ink.
            EXPECT_LT(layout->drawingScale(), 1.0);
            EXPECT_GE(ink.bottom, picture.height() * 95 / 100) << "the last line shows";
        }
    }
}

// The measuring steps: effective width, 16-pixel minimum, proportional reduction to 1000.
TEST_F(TKTextImageLayoutTest, MeasuringSteps)
{
    // Stands for a width without limit, on which no line wraps.
    constexpr double maxDouble = std::numeric_limits<double>::max();
    // The first width counts when it is positive, here 300 over 20. Zero or a negative value falls
    // back to the second, and without a second there is no limit.
    EXPECT_EQ(TKTextImageLayout::effectiveWidth(300, 20.0), 300);
    EXPECT_EQ(TKTextImageLayout::effectiveWidth(0, 20.0), 20);
    EXPECT_EQ(TKTextImageLayout::effectiveWidth(-1, std::nullopt), maxDouble);

    struct Case {
        QSizeF logical;
        double requested;
        QSizeF physical;
        double scale;
    };
    // The longer side sets the scale for both: 2000 x 4000 is multiplied by 1000 / 4000 = 0.25 and
    // gives 500 x 1000, while a side of exactly 1000 is left alone. At the other end a side does
    // not go below 1: 100 x 50 at 0.001 would be 0.1 x 0.05, so the scale is raised to 1 / 100,
    // and the height of 0.5 that this leaves becomes 1.
    const Case cases[] = {
        {QSizeF(2400, 300), 1.0, QSizeF(1000, 125), 1000.0 / 2400.0},
        {QSizeF(300, 2400), 1.0, QSizeF(125, 1000), 1000.0 / 2400.0},
        {QSizeF(2000, 4000), 1.0, QSizeF(500, 1000), 0.25},
        {QSizeF(1000, 1000), 1.0, QSizeF(1000, 1000), 1.0},
        {QSizeF(100, 50), 0.001, QSizeF(1, 1), 0.01},
    };
    for (const Case& c : cases) {
        const auto [physical, scale] = TKTextImageLayout::physicalSize(c.logical, c.requested);
        // QSizeF compares with a tolerance, so a product such as 300 x (1000 / 2400) need not be
        // exactly 125.
        EXPECT_EQ(physical, c.physical) << c.logical.width() << "x" << c.logical.height();
        EXPECT_NEAR(scale, c.scale, 1e-12);
    }

    // A fixed width wraps; an automatic width keeps each paragraph on one line.
    const QString text = QStringLiteral("one two three four five six seven eight nine ten eleven twelve");
    auto wrapped = TKTextImageLayout::make(textParameters(text, 24, 300.0));
    // Called directly with the width, no second limit, no inset and scale 1, so the logical size
    // is the plain measure of the wrapped text.
    const TKTextImageSize wrappedSize = wrapped->calculateSize(300, std::nullopt, QSizeF(0, 0), 1.0);
    EXPECT_GT(wrapped->lineCount(), 1);
    for (const auto& line : wrapped->placedLines())
        EXPECT_LE(line.width, 300.0 + 1e-6) << line.text.toStdString();
    EXPECT_LE(wrappedSize.logical.width(), 300);
    // A lone line feed and a carriage return with line feed each end one paragraph, which makes
    // three lines; counting the pair as two ends would make four.
    auto unwrapped = TKTextImageLayout::make(textParameters(text + QStringLiteral("\nsecond\r\nthird"), 24));
    unwrapped->bitmapSize();
    EXPECT_EQ(unwrapped->lineCount(), 3);
    // An inset is added on both sides.
    const TKTextImageSize inset = unwrapped->calculateSize(0, std::nullopt, QSizeF(10, 5), 1.0);
    // Measured on the same layout with just the inset changed, so the differences are the inset
    // alone: 2 x 10 in width and 2 x 5 in height.
    const TKTextImageSize plain = unwrapped->calculateSize(0, std::nullopt, QSizeF(0, 0), 1.0);
    EXPECT_EQ(inset.logical.width() - plain.logical.width(), 20);
    EXPECT_EQ(inset.logical.height() - plain.logical.height(), 10);
}

// Line spacing and the font's leading put the lines one under the other.
TEST_F(TKTextImageLayoutTest, LineSpacing)
{
    // Two layouts with the same text and font that differ in the line spacing alone, so what moves
    // a line in one against the other is the spacing.
    auto tight = TKTextImageLayout::make(textParameters(QStringLiteral("a\nb\nc"), 20));
    TKTextImageParameters spaced = textParameters(QStringLiteral("a\nb\nc"), 20);
    spaced.lineSpacing = 7;
    auto loose = TKTextImageLayout::make(spaced);
    tight->bitmapSize();
    loose->bitmapSize();
    const auto a = tight->placedLines();
    const auto b = loose->placedLines();
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    const QFontMetricsF metrics(tight->layoutFont());
    // One step is ascent + descent + leading, and a negative leading counts as 0. The tolerance of
    // one pixel leaves room for rounding in the line's metrics.
    EXPECT_NEAR(a[1].y - a[0].y, metrics.ascent() + metrics.descent() + std::max(0.0, metrics.leading()), 1.0);
    // The third line has two gaps above it, so a spacing of 7 moves it down by 14. This also needs
    // both first lines to start at the same height: no spacing goes above the first line.
    EXPECT_NEAR(b[2].y - a[2].y, 14, 1e-6);
}

// Justification spreads the characters over a fixed width; without one, or with fewer than two
// characters, the kerning input stays.
TEST_F(TKTextImageLayoutTest, Justification)
{
    const QString text = QStringLiteral("Hello World"); // 11 characters
    // Measured at size 100 to find the size at which the text is about 200 pixels wide. If it were
    // 500 pixels wide at 100, the size would be 100 x 200 / 500 = 40.
    const QFont probe = TKTextImageLayout::font(kTextImageTestFont, 100);
    const double size = 100 * 200 / QFontMetricsF(probe).horizontalAdvance(text);
    // Measured again at the size found, because advances need not scale exactly with the font
    // size. The expected kerning is computed from this value, not from a round 200.
    const double measured = QFontMetricsF(TKTextImageLayout::font(kTextImageTestFont, size)).horizontalAdvance(text);
    ASSERT_NEAR(measured, 200, 2);

    struct Case {
        const char* name;
        QString text;
        std::optional<double> width;
        int64_t alignment;
        double expected;
    };
    // Eleven characters have ten gaps, and these share what is left of the width: (300 - 200) / 10
    // is about 10 pixels each. Alignments 0, 1 and 3 justify; 4 is plain left and keeps the input.
    const Case cases[] = {
        {"justified left", text, 300.0, 1, (300 - measured) / 10},
        {"justified", text, 300.0, 0, (300 - measured) / 10},
        {"justified right", text, 300.0, 3, (300 - measured) / 10},
        {"left", text, 300.0, 4, 3.0},
        {"automatic width", text, std::nullopt, 1, 3.0},
        {"one character", QStringLiteral("H"), 300.0, 1, 3.0},
        // A base with a combining mark is one character.
        {"one grapheme", QStringLiteral("e\u0301"), 300.0, 1, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKTextImageParameters parameters = textParameters(c.text, size, c.width, std::nullopt, c.alignment);
        // Neither 0 nor near the computed 10, so the result shows whether the input was kept or
        // replaced.
        parameters.kerning = 3.0;
        auto layout = TKTextImageLayout::make(parameters);
        ASSERT_TRUE(layout);
        // Read straight after make(), with no bitmapSize() before it: the kerning is settled when
        // the layout is made.
        EXPECT_NEAR(layout->kerning(), c.expected, 1e-9);
    }
    // Makes sure that the justified cases expect something clearly different from the 3 of the
    // others; otherwise the table would not tell them apart.
    EXPECT_NEAR((300 - measured) / 10, 10, 0.25);
}

// Centre and right place each line within the width; an automatic width aligns within the widest
// line.
TEST_F(TKTextImageLayoutTest, Alignment)
{
    // Three lines of different widths, so that each has its own offset.
    const QString text = QStringLiteral("short\na much longer line of text\nmid length");
    struct Case {
        const char* name;
        std::optional<double> width;
        int64_t alignment;
        double factor;
    };
    // The factor is the share of a line's free space that lies to its left. In a width of 300, a
    // line of 100 starts at 0, 100 or 200 for left, centre or right.
    const Case cases[] = {
        {"left", 300.0, 4, 0.0},
        {"center", 300.0, 5, 0.5},
        {"right", 300.0, 6, 1.0},
        {"center automatic", std::nullopt, 5, 0.5},
        {"right automatic", std::nullopt, 6, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto layout = TKTextImageLayout::make(textParameters(text, 20, c.width, std::nullopt, c.alignment));
        layout->bitmapSize();
        const auto lines = layout->placedLines();
        ASSERT_EQ(lines.size(), 3u);
        double widest = 0;
        for (const auto& line : lines)
            widest = std::max(widest, line.width);
        // Without a fixed width the widest line takes its place; that line itself then starts at 0
        // in each alignment.
        const double width = c.width.value_or(widest);
        for (const auto& line : lines)
            // Qt places lines in 1/64 pixel.
            EXPECT_NEAR(line.x, (width - line.width) * c.factor, 1.0 / 32) << line.text.toStdString();
    }
}

// A fixed height places the block at the top, centre or bottom ("Justified" as top); a block
// taller than the height stays at the top.
TEST_F(TKTextImageLayoutTest, VerticalPlacement)
{
    struct Case {
        int64_t alignment;
        double factor;
    };
    // Alignment 0, "Justified", must behave like 1, the top; 2 is the centre and 3 the bottom. The
    // factor is the share of the free height above the block.
    for (const Case& c : {Case{0, 0.0}, Case{1, 0.0}, Case{2, 0.5}, Case{3, 1.0}}) {
        TKTextImageParameters parameters = textParameters(QStringLiteral("Hi"), 20, 200.0, 200.0);
        parameters.verticalAlignment = c.alignment;
        auto layout = TKTextImageLayout::make(parameters);
        layout->bitmapSize();
        const auto lines = layout->placedLines();
        ASSERT_EQ(lines.size(), 1u);
        const double lineHeight = QFontMetricsF(layout->layoutFont()).height();
        EXPECT_NEAR(lines[0].y, (200 - lineHeight) * c.factor, 1.5) << c.alignment;
    }
    // Four lines at size 20 need 80 pixels or so but get 30. Aligned to the bottom without a lower
    // bound, the block would start at about -50 and lose its first lines.
    TKTextImageParameters tall = textParameters(QStringLiteral("a\nb\nc\nd"), 20, 200.0, 30.0);
    tall.verticalAlignment = 3;
    auto layout = TKTextImageLayout::make(tall);
    layout->bitmapSize();
    EXPECT_EQ(layout->placedLines().front().y, 0);
}

// Qt breaks a line at a soft hyphen and draws a hyphen there.
TEST_F(TKTextImageLayoutTest, SoftHyphenBreaksAndDraws)
{
    const QFont font = TKTextImageLayout::font(kTextImageTestFont, 40);
    // Measured with the hyphen, because a break at a soft hyphen needs room for the visible one
    // too.
    const double syllable = QFontMetricsF(font).horizontalAdvance(QStringLiteral("hyphen-"));
    const double word = QFontMetricsF(font).horizontalAdvance(QStringLiteral("hyphenation"));
    // Halfway between the two widths: "hyphen-" fits and the whole word does not, with the same
    // margin on either side, so the break can come after the first part.
    TKTextImageParameters parameters = textParameters(QStringLiteral("hyphen\u00ADation"), 40, (syllable + word) / 2);
    auto layout = TKTextImageLayout::make(parameters);
    layout->bitmapSize();
    const auto lines = layout->placedLines();
    ASSERT_EQ(lines.size(), 2u);
    // (The layout adds soft hyphens of its own.)
    EXPECT_EQ(QString(lines[0].text).remove(QChar(0x00AD)), QStringLiteral("hyphen"));
    EXPECT_EQ(QString(lines[1].text).remove(QChar(0x00AD)), QStringLiteral("ation"));

    // The first line's ink reaches as far as "hyphen-" drawn alone, beyond "hyphen".
    const auto firstLineRight = [](TKTextImageLayout& l) {
        // The right end of the ink in the first line's rows alone; inkBounds() would take in the
        // second line as well. It stays -1 when those rows hold no ink.
        const QImage image = drawLayout(l);
        int right = -1;
        const int lineBottom = int(QFontMetricsF(l.layoutFont()).height());
        // Held to the picture's height, because the font's height may be larger than the bitmap
        // and pixel() needs a valid row.
        for (int y = 0; y < std::min(lineBottom, image.height()); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 64)
                    right = std::max(right, x + 1);
        return right;
    };
    auto withHyphen = TKTextImageLayout::make(textParameters(QStringLiteral("hyphen-"), 40));
    auto without = TKTextImageLayout::make(textParameters(QStringLiteral("hyphen"), 40));
    withHyphen->bitmapSize();
    without->bitmapSize();
    const int hyphenated = firstLineRight(*layout);
    // Two pixels of tolerance for edges that fall differently on the pixel grid. The next check
    // needs more than 4 pixels beyond the bare word, so the two cannot both pass without a drawn
    // hyphen.
    EXPECT_NEAR(hyphenated, firstLineRight(*withHyphen), 2);
    EXPECT_GT(hyphenated, firstLineRight(*without) + 4);
}

// Words get soft hyphens from the locale's dictionary (en-US when it has none); a long word in a
// narrow fixed width breaks at a hyphenation point.
TEST_F(TKTextImageLayoutTest, Hyphenation)
{
    // Checked first: were both paths empty, the comparisons after it would hold without showing
    // anything.
    ASSERT_FALSE(TKHyphenation::dictionaryPath(QStringLiteral("en_US")).isEmpty());
    // A name that matches no dictionary, be it an unknown locale or text with path separators,
    // gives the en_US file and not an empty path.
    EXPECT_EQ(TKHyphenation::dictionaryPath(QStringLiteral("xx_YY")), TKHyphenation::dictionaryPath(QStringLiteral("en_US")));
    EXPECT_EQ(TKHyphenation::dictionaryPath(QStringLiteral("../../etc")), TKHyphenation::dictionaryPath(QStringLiteral("en_US")));

    // Hyphenation may insert soft hyphens and nothing else, so removing them must give back the
    // exact text, with capitals, comma and exclamation mark.
    const QString hyphenated = TKHyphenation::insertSoftHyphens(u"Hyphenation, of words!", QStringLiteral("en_US"));
    EXPECT_EQ(QString(hyphenated).remove(QChar(0x00AD)), QStringLiteral("Hyphenation, of words!"));
    // Both splits are accepted, with and without a break after the first two letters, because this
    // depends on the dictionary installed.
    EXPECT_TRUE(hyphenated.startsWith(QStringLiteral("Hy\u00ADphen\u00ADation")) ||
                hyphenated.startsWith(QStringLiteral("Hyphen\u00ADation")))
        << hyphenated.toStdString();
    // Punctuation, spaces and words too short to split come out unchanged.
    EXPECT_TRUE(hyphenated.endsWith(QStringLiteral(", of words!")));
    // Letters outside ASCII keep their place.
    const QString accented = TKHyphenation::insertSoftHyphens(u"\u00E9t\u00E9 pr\u00E9sidentielle", QStringLiteral("en_US"));
    EXPECT_EQ(QString(accented).remove(QChar(0x00AD)), QStringLiteral("\u00E9t\u00E9 pr\u00E9sidentielle"));

    // Set for the rest of the test, so that the layout's hyphenation does not depend on the locale
    // of the machine.
    TKLocaleSettings::Scope locale(QStringLiteral("en_US"));
    const QFont font = TKTextImageLayout::font(kTextImageTestFont, 30);
    // Room for most of the word but not for all of it. The word has no space, so the break has to
    // come from a hyphenation point; the 2 pixels keep rounding from deciding the matter.
    const double width = QFontMetricsF(font).horizontalAdvance(QStringLiteral("internationaliza")) + 2;
    auto layout = TKTextImageLayout::make(textParameters(QStringLiteral("internationalization"), 30, width));
    layout->bitmapSize();
    const auto lines = layout->placedLines();
    ASSERT_GE(lines.size(), 2u);
    // The soft hyphen stays at the end of the placed line's text. That tells a break at a
    // hyphenation point from one between two arbitrary letters.
    EXPECT_TRUE(lines[0].text.endsWith(QChar(0x00AD))) << lines[0].text.toStdString();
    // Put together again without the hyphens, the lines must give the word: no letter is lost or
    // doubled at a break.
    QString joined;
    for (const auto& line : lines)
        joined += line.text;
    EXPECT_EQ(joined.remove(QChar(0x00AD)), QStringLiteral("internationalization"));
}

// Fonts by family, PostScript or alias name; an unknown name gives the system's general font.
TEST_F(TKTextImageLayoutTest, FontLookup)
{
    struct Case {
        QString name;
        QString family;
        bool bold;
    };
    // Names match without regard to case, a PostScript name brings its style along (here bold),
    // and an alias leads to the family that stands in for it.
    const Case cases[] = {
        {QStringLiteral("Nimbus Sans"), QStringLiteral("Nimbus Sans"), false},
        {QStringLiteral("nimbus sans"), QStringLiteral("Nimbus Sans"), false},
        {QStringLiteral("NimbusSans-Bold"), QStringLiteral("Nimbus Sans"), true},
        {QStringLiteral("Helvetica"), QStringLiteral("Nimbus Sans"), false},
        {QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans"), false},
    };
    for (const Case& c : cases) {
        // QFontInfo describes the font that is really used; QFont itself would just repeat the
        // name that was asked for.
        const QFontInfo info(TKTextImageLayout::font(c.name, 20));
        // Qt adds the foundry to families several foundries make ("Nimbus Sans [urw]").
        EXPECT_TRUE(info.family() == c.family || info.family().startsWith(c.family + QStringLiteral(" [")))
            << c.name.toStdString() << " " << info.family().toStdString();
        EXPECT_EQ(info.bold(), c.bold) << c.name.toStdString();
    }
    // The catalog reports an unknown name as no face, while font() still gives a usable font, so a
    // missing font changes the look of a text but does not suppress it.
    EXPECT_FALSE(TKFontCatalog::face(QStringLiteral("No Such Font 4711")));
    const QFontInfo fallback(TKTextImageLayout::font(QStringLiteral("No Such Font 4711"), 20));
    EXPECT_EQ(fallback.family(), QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family());
    auto layout = TKTextImageLayout::make(textParameters(QStringLiteral("Hi")));
    ASSERT_TRUE(layout);
}

// Lengths that are not finite or beyond the largest make no layout; a very long string stays
// within the automatic limit.
TEST_F(TKTextImageLayoutTest, BadInput)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double fontSize, lineSpacing, kerning;
        std::optional<double> width, height;
        int64_t alignment;
    };
    // Each row spoils one value and leaves the others usable, so a refusal can be put down to that
    // value. The widths and sizes such as 1e300 are finite but beyond the largest length.
    const Case cases[] = {
        {"font size nan", nan, 0, 0, {}, {}, 4},
        {"font size huge", 1e9, 0, 0, {}, {}, 4},
        {"leading inf", 20, inf, 0, {}, {}, 4},
        {"kerning -inf", 20, 0, -inf, {}, {}, 4},
        {"width huge", 20, 0, 0, 1e300, {}, 4},
        {"height nan", 20, 0, 0, 100.0, nan, 4},
    };
    for (const Case& c : cases) {
        TKTextImageParameters parameters = textParameters(QStringLiteral("ab"), c.fontSize, c.width, c.height, c.alignment);
        parameters.lineSpacing = c.lineSpacing;
        parameters.kerning = c.kerning;
        EXPECT_FALSE(TKTextImageLayout::make(parameters)) << c.name;
    }
    // At some 6 pixels a character this line is about 600,000 pixels wide. It is accepted and
    // reduced to exactly 1000, unlike the longer lines in LongTexts.
    auto huge = TKTextImageLayout::make(textParameters(QString(100000, QLatin1Char('x')), 12));
    ASSERT_TRUE(huge);
    const QSize size = huge->bitmapSize();
    EXPECT_EQ(size.width(), 1000);
    EXPECT_LE(size.height(), 1000);
}

// What a text may reach is bounded by its longest line and its tallest paragraph, not by its
// length: tabs count to their stops at any font size, a kerning that moves characters back keeps
// a wrapped paragraph on one line; any number of short lines is placed, also below the range of
// Qt's fixed point (2^25 pixels), each paragraph from its own top.
TEST_F(TKTextImageLayoutTest, LongTexts)
{
    // The one visible character comes last, so the tabs before it cannot be dropped as trailing
    // space.
    const QString tabs = QString(600000, QLatin1Char('\t')) + u'X';
    QString shortLines;
    for (int line = 0; line < 40000; ++line)
        shortLines += QStringLiteral("x\n");
    // Without the last line feed there are exactly 40,000 lines; with it, an empty one could
    // follow.
    shortLines.chop(1);
    struct Case {
        const char* name;
        QString text;
        double fontSize, kerning;
        std::optional<double> width;
        bool laidOut;
    };
    // What counts is how far one line or paragraph reaches. With a kerning of -80 at size 1 each
    // character moves back, so the line never gets to 300 and never wraps: its 600,000 characters
    // stay together. The 40,000 short lines at 1000 pixels reach down some 40,000,000 pixels in
    // sum, but each paragraph is small, so they are laid out.
    const Case cases[] = {
        {"600,000 tabs at font size 1", tabs, 1, 0, {}, false},
        {"600,000 tabs at font size 0", tabs, 0, 0, {}, false},
        {"650,000 characters on one line at 96 pixels", QString(650000, QLatin1Char('x')), 96, 0, {}, false},
        {"a negative kerning in a fixed width", QString(600000, QLatin1Char('x')), 1, -80, 300.0, false},
        {"40,000 lines at 1000 pixels", shortLines, 1000, 0, {}, true},
        {"40,000 lines at 1000 pixels in a fixed width", shortLines, 1000, 0, 2000.0, true},
        {"wrapped in a fixed width", QStringLiteral("word ").repeated(20000), 24, 0, 300.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKTextImageParameters parameters = textParameters(c.text, c.fontSize, c.width);
        parameters.kerning = c.kerning;
        QString error;
        // Taken before make(), because the refusal has to come from an estimate; laying out such a
        // line first would take far longer than the limit checked below.
        const auto started = std::chrono::steady_clock::now();
        auto layout = TKTextImageLayout::make(parameters, &error);
        if (!c.laidOut) {
            EXPECT_FALSE(layout);
            // The reason comes back through the optional second argument. Checking its start makes
            // sure that the length was the cause and not another of the values.
            EXPECT_TRUE(error.startsWith(QStringLiteral("The text is too long"))) << error.toStdString();
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "measured before refusing";
            continue;
        }
        ASSERT_TRUE(layout) << error.toStdString();
        const QSize size = layout->bitmapSize();
        EXPECT_LE(size.height(), 1000);
        const std::vector<TKTextImageLayout::PlacedLine> lines = layout->placedLines();
        ASSERT_EQ(int64_t(lines.size()), layout->lineCount());
        ASSERT_GE(lines.size(), 2u);
        // Evenly spaced from the top, the last line as far down as the first line's step says.
        const double step = lines[1].y - lines[0].y;
        EXPECT_GT(step, 0);
        EXPECT_NEAR(lines.back().y, step * double(lines.size() - 1), 1.0);
        // Catches lines that jump back up somewhere in the middle, which the check of the last
        // line alone would miss.
        EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end(),
                                   [](const auto& a, const auto& b) { return a.y < b.y; }));
        // 33554432 is 2^25. The last line has to lie beyond it, or the case would not reach the
        // range it is meant for.
        if (c.fontSize == 1000) {
            EXPECT_GT(lines.back().y, 33554432.0) << "below the fixed point's range";
        }
    }
}

// The identifier, port keys, their order and the defaults are compared letter by letter, odd
// spellings included, so that a renamed key or a moved port shows here.
TEST_F(TKPatchImageWithStringTest, IdentityAndPorts)
{
    EXPECT_EQ(TextImagePatch::patchTypeIdentifier(), "teskComposer.patch.imagewithstring");
    EXPECT_EQ(TextImagePatch::localizedName(), "Image With String");
    auto patch = makePatch<TextImagePatch>();
    EXPECT_EQ(patch->fontDimenionsMode(), TextImageMode::dynamic);
    EXPECT_EQ(*patch->sortedPropertyInputPortKeys(),
              (QStringList{"String", "Font Name", "Font Size", "Font Leading Offset", "Font Kerning Shift", "Image Width",
                           "Image Height", "Horizontal Allignment", "Vertical Allignment"}));
    EXPECT_EQ(*patch->sortedPropertyOutputPortKeys(),
              (QStringList{"Image", "Display Width", "Display Height", "Line Count", "Character Count"}));
    EXPECT_EQ(patch->fontName(), "Helvetica");
    EXPECT_EQ(patch->stringInputPort()->getStringValue(), "Hello World.");
    EXPECT_DOUBLE_EQ(patch->fontSizeInputPort()->getDoubleValue(), 0.1);
    // The setter writes to the input port, so the port and fontName() cannot disagree.
    patch->setFontName(QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(patch->fontNameInputPort()->getStringValue(), "DejaVu Sans");
    auto horizontal = std::dynamic_pointer_cast<TKPortIndex>(patch->getPortForInputKey(TextImagePatch::HorizontalAllignmentInputPortKey));
    ASSERT_TRUE(horizontal);
    EXPECT_EQ(horizontal->getIntValue(), 5);
    // An index beyond the last choice is held to the largest one: 9 becomes 6.
    horizontal->setIndexValue(9);
    EXPECT_EQ(horizontal->getIntValue(), 6);

    // Cleared first, so that the flag seen after the change of mode was raised by the setter.
    patch->setNeedsExecution(false);
    patch->setFontDimenionsMode(TextImageMode::fixed);
    EXPECT_TRUE(patch->needsExecutionFlag());
    // The mode is stored as a word, the same one that the Settings test reads back.
    EXPECT_EQ(patch->stateDictionary()->value(TextImagePatch::FontDimenionsModeSettingsKey).toString(), "fixed");
    patch->setFontDimenionsMode(TextImageMode::dynamic);
    EXPECT_EQ(patch->stateDictionary()->value(TextImagePatch::FontDimenionsModeSettingsKey).toString(), "dynamic");
}

// The settings as stored, whatever their kind.
TEST_F(TKPatchImageWithStringTest, Settings)
{
    struct Case {
        const char* name;
        TKDictionaryPtr settings;
        TextImageMode mode;
        bool reported;
    };
    // A numeric manualLayout decides before the mode's own key: 0 with "fixed" gives dynamic. As
    // text it is passed over and the other key counts. An unknown word such as "Fixed" quietly
    // gives dynamic, because case matters, while a mode that is missing or not text is reported.
    const Case cases[] = {
        {"manualLayout 1", settings({{"manualLayout", 1}}), TextImageMode::fixed, false},
        {"manualLayout 0 and fixed", settings({{"manualLayout", 0}, {"fontDimenionsMode", "fixed"}}), TextImageMode::dynamic, false},
        {"manualLayout as text", settings({{"manualLayout", "1"}, {"fontDimenionsMode", "fixed"}}), TextImageMode::fixed, false},
        {"fixed", settings({{"fontDimenionsMode", "fixed"}}), TextImageMode::fixed, false},
        {"Fixed", settings({{"fontDimenionsMode", "Fixed"}}), TextImageMode::dynamic, false},
        {"mode as number", settings({{"fontDimenionsMode", 1}}), TextImageMode::dynamic, true},
        {"empty", settings({}), TextImageMode::dynamic, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto patch = makePatch<TextImagePatch>();
        // Cleared so that a set flag further down can be put down to setUp().
        patch->setNeedsExecution(false);
        RecordingImporter importer;
        patch->setUp(c.settings, importer);
        EXPECT_EQ(patch->fontDimenionsMode(), c.mode);
        // A reported case must give exactly one report, with this type and wording, and still
        // leave the patch in dynamic mode.
        if (c.reported) {
            ASSERT_EQ(importer.reports.size(), 1u);
            EXPECT_EQ(importer.reports[0],
                      (ImportReport{TKImportErrorType::missingIvar,
                                    QStringLiteral("Can't find Ivar 'fontDimenionsMode' for Image With String.")}));
        } else {
            EXPECT_TRUE(importer.reports.empty());
            EXPECT_TRUE(patch->needsExecutionFlag());
        }
    }
}

// Keys differ wherever the image may: field boundaries, the mode, the vertical alignment and, in
// dynamic mode only, the destination width.
TEST_F(TKPatchImageWithStringTest, CacheKeys)
{
    TextImagePatch::Inputs base;
    base.text = QStringLiteral("ab");
    base.fontName = QStringLiteral("c");
    base.fontSize = 1.0;
    base.leading = 10.0;
    // "ab" + "c" and "a" + "bc" both read "abc" when simply joined, so a key that does not mark
    // where a field ends would mix up two different images.
    TextImagePatch::Inputs shiftedText = base;
    shiftedText.text = QStringLiteral("a");
    shiftedText.fontName = QStringLiteral("bc");
    // The same for numbers: 1.0 and 10.0 joined read "1.010.0", and so do 1.01 and 0.0.
    TextImagePatch::Inputs shiftedNumbers = base;
    shiftedNumbers.fontSize = 1.01;
    shiftedNumbers.leading = 0.0;
    TextImagePatch::Inputs fixed = base;
    fixed.mode = TextImageMode::fixed;
    TextImagePatch::Inputs vertical = base;
    vertical.verticalAlignment = 3;

    const QString key = TextImagePatch::cacheKey(base, 1920);
    EXPECT_NE(key, TextImagePatch::cacheKey(shiftedText, 1920));
    EXPECT_NE(key, TextImagePatch::cacheKey(shiftedNumbers, 1920));
    EXPECT_NE(key, TextImagePatch::cacheKey(fixed, 1920));
    EXPECT_NE(key, TextImagePatch::cacheKey(vertical, 1920));
    EXPECT_NE(key, TextImagePatch::cacheKey(base, 1280));
    // An unknown destination width must not share a key with a known one, since dynamic sizes
    // depend on it.
    EXPECT_NE(key, TextImagePatch::cacheKey(base, std::nullopt));
    EXPECT_EQ(key, TextImagePatch::cacheKey(base, 1920.0));
    // Fixed mode works in pixels, so its bitmap is the same at each destination width and can be
    // shared between them.
    EXPECT_EQ(TextImagePatch::cacheKey(fixed, 1920), TextImagePatch::cacheKey(fixed, 1280));
}

// Dynamic mode at 1920 wide: the default 0.1 is a 96-pixel glyph and Display Width is the width x
// 2 / 1920; fixed mode takes pixels.
TEST_F(TKPatchImageWithStringTest, DynamicAndFixedUnits)
{
    // A single capital H has a flat top and bottom, so its ink height can be compared with the
    // font's cap height.
    auto patch = textPatch(QStringLiteral("H"));
    // Kept in a variable because the images captured in it are looked at after the execution.
    const TKFrameArguments arguments = frame();
    EXPECT_TRUE(patch->execute(0, 0, arguments));
    const TKMetalImagePtr image = patch->imageOutputPort()->getImageValue();
    ASSERT_TRUE(image);
    ASSERT_TRUE(image->metalTexture());
    EXPECT_NEAR(number(patch, TextImagePatch::DisplayWidthOutputPortKey), double(image->width()) * 2 / 1920, 1e-12);
    // The height is divided by the destination's width too, not by its 1080, so both sides use one
    // unit and the image keeps its proportions.
    EXPECT_NEAR(number(patch, TextImagePatch::DisplayHeightOutputPortKey), double(image->height()) * 2 / 1920, 1e-12);
    EXPECT_EQ(index(patch, TextImagePatch::LineCountOutputPortKey), 1);
    EXPECT_EQ(index(patch, TextImagePatch::CharacterCountOutputPortKey), 1);
    // The frame keeps the image.
    const TKValue* captured = arguments->find(TKMetalImagesCaptureArrayKey);
    ASSERT_TRUE(captured && captured->isArray());
    ASSERT_EQ(captured->array()->size(), 1u);

    TextImagePatch::Inputs inputs;
    inputs.fontSize = 0.1;
    // The second argument is the size of one pixel in units. At 1920 wide it is 2 / 1920, so 0.1
    // becomes 0.1 x 1920 / 2 = 96 pixels.
    EXPECT_NEAR(TextImagePatch::layoutParameters(inputs, 2.0 / 1920).fontSize, 96, 1e-9);
    // The drawn capital is as tall as the font's cap height at 96 pixels, in white.
    const QImage pixels = readBack(image);
    const InkBounds ink = inkBounds(pixels);
    const double capHeight = QFontMetricsF(TKTextImageLayout::font(kTextImageTestFont, 96)).capHeight();
    EXPECT_NEAR(ink.bottom - ink.top, capHeight, 3);
    // The middle of the ink lies on the crossbar of the H, away from smoothed edges, so the pixel
    // must be pure white.
    EXPECT_EQ(pixelAt(pixels, (ink.left + ink.right) / 2, (ink.top + ink.bottom) / 2), kWhite);

    auto fixed = textPatch(QStringLiteral("H"));
    fixed->setFontDimenionsMode(TextImageMode::fixed);
    // In fixed mode 24 and 300 are pixels. The display width still comes out in units: 300 x 2 /
    // 1920 = 0.3125.
    setNumber(fixed, TextImagePatch::FontSizeInputPortKey, 24);
    setNumber(fixed, TextImagePatch::ImageWidthInputPortKey, 300);
    fixed->execute(0, 0, frame());
    const TKMetalImagePtr fixedImage = fixed->imageOutputPort()->getImageValue();
    ASSERT_TRUE(fixedImage);
    EXPECT_EQ(fixedImage->width(), 300);
    EXPECT_NEAR(number(fixed, TextImagePatch::DisplayWidthOutputPortKey), 300.0 * 2 / 1920, 1e-12);
}

// Without a destination size (or with width 0), or with inputs that make no image: no image,
// zeros and nothing cached.
TEST_F(TKPatchImageWithStringTest, NoImage)
{
    struct Case {
        const char* name;
        std::optional<QSizeF> destination;
        double fontSize;
        double imageWidth;
        QString text = {};            // a short text of the name when empty
        TextImageMode mode = TextImageMode::dynamic;
        const char* reported = "";    // the start of the line printed once, "" for none
    };
    // A missing or empty destination is no error and prints nothing; inputs that cannot be drawn
    // print a line. The width of 30 units is 30 x 960 = 28,800 pixels, which passes the layout but
    // is too large for a texture of the device.
    const Case cases[] = {
        {"no destination", std::nullopt, 0.1, 0},
        {"width 0", QSizeF(0, 1080), 0.1, 0},
        {"huge font", QSizeF(1920, 1080), 1e12, 0, {}, TextImageMode::dynamic, "Image With String: A font size"},
        {"infinite font", QSizeF(1920, 1080), std::numeric_limits<double>::infinity(), 0, {}, TextImageMode::dynamic,
         "Image With String: A font size"},
        {"beyond the device", QSizeF(1920, 1080), 0.1, 30.0, {}, TextImageMode::dynamic,
         "Image With String: a text image of"},
        // Too long for Qt to place (its lines count in 26.6 fixed point): refused before measuring.
        {"650,000 characters at 96 pixels", QSizeF(1920, 1080), 0.1, 0, QString(650000, QLatin1Char('x')),
         TextImageMode::dynamic, "Image With String: The text is too long"},
        {"2,000 characters at the largest font", QSizeF(1920, 1080), TKTextImageLayout::largestLength, 0,
         QString(2000, QLatin1Char('x')), TextImageMode::fixed, "Image With String: The text is too long"},
        // Tabs advance to their stops whatever the font size, and a size of 0 counts as a pixel.
        {"600,000 tabs at font size 1", QSizeF(1920, 1080), 1, 0, QString(600000, QLatin1Char('\t')) + u'X',
         TextImageMode::fixed, "Image With String: The text is too long"},
        {"600,000 tabs at font size 0", QSizeF(1920, 1080), 0, 0, QString(600000, QLatin1Char('\t')) + u'X',
         TextImageMode::fixed, "Image With String: The text is too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows without a text of their own get one made from their name, so that none of them
        // finds an image cached for another.
        auto patch = textPatch(c.text.isEmpty() ? QStringLiteral("Nothing %1").arg(c.name) : c.text);
        patch->setFontDimenionsMode(c.mode);
        setNumber(patch, TextImagePatch::FontSizeInputPortKey, c.fontSize);
        setNumber(patch, TextImagePatch::ImageWidthInputPortKey, c.imageWidth);
        // A red image is put in the output first. An output that was empty from the start would
        // pass the check below without showing that execute() clears it.
        patch->imageOutputPort()->setValue(TKValue(TKMetalImage::fromImage(solidImage(2, 2, Qt::red))));
        testing::internal::CaptureStdout();
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(patch->execute(0, 0, frame(c.destination)));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "measured before refusing";
        // A second frame with the same inputs: the line must not be printed again, which the count
        // of line ends checks.
        patch->execute(0, 0, frame(c.destination));
        const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
        if (*c.reported) {
            EXPECT_TRUE(printed.startsWith(QString::fromLatin1(c.reported))) << printed.toStdString();
            EXPECT_EQ(printed.count(QLatin1Char('\n')), 1) << "once per cause";
        } else {
            EXPECT_TRUE(printed.isEmpty()) << printed.toStdString();
        }
        EXPECT_FALSE(patch->imageOutputPort()->getImageValue());
        EXPECT_EQ(number(patch, TextImagePatch::DisplayWidthOutputPortKey), 0);
        EXPECT_EQ(number(patch, TextImagePatch::DisplayHeightOutputPortKey), 0);
        EXPECT_EQ(index(patch, TextImagePatch::LineCountOutputPortKey), 0);
        // A failure must not be cached either, or later patches with the same key would be handed
        // something that is not an image.
        EXPECT_FALSE(TKImageCache::shared().image(patch->imageHash()));
    }
}

// 100,000 characters on short lines (more than a text may reach on one line) are drawn: in a
// fixed size the first lines show from the top, in an automatic one the height is reduced to the
// limit.
TEST_F(TKPatchImageWithStringTest, ManyShortLinesAreDrawn)
{
    // Padded to four digits, each line has ten characters with its line feed, so the loop stops at
    // exactly 100,000 characters after 10,000 lines.
    QString text;
    for (int line = 0; text.size() < 100000; ++line)
        text += QStringLiteral("Line %1\n").arg(line % 10000, 4, 10, QLatin1Char('0'));
    // Replaces the last line feed instead of removing it: the text keeps its 100,000 characters
    // and no empty line follows.
    text.back() = u'.'; // 10,000 lines, the last without a line end
    ASSERT_EQ(text.size(), 100000);
    struct Case {
        const char* name;
        TextImageMode mode;
        double fontSize, width, height;
        QSize size;
        bool inkAtTheTop;
    };
    // An invalid QSize marks the automatic case. There, ten lines share one pixel row, so a check
    // for ink in single lines would say nothing and is left out.
    const Case cases[] = {
        {"96 pixels in an automatic size", TextImageMode::dynamic, 0.1, 0, 0, QSize(), false},
        {"24 pixels in 600 x 400", TextImageMode::fixed, 24, 600, 400, QSize(600, 400), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto patch = textPatch(text);
        patch->setFontDimenionsMode(c.mode);
        setNumber(patch, TextImagePatch::FontSizeInputPortKey, c.fontSize);
        setNumber(patch, TextImagePatch::ImageWidthInputPortKey, c.width);
        setNumber(patch, TextImagePatch::ImageHeightInputPortKey, c.height);
        testing::internal::CaptureStdout();
        patch->execute(0, 0, frame());
        const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
        // Nothing printed means that the text was not refused, although a single line of this many
        // characters would be.
        EXPECT_TRUE(printed.isEmpty()) << printed.toStdString();
        const TKMetalImagePtr image = patch->imageOutputPort()->getImageValue();
        ASSERT_TRUE(image);
        // The count covers the whole text, also the lines that the 400 pixel high image cuts off.
        EXPECT_EQ(index(patch, TextImagePatch::LineCountOutputPortKey), 10000);
        if (c.size.isValid()) {
            EXPECT_EQ(QSize(int(image->width()), int(image->height())), c.size);
        } else {
            EXPECT_EQ(image->height(), 1000) << "reduced to the automatic limit";
            EXPECT_GE(image->width(), 1) << "the width reduced in proportion";
        }
        const QImage picture = readBack(image);
        ASSERT_FALSE(picture.isNull());
        if (c.inkAtTheTop) {
            const InkBounds ink = inkBounds(picture);
            EXPECT_GE(ink.top, 0);
            // The first line starts within the top 30 rows, and the ink goes on to within 30 rows
            // of the bottom: about one line of 24 pixels at either end.
            EXPECT_LT(ink.top, 30) << "the first line at the top";
            EXPECT_GT(ink.bottom, 370) << "lines down to the bottom";
        }
    }
}

// An automatic size that must shrink draws all of the text at the reduced scale; a negative Image
// Height keeps both sides automatic.
TEST_F(TKPatchImageWithStringTest, ReducedAndAutomaticSizes)
{
    // 10,000 characters: 50 long lines over 50 lines of one capital, left-aligned, so that the
    // lower right of the whole text is empty while any part of it drawn at full size would fill
    // the image.
    QString tenThousand;
    for (int line = 0; line < 100; ++line)
        tenThousand += (line < 50 ? QString(199, QLatin1Char('M')) : QStringLiteral("M")) + QLatin1Char('\n');
    tenThousand.chop(1);
    const QString sentence = QStringLiteral("A line that is longer than three hundred pixels");
    // Each case brings its own check of the picture, since the cases have little in common beyond
    // the number of lines.
    struct Case {
        const char* name;
        QString text;
        double width, height;
        int64_t lines;
        std::function<void(const QImage& picture)> check;
    };
    // A height of -5 switches off the width as well, so the sentence stays on one line wider than
    // 300. A height of 0 leaves just the height automatic: the width of 300 holds and the sentence
    // wraps into two lines.
    const Case cases[] = {
        {"automatic size with 10,000 characters", tenThousand, 0, 0, 100,
         [](const QImage& picture) {
             EXPECT_LE(std::max(picture.width(), picture.height()), 1000);
             // Close to the limit and not merely below it, so a text that was reduced more than
             // needed fails too.
             EXPECT_GT(std::max(picture.width(), picture.height()), 900);
             const InkBounds ink = inkBounds(picture);
             EXPECT_GE(ink.bottom, picture.height() * 9 / 10) << "the last lines show";
             EXPECT_GE(ink.right, picture.width() * 9 / 10) << "the long lines show whole";
             const InkBounds lowerRight = inkBounds(picture.copy(picture.width() / 2, picture.height() * 6 / 10,
                                                                 picture.width() / 2, picture.height() * 4 / 10));
             EXPECT_EQ(lowerRight.right, -1) << "drawn reduced, not cut";
         }},
        {"width 300 with height -5", sentence, 300, -5, 1,
         [](const QImage& picture) { EXPECT_GT(picture.width(), 300); }},
        {"width 300 with height 0", sentence, 300, 0, 2, [](const QImage& picture) { EXPECT_EQ(picture.width(), 300); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto patch = textPatch(c.text);
        patch->setFontDimenionsMode(TextImageMode::fixed);
        setNumber(patch, TextImagePatch::FontSizeInputPortKey, 24);
        setNumber(patch, TextImagePatch::ImageWidthInputPortKey, c.width);
        setNumber(patch, TextImagePatch::ImageHeightInputPortKey, c.height);
        // The port's default is centred, which would move the single capitals to the middle and
        // put ink near the area that has to stay empty.
        std::dynamic_pointer_cast<TKPortIndex>(patch->getPortForInputKey(TextImagePatch::HorizontalAllignmentInputPortKey))
            ->setIndexValue(4); // "Left"
        patch->execute(0, 0, frame());
        const TKMetalImagePtr image = patch->imageOutputPort()->getImageValue();
        ASSERT_TRUE(image);
        EXPECT_EQ(index(patch, TextImagePatch::LineCountOutputPortKey), c.lines);
        const QImage picture = readBack(image);
        ASSERT_FALSE(picture.isNull());
        c.check(picture);
    }
}

// A texture that cannot be made (here: the device was lost) leaves no image of earlier inputs.
TEST_F(TKPatchImageWithStringTest, ATextureThatCannotBeMadeLeavesNoImage)
{
    // The first execution must succeed, so that there is an earlier image that could be left in
    // the output by mistake.
    auto patch = textPatch(QStringLiteral("Before the loss"));
    patch->execute(0, 0, frame());
    ASSERT_TRUE(patch->imageOutputPort()->getImageValue());
    // Another text means another cache key; with the old one the cached image could be used and no
    // texture would have to be made.
    patch->stringInputPort()->setValue(TKValue(QStringLiteral("After the loss")));
    device->markLost("lost on purpose");
    testing::internal::CaptureStdout();
    patch->execute(0, 0, frame());
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    device = gpu::Device::systemDefault();
    EXPECT_FALSE(patch->imageOutputPort()->getImageValue());
    EXPECT_EQ(number(patch, TextImagePatch::DisplayWidthOutputPortKey), 0);
    EXPECT_TRUE(printed.startsWith(QStringLiteral("Image With String: no texture"))) << printed.toStdString();
}

// A large text image that is gone gives its memory back after a while with nothing rendering (no
// frame skims anything): its cache entry, its size's pool and the released texture go by
// themselves.
TEST_F(TKPatchImageWithStringTest, AGoneTextImageGivesItsMemoryBack)
{
    // Watches the image without keeping it alive; a TKMetalImagePtr here would itself be the
    // reason that it stays.
    std::weak_ptr<TKMetalImage> shown;
    {
        auto patch = textPatch(QStringLiteral("A large text image"));
        patch->setFontDimenionsMode(TextImageMode::fixed);
        setNumber(patch, TextImagePatch::FontSizeInputPortKey, 24);
        setNumber(patch, TextImagePatch::ImageWidthInputPortKey, 2048);
        setNumber(patch, TextImagePatch::ImageHeightInputPortKey, 2048);
        // The frame's arguments are a temporary, so the capture that keeps the image for the frame
        // ends with this statement. After the block the patch's own reference is gone too.
        patch->execute(0, 0, frame());
        shown = patch->imageOutputPort()->getImageValue();
        ASSERT_TRUE(shown.lock());
        // The pool must exist now, or its absence at the end would show nothing.
        ASSERT_TRUE(TKTextureDrawing::shared().poolKeys().contains(QStringLiteral("2048-2048")));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The three places where the memory could stay: the image itself, the pool for its size, and
    // the device's pool of released textures.
    const auto given = [&] {
        return shown.expired() && !TKTextureDrawing::shared().poolKeys().contains(QStringLiteral("2048-2048")) &&
               device->texturePool().pooledSize() == 0;
    };
    // Only waits and looks. No frame is rendered and nothing is asked to clean up, so what is
    // freed in this time is freed without help.
    while (!given() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The three conditions are checked again one at a time, so that a timeout tells which of them
    // still holds the memory.
    EXPECT_TRUE(shown.expired()) << "the image cache keeps it";
    EXPECT_FALSE(TKTextureDrawing::shared().poolKeys().contains(QStringLiteral("2048-2048"))) << "its pool stays";
    EXPECT_EQ(device->texturePool().pooledSize(), 0u) << "its texture waits in the device's pool";
}

// Equal inputs in two patches give one image object; the second takes its sizes and line count
// from the cached image; a mode change makes another image.
TEST_F(TKPatchImageWithStringTest, SharedImages)
{
    const QString text = QStringLiteral("Shared text\nover two lines");
    auto first = textPatch(text);
    // A separate patch with equal inputs; the two have nothing in common but the shared cache.
    auto second = textPatch(text);
    first->execute(0, 0, frame());
    second->execute(0, 0, frame());
    const TKMetalImagePtr image = first->imageOutputPort()->getImageValue();
    ASSERT_TRUE(image);
    // Compares pointers: it must be the very same object, not another image with equal pixels.
    EXPECT_EQ(second->imageOutputPort()->getImageValue(), image);
    EXPECT_EQ(first->imageHash(), second->imageHash());
    EXPECT_EQ(second->imageCache(), &TKImageCache::shared());
    EXPECT_EQ(number(second, TextImagePatch::DisplayWidthOutputPortKey), number(first, TextImagePatch::DisplayWidthOutputPortKey));
    EXPECT_EQ(index(second, TextImagePatch::LineCountOutputPortKey), 2);
    EXPECT_EQ(index(second, TextImagePatch::CharacterCountOutputPortKey), TKText::characterCount(text));

    // The same inputs at another destination width, or in the other mode, are another image.
    second->execute(0, 0, frame(QSizeF(1280, 720)));
    EXPECT_NE(second->imageOutputPort()->getImageValue(), image);
    // The unit follows the frame's own destination: at 1280 wide, one pixel is 2 / 1280.
    EXPECT_NEAR(number(second, TextImagePatch::DisplayWidthOutputPortKey),
                double(second->imageOutputPort()->getImageValue()->width()) * 2 / 1280, 1e-12);
    first->setFontDimenionsMode(TextImageMode::fixed);
    first->execute(0, 0, frame());
    EXPECT_NE(first->imageOutputPort()->getImageValue(), image);
    // Back in dynamic mode the inputs give the first key again, and the cache must return the
    // first image instead of drawing it anew.
    first->setFontDimenionsMode(TextImageMode::dynamic);
    first->execute(0, 0, frame());
    EXPECT_EQ(first->imageOutputPort()->getImageValue(), image);
}
