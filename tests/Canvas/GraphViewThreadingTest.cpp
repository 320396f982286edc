// Patch change notices that come from the composition thread reach the canvas on the main
// thread, also while the canvas is being destroyed. Run under ThreadSanitizer too.

#include "TKCanvasTestSupport.h"

#include "Editor/TKEditorTestSupport.h"

#include "App/TKPreferences.h"
#include "Canvas/GraphView.h"

#include <QApplication>
#include <QGraphicsItem>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A worker thread calls notifyChanged on one patch in a tight loop while the main thread shows
// that patch in a GraphView, runs events, checks the node and destroys the view. The patch
// outlives each round's view, so notices are sent during the view's life and after it. Three
// rounds repeat this with a fresh view and a fresh thread.
class GraphViewThreadingTest : public tkeditortest::EditorControllerFixture {
protected:
    void SetUp() override
    {
        tkcanvastest::ensureApplication();
        tkeditortest::EditorControllerFixture::SetUp();
        threadingPreferences = std::make_unique<TKPreferences>(
            std::make_unique<QSettings>(threadingSettingsDir.filePath("prefs.ini"), QSettings::IniFormat));
    }

    // Declared before the preferences, so it is destroyed after them and the ini file's directory
    // exists for as long as they do.
    QTemporaryDir threadingSettingsDir;
    std::unique_ptr<TKPreferences> threadingPreferences;
};

TEST_F(GraphViewThreadingTest, NoticesFromAnotherThreadAreHandledOnTheMainThread)
{
    const auto patch = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestProcessor>(root());
    patch->setPosition(QPointF(300, 200));
    for (int round = 0; round < 3; ++round) {
        auto view = std::make_unique<GraphView>(controller, *threadingPreferences);
        view->resize(300, 200);
        std::atomic<bool> stop{false};
        std::thread composition([&] {
            while (!stop.load())
                patch->notifyChanged(TKPatchProperty::other);
        });
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        QGraphicsItem* item = view->itemForPatch(patch.get());
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->sceneBoundingRect().center(), QPointF(300, 200));
        // Destroyed while notices keep coming.
        view.reset();
        QCoreApplication::processEvents();
        // Stopped only after the view is gone and events have run once more, so the worker can
        // still notify with no view there.
        stop = true;
        composition.join();
    }
    // Handles what the last worker queued between the previous event run and its join.
    QCoreApplication::processEvents();
}

} // namespace
