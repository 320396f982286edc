// A file dragged onto the canvas in a real window (Xvfb; skipped elsewhere) from a file source
// beside it, with the pointer of the X server's test extension: the drag and the drop go through
// the window system as a file manager's would. A file the image loader refuses is named in the
// editor's status line with the words of the loader's panel.

#include "TKCanvasTestSupport.h"
#include "TKFakeInput.h"

#include "Canvas/GraphView.h"
#include "Inspectors/TKPatchImageLoaderInspectorView.h"
#include "Patches/Image/TKPatchImageLoader.h"

#include <QDrag>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Starts a drag of its file's URL when the pointer moves with the button down, as a file
// manager's icon does.
class DropTestFileSource : public QLabel {
public:
    explicit DropTestFileSource(const QString& path) : QLabel(QStringLiteral("file")), m_path(path)
    {
        setFixedSize(160, 120);
        setAlignment(Qt::AlignCenter);
    }
    bool dragging = false;

protected:
    void mousePressEvent(QMouseEvent* event) override { m_pressed = event->button() == Qt::LeftButton; }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!m_pressed || !(event->buttons() & Qt::LeftButton))
            return;
        m_pressed = false;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(m_path)});
        drag->setMimeData(data);
        dragging = true;
        drag->exec(Qt::CopyAction);
        dragging = false;
    }

private:
    QString m_path;
    bool m_pressed = false;
};

class CanvasDropOnScreenTest : public tkcanvastest::CanvasFixture {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs a display (runs under Xvfb)";
        CanvasFixture::SetUp();
        if (!input.isValid())
            GTEST_SKIP() << "no X test extension";
        ASSERT_TRUE(files.isValid());
    }

    void TearDown() override
    {
        source.reset();
        CanvasFixture::TearDown();
    }

    static QPoint centreOnScreen(const QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

    tktest::FakeInput input;
    QTemporaryDir files;
    std::unique_ptr<DropTestFileSource> source;
};

TEST_F(CanvasDropOnScreenTest, ARefusedImageFileDroppedOnTheCanvasIsNamed)
{
    // A file named as an image that holds none.
    const QString path = files.filePath(QStringLiteral("holiday.png"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("no image here");
    }
    makeView();
    view->move(0, 0);
    source = std::make_unique<DropTestFileSource>(path);
    source->move(860, 40);
    source->show();
    ASSERT_TRUE(tkeditortest::processUntil([&] {
        return view->windowHandle() && view->windowHandle()->isExposed() && source->windowHandle() &&
               source->windowHandle()->isExposed();
    }));
    tktest::FakeInput::settle();
    const auto before = root()->subnodes();

    const QPoint from = centreOnScreen(source.get());
    const QPoint to = centreOnScreen(view->viewport());
    const std::vector<std::function<void()>> steps = {
        [&] { input.pointAt(from.x(), from.y()); },
        [&] { input.buttonDown(); },
        [&] { input.pointAt(from.x() - 10, from.y()); },
        [&] { input.pointAt(from.x() - 30, from.y()); },
        [&] { input.pointAt(to.x() + 10, to.y()); },
        [&] { input.pointAt(to.x(), to.y()); },
        [&] { input.buttonUp(); },
    };
    ASSERT_TRUE(tktest::FakeInput::runDragSteps(steps, [&] { return source->dragging; })) << "the drag never ended";
    tktest::FakeInput::settle();

    // A loader named after the file, without an image; the status line says why.
    std::shared_ptr<TKPatchImageLoader> loader;
    for (const auto& patch : root()->subnodes())
        if (std::find(before.begin(), before.end(), patch) == before.end())
            loader = std::dynamic_pointer_cast<TKPatchImageLoader>(patch);
    ASSERT_TRUE(loader) << "the drop made no image loader";
    EXPECT_EQ(loader->displayName(), std::make_optional(QStringLiteral("holiday")));
    ASSERT_TRUE(tkeditortest::processUntil([&] { return !controller->statusMessage().isEmpty(); }));
    EXPECT_EQ(loader->imageData(), std::nullopt);
    // The words the loader's panel shows.
    TKPatchImageLoaderInspectorView panel(loader);
    EXPECT_FALSE(panel.problem().isEmpty());
    EXPECT_EQ(controller->statusMessage(), panel.problem());
}

} // namespace
