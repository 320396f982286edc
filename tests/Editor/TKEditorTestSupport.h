#pragma once

// Shared set-up of the editor tests: the application object, event turns, an undo manager that
// records the editor's grouping calls, a fake viewer that can call its delegate from a worker
// thread, small test patches, and a fixture with a document-free controller over a composition.

#include "Editor/EditorController.h"
#include "Editor/EditorViewer.h"
#include "Editor/UndoManager.h"

#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKPatch.h"
#include "TKPatchRoot.h"
#include "TKViewDelegateProtocol.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tkeditortest {

inline void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "test_editor";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

// Delivers what the current turn of the event loop posted (event groups close here).
inline void endTurn()
{
    QCoreApplication::sendPostedEvents();
}

// One turn of the event loop handling one event: the work, then the end of the turn.
inline void inEvent(const std::function<void()>& work)
{
    work();
    endTurn();
}

// Runs the event loop until the condition holds; false after the timeout.
inline bool processUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Records the grouping calls the editor makes, as "begin", "end", "groupsByEvent=true|false" and
// "actionName=<name>", then behaves as the base.
class RecordingUndoManager : public UndoManager {
public:
    QStringList calls;

    QStringList takeCalls() { return std::exchange(calls, {}); }

    void beginUndoGrouping() override
    {
        calls << QStringLiteral("begin");
        UndoManager::beginUndoGrouping();
    }
    void endUndoGrouping() override
    {
        calls << QStringLiteral("end");
        UndoManager::endUndoGrouping();
    }
    void setGroupsByEvent(bool groupsByEvent) override
    {
        calls << (groupsByEvent ? QStringLiteral("groupsByEvent=true") : QStringLiteral("groupsByEvent=false"));
        UndoManager::setGroupsByEvent(groupsByEvent);
    }
    void setActionName(const QString& name) override
    {
        calls << QStringLiteral("actionName=") + name;
        UndoManager::setActionName(name);
    }
};

// A viewer without threads of its own, unless frames are asked for: then a frame thread steps
// frames as the composition view does (it reads the render modes and evaluates the loaded
// composition's root, under its graph lock, through render()), and a completion thread reports
// each frame to the delegate afterwards, as the GPU's completion handlers do.
class FakeEditorViewer : public EditorViewer {
public:
    enum class State { stopped, rendering, paused };

    ~FakeEditorViewer() override { stopFrames(); }

    bool loadComposition(const std::shared_ptr<TKComposition>& composition) override
    {
        ++loads;
        loaded = composition;
        return true;
    }
    void start() override
    {
        if (!shutDownCalled)
            state = State::rendering;
    }
    void stop() override
    {
        if (state == State::rendering)
            state = State::paused;
    }
    void step() override
    {
        if (state == State::paused)
            ++steps;
    }
    void shutDown() override
    {
        shutDownCalled = true;
        stopFrames();
        if (state == State::rendering)
            state = State::paused;
    }
    bool isRendering() const override { return state == State::rendering; }
    void setDelegate(const std::shared_ptr<TKViewDelegateProtocol>& delegate) override
    {
        std::lock_guard lock(m_mutex);
        m_delegate = delegate;
    }
    std::shared_ptr<TKViewDelegateProtocol> delegate() const override
    {
        std::lock_guard lock(m_mutex);
        return m_delegate.lock();
    }

    // Frames 1/60 s of composition time apart, until stopFrames().
    void startFrames()
    {
        stopFrames();
        m_stopFrames = false;
        m_frameThread = std::thread([this] {
            for (int64_t frame = 1;; ++frame) {
                const double time = static_cast<double>(frame) / 60.0;
                if (const std::shared_ptr<TKViewDelegateProtocol> held = delegate()) {
                    held->willRenderComposition(time);
                    (void)held->meshRenderMode();
                    (void)held->antiAliasedRenderMode();
                }
                if (loaded) {
                    if (const std::shared_ptr<TKPatch> root = loaded->rootPatch())
                        root->render(time, 0, m_arguments);
                }
                std::lock_guard lock(m_mutex);
                if (m_stopFrames)
                    return;
                m_completed.push_back(time);
                m_completion.notify_one();
            }
        });
        m_completionThread = std::thread([this] {
            for (;;) {
                std::unique_lock lock(m_mutex);
                m_completion.wait(lock, [this] { return m_stopFrames || !m_completed.empty(); });
                if (m_completed.empty())
                    return;
                const double time = m_completed.front();
                m_completed.pop_front();
                const std::shared_ptr<TKViewDelegateProtocol> held = m_delegate.lock();
                lock.unlock();
                if (held)
                    held->didRenderComposition(time, true);
                framesDone.fetch_add(1);
            }
        });
    }
    void stopFrames()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopFrames = true;
            m_completion.notify_all();
        }
        if (m_frameThread.joinable())
            m_frameThread.join();
        if (m_completionThread.joinable())
            m_completionThread.join();
    }

    std::shared_ptr<TKComposition> loaded;
    State state = State::stopped;
    int loads = 0;
    int steps = 0;
    bool shutDownCalled = false;
    std::atomic<int64_t> framesDone{0};

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_completion;
    std::deque<double> m_completed;
    bool m_stopFrames = true;
    std::weak_ptr<TKViewDelegateProtocol> m_delegate;
    std::thread m_frameThread;
    std::thread m_completionThread;
    TKFrameArguments m_arguments = TKDictionary::make({{TKCompositionTypeArgumentKey, QStringLiteral("composition")}});
};

inline TKDictionaryPtr numberPortTable()
{
    return TKDictionary::make({{TKCompositionConstants::TKPortAttributeTypeKey, TKCompositionConstants::TKPortTypeNumber}});
}

// A processor with a number input "Value" and a number output "Result".
class TKPatchEditorTestProcessor : public TKPatch {
    TK_PATCH_CLASS(TKPatchEditorTestProcessor)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("test.editor.processor"); }
    static QString localizedName() { return QStringLiteral("Editor Test Processor"); }
    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{QStringLiteral("Value")}; }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{QStringLiteral("Result")}; }
    TKDictionaryPtr inputPortAttributes(const QString&) const override { return numberPortTable(); }
    TKDictionaryPtr outputPortAttributes(const QString&) const override { return numberPortTable(); }
};

// A consumer (executes every frame it is enabled) with a number input "Value".
class TKPatchEditorTestConsumer : public TKPatch {
    TK_PATCH_CLASS(TKPatchEditorTestConsumer)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("test.editor.consumer"); }
    static QString localizedName() { return QStringLiteral("Editor Test Consumer"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}
    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{QStringLiteral("Value")}; }
    TKDictionaryPtr inputPortAttributes(const QString&) const override { return numberPortTable(); }
};

// A container without ports of its own.
class TKPatchEditorTestMacro : public TKPatch {
    TK_PATCH_CLASS(TKPatchEditorTestMacro)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("test.editor.macro"); }
    static QString localizedName() { return QStringLiteral("Editor Test Macro"); }
    bool canHaveSubpatches() const override { return true; }
};

// A patch of the class with its ports, added to the container.
template <typename PatchClass>
std::shared_ptr<PatchClass> addPatch(const std::shared_ptr<TKPatch>& container)
{
    TKComposerCore::shared();
    auto patch = std::dynamic_pointer_cast<PatchClass>(PatchClass::staticPatchClass().create());
    patch->generatePorts();
    container->addSubnode(patch);
    return patch;
}

// A controller over a new composition, with a recording undo manager and a fake viewer; the
// port refresh counts its ticks.
class EditorControllerFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        TKComposerCore::shared();
        composition = TKComposition::make();
        undoManager = std::make_unique<RecordingUndoManager>();
        viewer = std::make_shared<FakeEditorViewer>();
        controller = EditorController::make(composition, undoManager.get(), viewer, [this](TKPatch&) { ++portRefreshes; });
    }

    void TearDown() override
    {
        if (controller)
            controller->shutdown();
        endTurn();
    }

    std::shared_ptr<TKPatch> root() const { return composition->rootPatch(); }

    std::shared_ptr<TKComposition> composition;
    std::unique_ptr<RecordingUndoManager> undoManager;
    std::shared_ptr<FakeEditorViewer> viewer;
    std::shared_ptr<EditorController> controller;
    int portRefreshes = 0;
};

} // namespace tkeditortest
