// The inspector base: following the patch through queued refreshes, the focus rule, the weak hold
// on the patch and writes under the graph lock.

#include "TKInspectorTestSupport.h"

#include "TKPatchRoot.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTextBlock>
#include <QTextLayout>

#include <future>

using namespace tkinspectortest;

namespace {

class TKPatchInspectorViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        patch = std::make_shared<TKPatchTestSettings>();
        patch->generatePorts();
        patch->setTitle(QStringLiteral("first"));
    }

    std::shared_ptr<TKPatchTestSettings> patch;
};

} // namespace

TEST_F(TKPatchInspectorViewTest, ShowsThePatchWhenMade)
{
    TKTestSettingsInspectorView view(patch);
    EXPECT_EQ(view.title->text(), "first");
    EXPECT_FALSE(view.on->isChecked());
    EXPECT_EQ(view.handlerCalls, 0) << "showing the patch went through the controls' handlers";
    EXPECT_EQ(view.writes, 0);
}

TEST_F(TKPatchInspectorViewTest, ChangesMadeElsewhereArriveAsOneQueuedRefresh)
{
    TKTestSettingsInspectorView view(patch);
    const int before = view.refreshes;
    patch->setTitle(QStringLiteral("second"));
    patch->setOn(true);
    patch->setGain(2.0);
    EXPECT_EQ(view.refreshes, before) << "a refresh ran inside the patch's setter";
    EXPECT_EQ(view.title->text(), "first");

    ASSERT_TRUE(processUntil([&] { return view.refreshes > before; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.refreshes, before + 1) << "three changes, one refresh";
    EXPECT_EQ(view.title->text(), "second");
    EXPECT_TRUE(view.on->isChecked());
    EXPECT_EQ(view.handlerCalls, 0) << "setting the controls went through their handlers";
    EXPECT_EQ(view.writes, 0);
}

TEST_F(TKPatchInspectorViewTest, ControlsWriteAtOnce)
{
    TKTestSettingsInspectorView view(patch);
    view.on->setChecked(true);
    EXPECT_TRUE(patch->isOn());
    view.title->setText(QStringLiteral("typed"));
    EXPECT_EQ(patch->title(), "typed");
    EXPECT_EQ(view.writes, 2);
}

TEST_F(TKPatchInspectorViewTest, ARefreshLeavesTheFocusedFieldAloneAndCatchesUpWhenEditingEnds)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new TKTestSettingsInspectorView(patch);
    auto* elsewhere = new QPushButton(QStringLiteral("Elsewhere"));
    layout->addWidget(view);
    layout->addWidget(elsewhere);
    ASSERT_TRUE(showActive(window));
    view->title->setFocus();
    ASSERT_TRUE(processUntil([&] { return view->title->hasFocus(); }));

    QTest::keyClicks(view->title, QStringLiteral("!"));
    EXPECT_EQ(patch->title(), "first!");
    // Another editor changes the title meanwhile; the toggle follows, the field being edited not.
    patch->setTitle(QStringLiteral("from elsewhere"));
    patch->setOn(true);
    ASSERT_TRUE(processUntil([&] { return view->on->isChecked(); }));
    EXPECT_EQ(view->title->text(), "first!");
    EXPECT_EQ(view->title->cursorPosition(), 6);

    elsewhere->setFocus();
    ASSERT_TRUE(processUntil([&] { return view->title->text() == "from elsewhere"; }));
    EXPECT_EQ(patch->title(), "from elsewhere") << "catching up wrote the old text back";
}

TEST_F(TKPatchInspectorViewTest, AFocusedCodeViewTakesOnlyTheColoursOfItsOwnText)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new TKTestSettingsInspectorView(patch);
    layout->addWidget(view);
    ASSERT_TRUE(showActive(window));
    view->code->setFocus();
    ASSERT_TRUE(processUntil([&] { return view->code->hasFocus(); }));
    view->code->moveCursor(QTextCursor::End);

    // Typing: the typed text comes back coloured anew, the cursor stays.
    QTest::keyClicks(view->code, QStringLiteral(" word"));
    EXPECT_EQ(patch->title(), "first word");
    ASSERT_TRUE(processUntil([&] { return view->title->text() == "first word"; }));
    EXPECT_EQ(view->code->textCursor().position(), 10);
    const QList<QTextLayout::FormatRange> formats = view->code->document()->firstBlock().layout()->formats();
    ASSERT_EQ(formats.size(), 1);
    EXPECT_EQ(formats[0].length, 5);

    // A change made elsewhere waits until the editing ends.
    patch->setTitle(QStringLiteral("other text"));
    patch->setOn(true);
    ASSERT_TRUE(processUntil([&] { return view->on->isChecked(); }));
    EXPECT_EQ(view->code->text(), "first word");
    view->on->setFocus();
    ASSERT_TRUE(processUntil([&] { return view->code->text() == "other text"; }));
}

TEST_F(TKPatchInspectorViewTest, HoldsThePatchWeakly)
{
    TKTestSettingsInspectorView view(patch);
    std::weak_ptr<TKPatchTestSettings> weak = patch;
    patch.reset();
    EXPECT_TRUE(weak.expired()) << "the panel kept its patch alive";
    EXPECT_EQ(view.patch(), nullptr);
    EXPECT_FALSE(view.writeGain(1.0));
    view.on->setChecked(true); // writes nothing, fails nothing
    const int before = view.refreshes;
    view.refreshControls();
    EXPECT_EQ(view.refreshes, before);
}

TEST_F(TKPatchInspectorViewTest, APanelGoneBeforeItsRefreshIsNotCalled)
{
    auto* view = new TKTestSettingsInspectorView(patch);
    patch->setTitle(QStringLiteral("queued"));
    delete view;
    QCoreApplication::processEvents(); // the queued refresh must not reach the deleted panel
    patch->setTitle(QStringLiteral("after")); // nor does a later change
    QCoreApplication::processEvents();
}

TEST_F(TKPatchInspectorViewTest, WritesHoldTheGraphLockOfThePatchsTree)
{
    auto root = std::make_shared<TKPatchRoot>();
    auto macro = TKComposerCore::shared().patches().value(QStringLiteral("teskComposer.patch.macro"))->create();
    ASSERT_TRUE(root->addSubnode(macro));
    ASSERT_TRUE(macro->addSubnode(patch));
    TKTestSettingsInspectorView view(patch);

    bool lockedDuringEdit = false;
    ASSERT_TRUE(view.writeWith([&](TKPatchTestSettings& settings) {
        lockedDuringEdit = std::async(std::launch::async, [&] {
                               const bool free = root->graphLock().try_lock();
                               if (free)
                                   root->graphLock().unlock();
                               return !free;
                           }).get();
        settings.setGain(3.0);
    }));
    EXPECT_TRUE(lockedDuringEdit);
    EXPECT_EQ(patch->gain(), 3.0);

    // A write waits for the frame that holds the lock.
    std::atomic<bool> frameEnded{false};
    std::promise<void> locked;
    std::thread frame([&] {
        std::lock_guard lock(root->graphLock());
        locked.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        frameEnded = true;
    });
    locked.get_future().wait();
    bool wroteAfterTheFrame = false;
    ASSERT_TRUE(view.writeWith([&](TKPatchTestSettings&) { wroteAfterTheFrame = frameEnded.load(); }));
    frame.join();
    EXPECT_TRUE(wroteAfterTheFrame);
}
