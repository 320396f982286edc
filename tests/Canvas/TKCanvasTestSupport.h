#pragma once

// Set-up of the canvas widget tests: a canvas over a controller with its drag handling, private
// preferences, pointer events sent through its viewport, and a stand-in for the note grip (it
// claims drags as the grip does); a host window for the widgets around the canvas, with event
// turns that let deferred refreshes run.

#include "Editor/TKEditorTestSupport.h"

#include "App/TKPreferences.h"
#include "Canvas/CanvasDragDispatcher.h"
#include "Canvas/ConnectionView.h"
#include "Canvas/GraphCanvasInteraction.h"
#include "Canvas/GraphView.h"

#include "TKConnection.h"
#include "TKPort.h"
#include "Patches/Editor/TKPatchNote.h"

#include <QApplication>
#include <QGraphicsRectItem>
#include <QLineF>
#include <QGraphicsScene>
#include <QMenu>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace tkcanvastest {

// The widget application every test of this suite runs in (made before any editor fixture makes
// a plain GUI one).
inline void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "test_canvas";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// Made before the first test, whatever the order or the shard: a suite set up with the editor's
// fixture alone would otherwise make a plain GUI application, which widgets cannot use.
class WidgetApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ensureApplication(); }
};
inline ::testing::Environment* const widgetApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new WidgetApplicationEnvironment);

// Claims a drag to resize its note as the note's grip does.
class StandInNoteGrip : public QGraphicsRectItem, public CanvasDragTarget {
public:
    StandInNoteGrip(std::shared_ptr<TKPatchNote> note, EditorController& controller, const QRectF& rect)
        : QGraphicsRectItem(rect), m_note(std::move(note)), m_controller(controller)
    {
        setZValue(10);
    }
    CanvasDragRole dragRole() const override { return CanvasDragRole::noteGrip; }
    void dragChanged(const CanvasDragValue&) override
    {
        if (m_controller.uiStateMachine(TKUIEvent::noteResizeStarted) == TKUIState::startAdjustingNote)
            m_controller.setCurrentPatchResizing(m_note);
    }
    void dragEnded(const CanvasDragValue&) override {}

private:
    std::shared_ptr<TKPatchNote> m_note;
    EditorController& m_controller;
};

class CanvasFixture : public tkeditortest::EditorControllerFixture {
protected:
    void SetUp() override
    {
        ensureApplication();
        tkeditortest::EditorControllerFixture::SetUp();
        ASSERT_TRUE(settingsDir.isValid());
        preferences = std::make_unique<TKPreferences>(
            std::make_unique<QSettings>(settingsDir.filePath(QStringLiteral("preferences.ini")), QSettings::IniFormat));
    }

    void TearDown() override
    {
        view.reset();
        tkeditortest::EditorControllerFixture::TearDown();
    }

    // A canvas of 800 x 600 over the root, settled.
    GraphView& makeView()
    {
        view = std::make_unique<GraphView>(controller, *preferences);
        view->setFrameShape(QFrame::NoFrame);
        view->resize(800, 600);
        interaction = view->interaction();
        interaction->setMenuPresenter([this](QMenu& menu, const QPoint&) {
            shownMenus.append(QStringList());
            for (QAction* action : menu.actions())
                shownMenus.last() << action->text();
        });
        view->show();
        settle();
        return *view;
    }

    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    // Frames written by hand reach the items at the canvas's next sync.
    void redraw()
    {
        Q_EMIT controller->objectWillChange();
        settle();
    }

    // A patch with a number input "Value" and a number output "Result".
    std::shared_ptr<TKPatch> addProcessor(const QPointF& position = QPointF(400, 520))
    {
        auto patch = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestProcessor>(root());
        patch->setPosition(position);
        return patch;
    }

    QPointF toViewport(const QPointF& graphPoint) const { return view->viewportTransform().map(graphPoint); }

    // The centre of a port's dot as the dot reported it, in graph coordinates.
    QPointF portDotCentre(const TKPortPtr& port) const
    {
        const std::optional<QRectF> frame = controller->portFrames().value(port);
        EXPECT_TRUE(frame.has_value());
        return frame.value_or(QRectF()).center();
    }

    void mouse(QEvent::Type type, const QPointF& viewportPoint, Qt::MouseButton button = Qt::LeftButton)
    {
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, viewportPoint, view->viewport()->mapToGlobal(viewportPoint), type == QEvent::MouseMove ? Qt::NoButton : button,
                          buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &event);
    }

    // Presses at the first graph point, moves through the others and releases at the last.
    void dragThrough(const std::vector<QPointF>& graphPoints)
    {
        mouse(QEvent::MouseButtonPress, toViewport(graphPoints.front()));
        for (size_t i = 1; i < graphPoints.size(); ++i)
            mouse(QEvent::MouseMove, toViewport(graphPoints[i]));
        mouse(QEvent::MouseButtonRelease, toViewport(graphPoints.back()));
        settle();
    }

    void rightClick(const QPointF& graphPoint)
    {
        const QPoint point = toViewport(graphPoint).toPoint();
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, view->viewport()->mapToGlobal(point));
        QCoreApplication::sendEvent(view->viewport(), &event);
    }

    QTemporaryDir settingsDir;
    std::unique_ptr<TKPreferences> preferences;
    std::unique_ptr<GraphView> view;
    GraphCanvasInteraction* interaction = nullptr;
    QList<QStringList> shownMenus;
};

// Widgets of the canvas's surroundings laid out in a host window.
class WidgetHostFixture : public tkeditortest::EditorControllerFixture {
protected:
    void SetUp() override
    {
        ensureApplication();
        tkeditortest::EditorControllerFixture::SetUp();
        host = std::make_unique<QWidget>();
        hostLayout = new QVBoxLayout(host.get());
        hostLayout->setContentsMargins(0, 0, 0, 0);
        hostLayout->setSpacing(0);
    }

    void TearDown() override
    {
        host.reset();
        settle();
        tkeditortest::EditorControllerFixture::TearDown();
    }

    // Shows the host at the size and lets it lay out.
    void showHost(const QSize& size = QSize(600, 400))
    {
        host->resize(size);
        host->show();
        settle();
    }

    // Lets queued work (deferred refreshes, port reports, deletions) run.
    static void settle()
    {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<QWidget> host;
    QVBoxLayout* hostLayout = nullptr;
};

} // namespace tkcanvastest
