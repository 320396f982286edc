// An edit made in any inspector panel counts as an unsaved edit of the document showing the patch.

#include "TKInspectorTestSupport.h"

#include "Definitions/PatchDefinitionRegistry.h"
#include "Editor/EditorController.h"
#include "Editor/UndoManager.h"
#include "TKComposition.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include <functional>

namespace {

using namespace tkinspectortest;

// Works one control of a panel as a user does; false for a control left alone. Plain buttons are
// clicked only when plainButtons is set, and never one whose text ends in an ellipsis (it opens
// a dialog).
bool workControl(QWidget* widget, bool plainButtons)
{
    if (!widget->isEnabled() || qobject_cast<QScrollBar*>(widget))
        return false;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        const QString text = button->text();
        if (!button->isCheckable() && (!plainButtons || text.endsWith(QStringLiteral("...")) || text.endsWith(QChar(0x2026))))
            return false;
        button->click();
        return true;
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        if (combo->count() < 2)
            return false;
        const int before = combo->currentIndex();
        QTest::keyClick(combo, before + 1 < combo->count() ? Qt::Key_Down : Qt::Key_Up);
        return combo->currentIndex() != before;
    }
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) {
        spin->setFocus();
        QTest::keyClick(spin, Qt::Key_Up);
        QTest::keyClick(spin, Qt::Key_Return);
        return true;
    }
    if (auto* slider = qobject_cast<QAbstractSlider*>(widget)) {
        slider->triggerAction(slider->value() < slider->maximum() ? QAbstractSlider::SliderSingleStepAdd
                                                                  : QAbstractSlider::SliderSingleStepSub);
        return true;
    }
    if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QTextEdit*>(widget)) {
        widget->setFocus();
        QTest::keyClicks(widget, QStringLiteral("7"));
        QTest::keyClick(widget, Qt::Key_Return);
        return true;
    }
    return false;
}

// For every registered panel: a composition holding a patch of its class, a controller over it,
// the panel; its controls are worked one at a time until the document has an unsaved edit.
TEST(TKInspectorEditNotice, EveryPanelsEditMarksTheDocumentEdited)
{
    ensureApplication();
    // Panels that only show (a placeholder's stored settings).
    const QStringList readOnlyPanels = {QStringLiteral("teskComposer.patch.generic")};
    int panels = 0;
    for (const PatchDefinition& definition : PatchDefinitionRegistry::allDefinitions()) {
        if (!definition.patchInspectorView || !definition.tkPatchClass)
            continue;
        const QString identifier = definition.tkPatchClass->patchTypeIdentifier;
        SCOPED_TRACE(identifier.toStdString());
        const TKPatchPtr patch = definition.tkPatchClass->create();
        ASSERT_TRUE(patch);
        const std::shared_ptr<TKComposition> composition = compositionOf({patch});
        ASSERT_TRUE(composition);
        UndoManager undoManager;
        const std::shared_ptr<EditorController> controller = EditorController::make(composition, &undoManager, nullptr);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        QWidget* panel = definition.patchInspectorView(patch, &window);
        ASSERT_TRUE(qobject_cast<TKPatchInspectorView*>(panel));
        layout->addWidget(panel);
        ASSERT_TRUE(showActive(window));
        ++panels;

        bool worked = false;
        for (const bool plainButtons : {false, true}) {
            for (QWidget* control : panel->findChildren<QWidget*>()) {
                if (undoManager.hasUnsavedChanges())
                    break;
                worked = workControl(control, plainButtons) || worked;
                QCoreApplication::processEvents();
            }
        }
        if (readOnlyPanels.contains(identifier)) {
            EXPECT_FALSE(worked) << "a read-only panel has a control";
            EXPECT_FALSE(undoManager.hasUnsavedChanges());
        } else {
            EXPECT_TRUE(worked) << "no control of the panel could be worked";
            EXPECT_TRUE(undoManager.hasUnsavedChanges());
        }
        controller->shutdown();
    }
    EXPECT_GT(panels, 0);
}

// The notice reaches only the controller of the patch's own composition.
TEST(TKInspectorEditNotice, OnlyTheDocumentOfThePatchIsMarked)
{
    ensureApplication();
    const auto patch = std::make_shared<TKPatchTestSettings>();
    const std::shared_ptr<TKComposition> mine = compositionOf({patch});
    const std::shared_ptr<TKComposition> other = compositionOf({});
    UndoManager mineUndo;
    UndoManager otherUndo;
    const auto mineController = EditorController::make(mine, &mineUndo, nullptr);
    const auto otherController = EditorController::make(other, &otherUndo, nullptr);
    TKTestSettingsInspectorView view(patch);
    view.on->click();
    EXPECT_TRUE(patch->isOn());
    EXPECT_TRUE(mineUndo.hasUnsavedChanges());
    EXPECT_FALSE(otherUndo.hasUnsavedChanges());
    mineController->shutdown();
    otherController->shutdown();
}

} // namespace
