#include "Editor/EditorController.h"

#include "TKEditorTestSupport.h"
#include "TKTestPrinters.h"

#include "TKPort.h"

#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

namespace {

using namespace tkeditortest;
using C = TKCompositionConstants;

class EditorControllerTest : public EditorControllerFixture {
protected:
    // Counts the controller's change notifications.
    void countChanges()
    {
        m_changes = std::make_shared<int>(0);
        m_changeConnection = QObject::connect(controller.get(), &EditorController::objectWillChange,
                                              [changes = m_changes] { ++*changes; });
    }
    int changes() const { return m_changes ? *m_changes : 0; }

    void TearDown() override
    {
        QObject::disconnect(m_changeConnection);
        EditorControllerFixture::TearDown();
    }

private:
    std::shared_ptr<int> m_changes;
    QMetaObject::Connection m_changeConnection;
};

TEST_F(EditorControllerTest, MadeWithAComposition)
{
    EXPECT_EQ(controller->composition(), composition);
    EXPECT_EQ(controller->teskComposerView(), viewer);
    ASSERT_EQ(controller->patches().size(), 1u);
    EXPECT_EQ(controller->patches().front(), root());
    EXPECT_EQ(controller->currentPatch(), root());
    EXPECT_EQ(viewer->loads, 1);
    EXPECT_EQ(viewer->loaded, composition);
    EXPECT_EQ(viewer->delegate(), controller);
    EXPECT_FALSE(controller->isRendering());
    EXPECT_EQ(controller->uiState(), TKUIState::idle);
    EXPECT_EQ(controller->undoManager(), undoManager.get());
    EXPECT_EQ(controller->zoomFactor(), 1.0);
    EXPECT_FALSE(controller->debugMode() || controller->meshRenderMode() || controller->antiAliasedRenderMode() ||
                 controller->fpsDisplayMode());
    // Nothing refreshes ports before rendering starts.
    EXPECT_FALSE(controller->portsUpdateUITimerIsActive());
}

TEST_F(EditorControllerTest, WithoutACompositionThereIsNothingToEditOrPlay)
{
    auto emptyViewer = std::make_shared<FakeEditorViewer>();
    int refreshes = 0;
    const auto empty = EditorController::make(nullptr, undoManager.get(), emptyViewer, [&](TKPatch&) { ++refreshes; });
    EXPECT_EQ(empty->teskComposerView(), nullptr);
    EXPECT_EQ(empty->composition(), nullptr);
    EXPECT_TRUE(empty->patches().empty());
    EXPECT_EQ(emptyViewer->loads, 0);
    EXPECT_EQ(emptyViewer->delegate(), nullptr);
    // A new empty patch of no document on every read.
    const std::shared_ptr<TKPatch> first = empty->currentPatch();
    ASSERT_TRUE(first);
    EXPECT_NE(empty->currentPatch(), first);
    EXPECT_TRUE(first->subnodes().empty());
    EXPECT_EQ(first->owner(), nullptr);

    empty->startRendering();
    EXPECT_FALSE(empty->isRendering());
    EXPECT_TRUE(empty->portsUpdateUITimerIsActive());
    empty->performSingleStep();
    EXPECT_FALSE(empty->isRendering());
    // Its ticks do nothing.
    ASSERT_TRUE(processUntil([&] { return portRefreshes > 0 || refreshes > 0; }, std::chrono::milliseconds(300)) == false);
    empty->shutdown();
    EXPECT_FALSE(empty->portsUpdateUITimerIsActive());
    EXPECT_FALSE(emptyViewer->shutDownCalled);
}

TEST_F(EditorControllerTest, EditorSettingsHoldExactlyTwoKeys)
{
    TKDictionaryPtr settings = controller->editorSettings();
    EXPECT_EQ(settings->keys(), (QStringList{C::TKEditorDebugModeKey, C::TKEditorMeshRenderModeKey}));
    EXPECT_EQ(settings->value(C::TKEditorDebugModeKey).kind(), TKValue::Kind::Boolean);
    EXPECT_FALSE(settings->value(C::TKEditorDebugModeKey).toBool());

    controller->setDebugMode(true);
    controller->setMeshRenderMode(true);
    controller->setAntiAliasedRenderMode(true);
    controller->setFpsDisplayMode(true);
    settings = controller->editorSettings();
    EXPECT_EQ(settings->count(), 2);
    EXPECT_TRUE(settings->value(C::TKEditorDebugModeKey).toBool());
    EXPECT_TRUE(settings->value(C::TKEditorMeshRenderModeKey).toBool());
    EXPECT_EQ(settings->value(C::TKEditorMeshRenderModeKey).kind(), TKValue::Kind::Boolean);
}

struct RestoreCase {
    const char* name;
    TKDictionaryPtr settings;
    // Debug, mesh and anti-aliasing after restoring onto debug off, mesh on, anti-aliasing off.
    bool debug;
    bool mesh;
    bool antiAliased;
};

void PrintTo(const RestoreCase& c, std::ostream* os)
{
    *os << c.name;
}

class EditorControllerRestore : public EditorControllerTest, public testing::WithParamInterface<RestoreCase> {};

TEST_P(EditorControllerRestore, TakesBooleanEntriesOnly)
{
    controller->setMeshRenderMode(true);
    controller->restoreFromSettings(GetParam().settings);
    EXPECT_EQ(controller->debugMode(), GetParam().debug);
    EXPECT_EQ(controller->meshRenderMode(), GetParam().mesh);
    EXPECT_EQ(controller->antiAliasedRenderMode(), GetParam().antiAliased);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditorControllerRestore,
    testing::Values(
        RestoreCase{"NoDictionary", nullptr, false, true, false},
        RestoreCase{"EmptyDictionary", TKDictionary::make(), false, true, false},
        RestoreCase{"AntiAliasingOnly", TKDictionary::make({{"antiAliasedRenderMode", true}}), false, true, true},
        RestoreCase{"AllThree",
                    TKDictionary::make({{"debugMode", true}, {"meshRenderMode", false}, {"antiAliasedRenderMode", true}}), true,
                    false, true},
        RestoreCase{"TextIsNoBoolean", TKDictionary::make({{"debugMode", "true"}, {"meshRenderMode", "false"}}), false, true, false},
        RestoreCase{"OtherNumbersAreNoBooleans", TKDictionary::make({{"debugMode", 2}, {"meshRenderMode", 0.5}}), false, true, false},
        // A number stored as 0 or 1 reads as a Boolean, as the property-list reader gives it.
        RestoreCase{"ZeroAndOneAreBooleans", TKDictionary::make({{"debugMode", 1}, {"meshRenderMode", 0}}), true, false, false},
        RestoreCase{"ContainersAreNoBooleans",
                    TKDictionary::make({{"debugMode", TKDictionary::make({{"debugMode", true}})}, {"meshRenderMode", std::make_shared<TKArray>()}}),
                    false, true, false},
        RestoreCase{"OtherKeysAreIgnored", TKDictionary::make({{"fpsDisplayMode", true}, {"DebugMode", true}}), false, true, false}),
    [](const testing::TestParamInfo<RestoreCase>& info) { return std::string(info.param.name); });

TEST_F(EditorControllerTest, PublishedPropertiesAnnounceBeforeTheyChange)
{
    std::vector<bool> debugSeen;
    std::vector<double> zoomSeen;
    const QObject scope;
    QObject::connect(controller.get(), &EditorController::objectWillChange, &scope, [&] {
        debugSeen.push_back(controller->debugMode());
        zoomSeen.push_back(controller->zoomFactor());
    });
    controller->setDebugMode(true);
    controller->setZoomFactor(2.0);
    EXPECT_EQ(debugSeen, (std::vector<bool>{false, true}));
    EXPECT_EQ(zoomSeen, (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(controller->zoomFactor(), 2.0);

    const auto note = addPatch<TKPatchEditorTestProcessor>(root());
    controller->setCurrentPatchResizing(note);
    controller->setNotePatchResizingOffset({4, 5});
    controller->setDraggingSelectionOffset({-3, 2});
    EXPECT_EQ(controller->currentPatchResizing(), note);
    EXPECT_EQ(controller->notePatchResizingOffset(), QSizeF(4, 5));
    EXPECT_EQ(controller->draggingSelectionOffset(), QSizeF(-3, 2));
    EXPECT_EQ(debugSeen.size(), 5u);
}

TEST_F(EditorControllerTest, EnteringAndLeavingMacros)
{
    const auto a = addPatch<TKPatchEditorTestMacro>(root());
    const auto b = addPatch<TKPatchEditorTestMacro>(a);
    const auto plain = addPatch<TKPatchEditorTestProcessor>(b);

    // At the root nothing is left.
    controller->popPatch();
    EXPECT_EQ(controller->patches().size(), 1u);

    countChanges();
    controller->enterPatch(a);
    controller->enterPatch(b);
    controller->enterPatch(plain);
    ASSERT_EQ(controller->patches(), (std::vector<std::shared_ptr<TKPatch>>{root(), a, b}));
    EXPECT_EQ(changes(), 2);
    endTurn();

    controller->popPatch();
    ASSERT_EQ(controller->patches(), (std::vector<std::shared_ptr<TKPatch>>{root(), a}));
    EXPECT_EQ(controller->currentPatch(), a);
    EXPECT_EQ(changes(), 3);
    endTurn();

    // The controller announces changes of the macro being edited, on the main thread's next
    // turn, and no longer those of the macro it left.
    b->setPosition({1, 2});
    endTurn();
    EXPECT_EQ(changes(), 3);
    a->setPosition({3, 4});
    EXPECT_EQ(changes(), 3);
    endTurn();
    EXPECT_EQ(changes(), 4);

    // Changes made on another thread reach it too.
    std::thread([&] { a->setPosition({5, 6}); }).join();
    endTurn();
    EXPECT_EQ(changes(), 5);
}

TEST_F(EditorControllerTest, RenderingFollowsTheViewer)
{
    controller->startRendering();
    EXPECT_TRUE(controller->isRendering());
    EXPECT_EQ(viewer->state, FakeEditorViewer::State::rendering);
    EXPECT_TRUE(controller->portsUpdateUITimerIsActive());

    controller->stopRendering();
    EXPECT_FALSE(controller->isRendering());
    EXPECT_EQ(viewer->state, FakeEditorViewer::State::paused);
    controller->performSingleStep();
    controller->performSingleStep();
    EXPECT_EQ(viewer->steps, 2);
    EXPECT_FALSE(controller->isRendering());

    // Paused, the port views still refresh.
    EXPECT_TRUE(controller->portsUpdateUITimerIsActive());
    const int before = portRefreshes;
    EXPECT_TRUE(processUntil([&] { return portRefreshes >= before + 3; }));

    controller->startRendering();
    EXPECT_TRUE(controller->isRendering());
    EXPECT_EQ(viewer->state, FakeEditorViewer::State::rendering);
}

TEST_F(EditorControllerTest, ShutdownLeavesNoTimerDelegateOrObservation)
{
    controller->startRendering();
    ASSERT_TRUE(processUntil([&] { return portRefreshes > 0; }));
    countChanges();

    controller->shutdown();
    EXPECT_TRUE(controller->isShutDown());
    EXPECT_FALSE(controller->portsUpdateUITimerIsActive());
    EXPECT_FALSE(controller->isRendering());
    EXPECT_TRUE(viewer->shutDownCalled);
    EXPECT_EQ(viewer->state, FakeEditorViewer::State::paused);
    EXPECT_EQ(viewer->delegate(), nullptr);
    // The viewer stays the controller's.
    EXPECT_EQ(controller->teskComposerView(), viewer);
    const int changesAtShutdown = changes();

    root()->setPosition({7, 7});
    endTurn();
    EXPECT_EQ(changes(), changesAtShutdown);

    // Nothing starts again.
    controller->startRendering();
    controller->startPortsUpdateUITimer();
    controller->performSingleStep();
    EXPECT_FALSE(controller->portsUpdateUITimerIsActive());
    EXPECT_FALSE(controller->isRendering());
    EXPECT_EQ(viewer->steps, 0);
    controller->shutdown();
}

TEST_F(EditorControllerTest, HighlightedConnectionLines)
{
    const QPointF a(10, 20), b(110, 80), c(10, 21);
    // No line picked: every line is highlighted.
    EXPECT_TRUE(controller->debugHighlightForConnection(a, b));
    controller->debugHighlightedConnectionLines(a, b);
    controller->debugHighlightedConnectionLines(a, b);
    EXPECT_TRUE(controller->highlightedConnectionLines().empty());

    controller->setDebugMode(true);
    controller->debugHighlightedConnectionLines(a, b);
    EXPECT_TRUE(controller->debugHighlightForConnection(a, b));
    EXPECT_FALSE(controller->debugHighlightForConnection(c, b));
    EXPECT_FALSE(controller->debugHighlightForConnection(b, a));
    // Compared exactly: a point a hair away is another line.
    EXPECT_FALSE(controller->debugHighlightForConnection(QPointF(10, 20.000000001), b));

    // Outside debug mode every line is highlighted, whatever the list holds.
    controller->setDebugMode(false);
    EXPECT_TRUE(controller->debugHighlightForConnection(c, b));

    // Toggling removes every equal pair and keeps the others in order.
    controller->debugHighlightedConnectionLines(c, b);
    ASSERT_EQ(controller->highlightedConnectionLines().size(), 2u);
    controller->debugHighlightedConnectionLines(a, b);
    ASSERT_EQ(controller->highlightedConnectionLines().size(), 1u);
    EXPECT_EQ(controller->highlightedConnectionLines().front().first, c);
}

TEST_F(EditorControllerTest, FrameTablesNeverTakeANewObjectForAFreedOne)
{
    auto patch = addPatch<TKPatchEditorTestProcessor>(root());
    const TKPortPtr port = patch->inputPortsByKey().at(QStringLiteral("Value"));
    controller->nodeFrames().set(patch, QRectF(0, 0, 100, 40));
    controller->portFrames().set(port, QRectF(2, 12, 8, 8));
    EXPECT_EQ(controller->nodeFrames().value(patch), QRectF(0, 0, 100, 40));
    EXPECT_EQ(controller->portFrames().value(port), QRectF(2, 12, 8, 8));

    // The patch is deleted and a new one is made, at the freed one's address when the pool gives
    // it back at once: it has no frame.
    const TKPatch* freedAddress = patch.get();
    root()->deleteSubnode(patch);
    patch.reset();
    const auto fresh = addPatch<TKPatchEditorTestProcessor>(root());
    if (fresh.get() != freedAddress)
        GTEST_LOG_(INFO) << "the pool gave the new patch another address";
    EXPECT_FALSE(controller->nodeFrames().value(fresh));
    int live = 0;
    controller->nodeFrames().forEach([&](const std::shared_ptr<TKPatch>&, const QRectF&) { ++live; });
    EXPECT_EQ(live, 0);

    // Entries of freed objects are dropped as the table grows.
    for (int i = 0; i < 1000; ++i)
        controller->nodeFrames().set(addPatch<TKPatchEditorTestProcessor>(std::make_shared<TKPatchEditorTestMacro>()), QRectF());
    EXPECT_LT(controller->nodeFrames().storedCount(), 100u);
}

TEST_F(EditorControllerTest, LockGraphHoldsTheRootsLock)
{
    const auto inner = addPatch<TKPatchEditorTestMacro>(root());
    controller->enterPatch(inner);
    {
        const auto lock = controller->lockGraph();
        ASSERT_TRUE(lock.owns_lock());
        bool lockedElsewhere = true;
        std::thread([&] {
            lockedElsewhere = !root()->graphLock().try_lock();
            if (!lockedElsewhere)
                root()->graphLock().unlock();
        }).join();
        EXPECT_TRUE(lockedElsewhere);
    }
    // Undo and redo steps run under it.
    bool heldDuringUndo = false;
    undoManager->registerUndoWithTarget<EditorController>(controller, [&](EditorController&) {
        std::thread([&] {
            heldDuringUndo = !root()->graphLock().try_lock();
            if (!heldDuringUndo)
                root()->graphLock().unlock();
        }).join();
    });
    endTurn();
    ASSERT_TRUE(undoManager->undo());
    EXPECT_TRUE(heldDuringUndo);

    EXPECT_FALSE(EditorController::make(nullptr, nullptr, nullptr)->lockGraph().owns_lock());
}

TEST_F(EditorControllerTest, ReleasedLastOnAnotherThreadItEndsOnTheMainThread)
{
    const QPointer<EditorController> watched(controller.get());
    Qt::HANDLE destroyedOn = nullptr;
    QObject::connect(controller.get(), &QObject::destroyed, [&destroyedOn] { destroyedOn = QThread::currentThreadId(); });
    std::thread([held = std::exchange(controller, nullptr)]() mutable { held.reset(); }).join();
    EXPECT_TRUE(watched);
    endTurn();
    EXPECT_FALSE(watched);
    EXPECT_EQ(destroyedOn, QThread::currentThreadId());
}

TEST_F(EditorControllerTest, EditsWithoutUndoCountAsUnsaved)
{
    EXPECT_FALSE(undoManager->hasUnsavedChanges());
    controller->noteEditWithoutUndo();
    EXPECT_TRUE(undoManager->hasUnsavedChanges());
    EXPECT_FALSE(undoManager->canUndo());
}

// The processing marks of the macro being edited, in debug mode.
class EditorControllerFading : public EditorControllerTest {
protected:
    void SetUp() override
    {
        EditorControllerTest::SetUp();
        consumer = addPatch<TKPatchEditorTestConsumer>(root());
        macro = addPatch<TKPatchEditorTestMacro>(root());
        inner = addPatch<TKPatchEditorTestConsumer>(macro);
        // A frame at 2.0 executes the consumers.
        root()->render(2.0, 0, TKDictionary::make({{TKCompositionTypeArgumentKey, QStringLiteral("composition")}}));
        ASSERT_EQ(consumer->lastRenderCycleProcessedState(), TKProcessedState::processed);
        ASSERT_EQ(consumer->lastExecutionTime(), 2.0);
        ASSERT_EQ(inner->lastRenderCycleProcessedState(), TKProcessedState::processed);
        port = consumer->inputPortsByKey().at(QStringLiteral("Value"));
        port->setLastRenderCycleProcessedState(TKProcessedState::processed);
        port->setLastUpdateTime(2.0);
    }

    // A frame completes on another thread; its fading runs on the main thread.
    void frameCompleted(double time)
    {
        std::thread([&] { controller->didRenderComposition(time, true); }).join();
        endTurn();
    }

    std::shared_ptr<TKPatchEditorTestConsumer> consumer;
    std::shared_ptr<TKPatchEditorTestMacro> macro;
    std::shared_ptr<TKPatchEditorTestConsumer> inner;
    TKPortPtr port;
};

TEST_F(EditorControllerFading, ProcessedMarksFadeAfterHalfASecond)
{
    controller->setDebugMode(true);
    frameCompleted(2.5);
    EXPECT_EQ(consumer->lastRenderCycleProcessedState(), TKProcessedState::processed);
    EXPECT_EQ(port->lastRenderCycleProcessedState(), TKProcessedState::processed);
    frameCompleted(2.51);
    EXPECT_EQ(consumer->lastRenderCycleProcessedState(), TKProcessedState::evaluated);
    EXPECT_EQ(port->lastRenderCycleProcessedState(), TKProcessedState::evaluated);
    // Only the macro being edited: patches inside its macros keep their marks.
    EXPECT_EQ(inner->lastRenderCycleProcessedState(), TKProcessedState::processed);

    controller->enterPatch(macro);
    frameCompleted(2.51);
    EXPECT_EQ(inner->lastRenderCycleProcessedState(), TKProcessedState::evaluated);
}

TEST_F(EditorControllerFading, DebugModeOffLeavesTheMarks)
{
    frameCompleted(10.0);
    EXPECT_EQ(consumer->lastRenderCycleProcessedState(), TKProcessedState::processed);
    EXPECT_EQ(port->lastRenderCycleProcessedState(), TKProcessedState::processed);

    // Switched off between the frame and the main thread's turn.
    controller->setDebugMode(true);
    std::thread([&] { controller->didRenderComposition(10.0, true); }).join();
    controller->setDebugMode(false);
    endTurn();
    EXPECT_EQ(consumer->lastRenderCycleProcessedState(), TKProcessedState::processed);
}

TEST_F(EditorControllerFading, NoFadingAfterShutdownOrWithTheControllerGone)
{
    controller->setDebugMode(true);
    std::thread([&] { controller->didRenderComposition(10.0, true); }).join();
    controller->shutdown();
    endTurn();
    EXPECT_EQ(consumer->lastRenderCycleProcessedState(), TKProcessedState::processed);

    auto other = EditorController::make(composition, nullptr, nullptr);
    other->setDebugMode(true);
    std::thread([&] { other->didRenderComposition(10.0, true); }).join();
    other.reset();
    endTurn();
    EXPECT_EQ(consumer->lastRenderCycleProcessedState(), TKProcessedState::processed);
}

} // namespace
