// The published input ports panel: present only with input ports and the switch on, collapsing
// and expanding (which rebuilds the entries), the input image's plain name, and the key field,
// which renames the port on commit and refuses keys that would put two ports under one key.

#include "TKCanvasTestSupport.h"

#include "Canvas/PublishedInputPortRow.h"
#include "Canvas/PublishedInputPortsControllerView.h"
#include "Canvas/PublishedInputPortsView.h"
#include "Canvas/RotatedTabLabel.h"
#include "Document/CompositionFileWriter.h"
#include "Editor/ParameterPort.h"
#include "Editor/TKPortValueTestGraph.h"
#include "Editor/Views/PortValueView.h"

#include "Patches/Render/TKPatchMacro.h"
#include "TKConnection.h"
#include "TKNativeImporter.h"
#include "TKPatchManager.h"
#include "TKPortNumber.h"
#include "TKPortProxy.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using tkeditortest::TKPatchEditorTestMacro;
using tkeditortest::TKPatchEditorTestProcessor;
using tkportvaluetest::PortValueTestGraph;

// Drives the published input ports panel through a real widget host: when it appears, how it
// collapses, and what its key fields accept. The two flags stand in for stored settings; the panel
// reads and writes them through the getter and setter pairs passed in makePanel(). Tests add ports
// first, make the panel, send mouse and key events, call settle(), and then check the widgets
// against the graph. Helpers that reach for rows need a panel whose list is showing.
class PublishedInputPortsControllerViewTest : public tkcanvastest::WidgetHostFixture {
protected:
    // Uses the key as the display name too. The patch may be the root or a macro; the panel lists
    // the inputs of whichever patch is entered.
    TKPortPtr addInput(const std::shared_ptr<TKPatch>& patch, const QString& key)
    {
        auto port = PortValueTestGraph::addPort<TKPortNumber>(patch, key);
        port->setDisplayName(key);
        return port;
    }

    PublishedInputPortsControllerView& makePanel()
    {
        auto row = new QHBoxLayout;
        // Both pairs capture the fixture, so a click in the panel changes the flags a test reads,
        // and a flag set by a test is seen when the panel next asks for it.
        panel = new PublishedInputPortsControllerView(
            controller, {[this] { return listVisible; }, [this](bool value) { listVisible = value; }},
            {[this] { return shown; }, [this](bool value) { shown = value; }}, host.get());
        row->addWidget(panel);
        // The empty widget has the stretch factor and takes the spare width, so the panel is not
        // stretched and its own width can be measured.
        row->addWidget(new QWidget(host.get()), 1);
        hostLayout->addLayout(row);
        showHost();
        return *panel;
    }

    // qobject_cast passes null through, so a collapsed or absent panel gives null here. The panel
    // itself must have been made.
    PublishedInputPortsView* list() const { return qobject_cast<PublishedInputPortsView*>(panel->list()); }

    // Searches by the entry's current key, so after an accepted rename the row is found under the
    // new key only. The list must be showing, since it is used without a check.
    PublishedInputPortRow* rowForKey(const QString& key) const
    {
        for (PublishedInputPortRow* row : list()->rows()) {
            if (row->entry()->portKey() == key)
                return row;
        }
        return nullptr;
    }

    // Types the text into the row's key field and presses Return.
    void typeKey(PublishedInputPortRow& row, const QString& text)
    {
        row.keyField()->setFocus();
        // Selecting everything makes the typed text replace the old key instead of adding to it.
        // An empty text types nothing, so this helper cannot clear a field.
        row.keyField()->selectAll();
        QTest::keyClicks(row.keyField(), text);
        QTest::keyClick(row.keyField(), Qt::Key_Return);
        settle();
    }

    bool listVisible = true;
    bool shown = true;
    PublishedInputPortsControllerView* panel = nullptr;
};

TEST_F(PublishedInputPortsControllerViewTest, PresentOnlyWithInputPortsAndTheSwitchOn)
{
    struct Case {
        bool hasPorts;
        bool shown;
        bool listVisible;
        bool present;
    };
    // The panel is present when there are ports and the switch is on. The visible flag has no say
    // in that; it only chooses between the list and the tab.
    const Case cases[] = {
        {true, true, true, true},
        {true, true, false, true},
        {false, true, true, false},
        {false, true, false, false},
        {true, false, true, false},
        {true, false, false, false},
    };
    auto withPorts = tkeditortest::addPatch<TKPatchEditorTestMacro>(root());
    addInput(withPorts, QStringLiteral("Value"));
    auto withoutPorts = tkeditortest::addPatch<TKPatchEditorTestMacro>(root());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ports " << c.hasPorts << " shown " << c.shown << " visible " << c.listVisible);
        // Each case goes back up before entering its macro, so the macros are not stacked inside
        // one another.
        controller->popPatch();
        controller->enterPatch(c.hasPorts ? withPorts : withoutPorts);
        // The flags are set before the panel is made or refreshed, because the getters are asked
        // at that point.
        shown = c.shown;
        listVisible = c.listVisible;
        // Made once, in the first case. Later cases therefore test that refresh() can switch an
        // existing panel between its forms.
        if (!panel)
            makePanel();
        panel->refresh();
        settle();
        EXPECT_EQ(panel->isPresent(), c.present);
        EXPECT_EQ(panel->toggleButton()->isVisible(), c.present);
        // List and tab exclude each other: with ports and the switch on exactly one exists,
        // otherwise neither does.
        EXPECT_EQ(panel->list() != nullptr, c.present && c.listVisible);
        EXPECT_EQ(panel->tab() != nullptr, c.present && !c.listVisible);
    }
}

TEST_F(PublishedInputPortsControllerViewTest, CollapsingAndExpandingRebuildsTheEntries)
{
    addInput(root(), QStringLiteral("First"));
    makePanel();
    EXPECT_EQ(panel->toggleButton()->text(), QStringLiteral("◀ Published Input Ports"));
    ASSERT_NE(list(), nullptr);
    EXPECT_EQ(list()->rows().size(), 1);
    EXPECT_EQ(list()->scrollArea()->width(), 200);

    QTest::mouseClick(panel->toggleButton(), Qt::LeftButton);
    settle();
    // The click reaches the fixture's flag through the setter passed to the panel, so the
    // collapsed state is kept outside the widget.
    EXPECT_FALSE(listVisible);
    EXPECT_EQ(panel->toggleButton()->text(), QStringLiteral("▶"));
    ASSERT_NE(panel->tab(), nullptr);
    EXPECT_EQ(panel->tab()->text(), "Published Input-Ports");
    EXPECT_EQ(panel->list(), nullptr);

    // A port published while collapsed (no change announced) is listed on expanding.
    addInput(root(), QStringLiteral("Second"));
    QTest::mouseClick(panel->toggleButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(listVisible);
    ASSERT_NE(list(), nullptr);
    ASSERT_EQ(list()->rows().size(), 2);
    // Rows follow the order in which the ports were added, so the new port comes second.
    EXPECT_EQ(list()->rows()[1]->entry()->portKey(), "Second");
}

TEST_F(PublishedInputPortsControllerViewTest, TheInputImageIsPlainTextAndOtherEntriesHaveKeyFields)
{
    // This is a number port that merely carries the input image's key, so the plain label is
    // chosen by the key and not by the type of the port.
    addInput(root(), QStringLiteral("_Input_Image"));
    const TKPortPtr value = addInput(root(), QStringLiteral("<b>Gain</b>"));
    makePanel();
    ASSERT_EQ(list()->rows().size(), 2);

    const PublishedInputPortRow* image = list()->rows()[0];
    EXPECT_EQ(image->keyField(), nullptr);
    ASSERT_NE(image->nameLabel(), nullptr);
    EXPECT_EQ(image->nameLabel()->text(), "_Input_Image");
    EXPECT_EQ(image->nameLabel()->textFormat(), Qt::PlainText);

    const PublishedInputPortRow* gain = list()->rows()[1];
    ASSERT_NE(gain->keyField(), nullptr);
    EXPECT_EQ(gain->keyField()->text(), "<b>Gain</b>");
    ASSERT_NE(gain->valueView(), nullptr);
    EXPECT_EQ(gain->valueView()->port(), value);
    // The key field already names the entry, so the value view beside it leaves the name out.
    EXPECT_FALSE(gain->valueView()->showPortNames());
    EXPECT_EQ(gain->valueView()->portDirection(), TKPortDirection::input);
}

TEST_F(PublishedInputPortsControllerViewTest, ReturnRenamesThePortsKeyAndMarksTheDocumentEdited)
{
    const TKPortPtr port = addInput(root(), QStringLiteral("Gain"));
    makePanel();
    PublishedInputPortRow* row = rowForKey(QStringLiteral("Gain"));
    ASSERT_NE(row, nullptr);

    // Typing alone writes nothing.
    row->keyField()->setFocus();
    row->keyField()->selectAll();
    // Typed without typeKey(), which would press Return and commit. Stopping halfway shows that
    // the port keeps its key while the field is being edited.
    QTest::keyClicks(row->keyField(), "Lev");
    settle();
    EXPECT_EQ(port->key(), "Gain");
    EXPECT_FALSE(undoManager->hasUnsavedChanges());

    // Continues in the same field, so Lev and el together give Level. This also needs the settling
    // in between to leave the field, its text and its cursor alone.
    QTest::keyClicks(row->keyField(), "el");
    QTest::keyClick(row->keyField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(port->key(), "Level");
    // Looking the port up by the new key shows that the patch's own lookup follows the rename, not
    // just the port's key.
    EXPECT_EQ(root()->getPortForInputKey(QStringLiteral("Level")), port);
    // A rename marks the document as changed but adds no undo step, so the two states have to be
    // checked separately.
    EXPECT_TRUE(undoManager->hasUnsavedChanges());
    EXPECT_FALSE(undoManager->canUndo());
}

TEST_F(PublishedInputPortsControllerViewTest, KeysThatWouldCollideAreRefused)
{
    const TKPortPtr gain = addInput(root(), QStringLiteral("Gain"));
    addInput(root(), QStringLiteral("Level"));
    makePanel();

    // An empty key, the key of the other port, and the two image keys, which are refused although
    // this test publishes no port under them.
    for (const QString& refused : {QString(), QStringLiteral("Level"), QStringLiteral("_Input_Image"), QStringLiteral("_Output_Image")}) {
        PublishedInputPortRow* row = rowForKey(QStringLiteral("Gain"));
        ASSERT_NE(row, nullptr);
        if (refused.isEmpty()) {
            row->keyField()->setFocus();
            row->keyField()->selectAll();
            // Typing an empty string would send no keys and Return would commit the unchanged key,
            // so the selected text is deleted with Backspace instead.
            QTest::keyClick(row->keyField(), Qt::Key_Backspace);
            QTest::keyClick(row->keyField(), Qt::Key_Return);
            settle();
        } else {
            typeKey(*row, refused);
        }
        EXPECT_EQ(gain->key(), "Gain") << refused.toStdString();
        // A refusal also puts the old key back into the field, so what it shows stays in step with
        // the port.
        EXPECT_EQ(row->keyField()->text(), "Gain") << refused.toStdString();
        EXPECT_FALSE(undoManager->hasUnsavedChanges()) << refused.toStdString();
    }
}

TEST_F(PublishedInputPortsControllerViewTest, LeavingTheFieldCommitsTheKey)
{
    const TKPortPtr gain = addInput(root(), QStringLiteral("Gain"));
    makePanel();
    // A second field gives the focus somewhere to go. The host is its parent and deletes it.
    auto* other = new QLineEdit(host.get());
    hostLayout->addWidget(other);
    settle();
    PublishedInputPortRow* row = rowForKey(QStringLiteral("Gain"));
    row->keyField()->setFocus();
    row->keyField()->selectAll();
    QTest::keyClicks(row->keyField(), "Volume");
    // No Return is sent: losing the focus is what commits the text.
    other->setFocus();
    settle();
    EXPECT_EQ(gain->key(), "Volume");
}

// A macro whose two published inputs are fed from the root: after renaming one input's key (and
// after a refused rename onto the other's), the saved file reloads each connection and each
// published record onto the port it belonged to.
TEST_F(PublishedInputPortsControllerViewTest, TheSavedFileReloadsConnectionsOntoTheRightPorts)
{
    // Done before the import below, so that the processors in the saved dictionary can be made
    // again as this class.
    TKPatchManager::shared().registerNodeClass(TKPatchEditorTestProcessor::staticPatchClass(),
                                               TKPatchEditorTestProcessor::patchTypeIdentifier());
    auto macro = std::make_shared<TKPatchMacro>();
    root()->addSubnode(macro);
    auto first = tkeditortest::addPatch<TKPatchEditorTestProcessor>(macro);
    auto second = tkeditortest::addPatch<TKPatchEditorTestProcessor>(macro);
    // Both inner ports have the key Value and differ only in their owner. The keys A and B on the
    // macro, and later the owners' ids, are what tell them apart.
    macro->publishSubnodeInputPort(first->getPortForInputKey("Value"), first, QStringLiteral("A"));
    macro->publishSubnodeInputPort(second->getPortForInputKey("Value"), second, QStringLiteral("B"));
    auto feederA = tkeditortest::addPatch<TKPatchEditorTestProcessor>(root());
    auto feederB = tkeditortest::addPatch<TKPatchEditorTestProcessor>(root());
    root()->connect(feederA->outputPorts().front(), macro->getPortForInputKey("A"));
    root()->connect(feederB->outputPorts().front(), macro->getPortForInputKey("B"));

    controller->enterPatch(macro);
    makePanel();
    // First the refused rename: A is taken, so the port must still be found under B. Then the same
    // row is renamed to C, which is free. The file is built after both, so traces of either would
    // show in it.
    typeKey(*rowForKey(QStringLiteral("B")), QStringLiteral("A"));
    EXPECT_EQ(macro->getPortForInputKey("B")->key(), "B");
    typeKey(*rowForKey(QStringLiteral("B")), QStringLiteral("C"));
    ASSERT_NE(macro->getPortForInputKey("C"), nullptr);

    // The document goes through its dictionary form in memory, so nothing is written to disk.
    const TKDictionaryPtr file = CompositionFileWriter::topDictionary(composition.get(), nullptr, TKValue());
    TKNativeImporter importer;
    const TKCompositionPtr reloaded = importer.convertDictionary(file);
    ASSERT_NE(reloaded, nullptr);
    std::shared_ptr<TKPatch> reloadedMacro;
    for (const auto& patch : reloaded->rootPatch()->subnodes()) {
        // Reloading creates new objects, so pointers cannot be compared. Ids are kept in the file
        // and identify the macro here, and the feeders and inner processors below.
        if (patch->id() == macro->id())
            reloadedMacro = patch;
    }
    ASSERT_NE(reloadedMacro, nullptr);
    struct Expectation {
        QString key;
        QString feederID;
        QString publishedOwnerID;
    };
    // A must still lead from the first feeder to the first processor, and C, formerly B, from the
    // second feeder to the second. Had the rename mixed up the ports, an id from the other pair
    // would turn up.
    for (const Expectation& e : {Expectation{"A", feederA->id(), first->id()}, Expectation{"C", feederB->id(), second->id()}}) {
        const TKPortPtr port = reloadedMacro->getPortForInputKey(e.key);
        ASSERT_NE(port, nullptr) << e.key.toStdString();
        const auto connection = port->upstreamConnection();
        ASSERT_NE(connection, nullptr) << e.key.toStdString();
        EXPECT_EQ(connection->sourcePort()->owner()->id(), e.feederID) << e.key.toStdString();
        // A published input of the macro is a proxy, and the port it was published from belongs to
        // the inner processor. Its owner shows whether the published record came back on the right
        // port.
        const auto proxy = std::dynamic_pointer_cast<TKPortProxy>(port);
        ASSERT_NE(proxy, nullptr);
        ASSERT_NE(proxy->publishedFromPort(), nullptr);
        EXPECT_EQ(proxy->publishedFromPort()->owner()->id(), e.publishedOwnerID) << e.key.toStdString();
    }
}

} // namespace
