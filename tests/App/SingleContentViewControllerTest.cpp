/*
 * Checks where SingleContentViewController places its content and when it paints a background. The
 * content is pinned to the top and both sides; a flag decides whether it also fills the height or
 * keeps its preferred one. A colour given to the constructor fills the area that the content
 * leaves free.
 */
#include "App/SingleContentViewController.h"

#include "TKAppTestSupport.h"

#include <QColor>
#include <QImage>
#include <QLayout>

#include <gtest/gtest.h>

namespace {

// A content view that would be 60 high on its own and may grow.
class SixtyHighContent : public QWidget {
public:
    QSize sizeHint() const override { return QSize(80, 60); }
};

TEST(SingleContentViewController, PinsItsContentToTheTopAndSides)
{
    tkapptest::ensureApplication();
    struct Case {
        const char* name;
        bool useContainerHeight;
        QRect expected;
    };
    // In a container of 300 by 200 the content is 200 high when it takes the container's height,
    // and 60, from its size hint, when it does not.
    const Case cases[] = {
        {"container height", true, QRect(0, 0, 300, 200)},
        {"own height, at the top", false, QRect(0, 0, 300, 60)},
    };
    for (const Case& c : cases) {
        SingleContentViewController container;
        auto* content = new SixtyHighContent();
        container.addContent(content, c.useContainerHeight);
        // The container becomes the parent and so deletes the content, which is why the test never
        // does.
        EXPECT_EQ(content->parentWidget(), &container) << c.name;
        container.resize(300, 200);
        container.show();
        tkapptest::endTurns();
        EXPECT_EQ(content->geometry(), c.expected) << c.name;
        // It follows the container's width.
        container.resize(360, 240);
        tkapptest::endTurns();
        EXPECT_EQ(content->geometry().width(), 360) << c.name;
        EXPECT_EQ(content->geometry().top(), 0) << c.name;
    }
}

TEST(SingleContentViewController, PaintsItsBackgroundColourOnlyWhenGiven)
{
    tkapptest::ensureApplication();
    const QColor colour(10, 200, 30);
    SingleContentViewController coloured(colour);
    EXPECT_EQ(coloured.backgroundColor(), std::optional<QColor>(colour));
    coloured.addContent(new SixtyHighContent(), false);
    coloured.resize(100, 120);
    // Below the content the container's own background shows.
    const QImage image = coloured.grab().toImage();
    // y = 110 lies below the content, which keeps its 60 pixels in a container 120 high.
    EXPECT_EQ(image.pixelColor(50, 110), colour);

    const SingleContentViewController plain;
    EXPECT_FALSE(plain.backgroundColor().has_value());
    EXPECT_FALSE(plain.autoFillBackground());
}

} // namespace
