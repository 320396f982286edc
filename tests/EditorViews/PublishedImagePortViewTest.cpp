// The image well of a published image port: the chooser, the clear button, drops and the files
// it refuses.

#include "TKEditorViewsTestSupport.h"

#include "Editor/Views/PortFileChooser.h"
#include "Editor/Views/PortValueView.h"
#include "Editor/Views/PublishedImagePortView.h"

#include "TKPortImage.h"
#include "TKPortString.h"

#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tkeditorviewstest;
using namespace tkportvaluetest;

namespace {

// Answers every request with the path it holds.
class FixedFileChooser : public PortFileChooser {
public:
    QString path;
    int requests = 0;
    void chooseFile(QWidget*, Chosen chosen) override
    {
        ++requests;
        chosen(path);
    }
};

class PublishedImagePortViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        ASSERT_TRUE(dir.isValid());
        image = graph.input<TKPortImage>();
        proxy = graph.publish(image);
        chooser = std::make_shared<FixedFileChooser>();
        well = std::make_unique<PublishedImagePortView>(proxy, [this] { ++changeNotes; });
        well->setFileChooser(chooser);
        well->show();
    }
    void TearDown() override { settle(); }

    QString file(const QString& name, const QColor& color, QSize size = {6, 3})
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeFile(path, pngOf(size, color)));
        return path;
    }

    QTemporaryDir dir;
    PortValueTestGraph graph;
    std::shared_ptr<TKPortImage> image;
    std::shared_ptr<TKPortProxy> proxy;
    std::shared_ptr<FixedFileChooser> chooser;
    std::unique_ptr<PublishedImagePortView> well;
    int changeNotes = 0;
};

} // namespace

TEST_F(PublishedImagePortViewTest, ChosenFileReachesThePortAndClearEmptiesIt)
{
    EXPECT_TRUE(well->thumbnail().isNull());
    EXPECT_FALSE(well->clearButton()->isVisible());
    EXPECT_EQ(well->well()->size(), QSize(50, 50));

    chooser->path = file("red.png", Qt::red);
    QTest::mouseClick(well.get(), Qt::LeftButton, {}, well->well()->geometry().center());
    EXPECT_EQ(chooser->requests, 1);
    ASSERT_TRUE(image->originalImage());
    EXPECT_EQ(well->thumbnail().size(), QSize(6, 3));
    EXPECT_EQ(well->thumbnail().pixelColor(0, 0), QColor(Qt::red));
    EXPECT_TRUE(well->clearButton()->isVisible());
    EXPECT_EQ(changeNotes, 1);

    // The clear button only clears.
    QTest::mouseClick(well->clearButton(), Qt::LeftButton);
    EXPECT_EQ(chooser->requests, 1);
    EXPECT_FALSE(image->originalImage());
    EXPECT_TRUE(well->thumbnail().isNull());
    EXPECT_FALSE(well->clearButton()->isVisible());
}

TEST_F(PublishedImagePortViewTest, DropsTakeTheFirstFile)
{
    QMimeData two;
    two.setUrls({QUrl::fromLocalFile(file("first.png", Qt::green)), QUrl::fromLocalFile(file("second.png", Qt::blue))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &two, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(well.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(well->handleDrop(&two));
    ASSERT_FALSE(well->thumbnail().isNull());
    EXPECT_EQ(well->thumbnail().pixelColor(0, 0), QColor(Qt::green));

    // Without a file URL the drop is refused and nothing changes.
    for (const auto& fill : std::vector<std::function<void(QMimeData&)>>{
             [](QMimeData& d) { d.setText("/tmp/red.png"); },
             [](QMimeData& d) { d.setUrls({QUrl("https://example.com/image.png")}); },
         }) {
        QMimeData data;
        fill(data);
        EXPECT_FALSE(PublishedImagePortView::hasLocalFile(&data));
        QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        refused.setAccepted(false);
        QCoreApplication::sendEvent(well.get(), &refused);
        EXPECT_FALSE(refused.isAccepted());
        EXPECT_FALSE(well->handleDrop(&data));
    }
    EXPECT_EQ(well->thumbnail().pixelColor(0, 0), QColor(Qt::green));
}

TEST_F(PublishedImagePortViewTest, FilesThatAreNotRegularAreNotRead)
{
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    chooser->path = fifo;
    well->chooseFile(); // returns: the FIFO is never opened for a blocking read
    EXPECT_FALSE(well->takeFile(fifo));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(fifo)});
    EXPECT_TRUE(well->handleDrop(&data)); // taken, and nothing changes
    EXPECT_FALSE(image->originalImage());
    EXPECT_EQ(changeNotes, 0);

    // A file that is no image still goes to the port, which decides.
    const QString text = dir.filePath("notes.txt");
    ASSERT_TRUE(writeFile(text, "not an image"));
    EXPECT_TRUE(well->takeFile(text));
    EXPECT_TRUE(well->thumbnail().isNull());
}

TEST_F(PublishedImagePortViewTest, RowShowsTheWellForPublishedImagesOnly)
{
    PortValueView published(proxy, false, TKPortDirection::input, 100.0);
    EXPECT_EQ(published.editorKind(), PortValueEditorKind::image);
    EXPECT_NE(published.imageWell(), nullptr);
    PortValueView inNode(image, true, TKPortDirection::input, 100.0);
    EXPECT_EQ(inNode.imageWell(), nullptr);

    // A published port that is no image shows the empty well.
    auto string = graph.input<TKPortString>(QStringLiteral("Text"));
    PublishedImagePortView other(graph.publish(string));
    EXPECT_TRUE(other.thumbnail().isNull());
}
