// The groups editor: group and port reordering by drops, a port leaving its group at drag start,
// published ports joining a group, foreign drops, name editing per language and kind, and value
// editors only for ports of the container shown; real drags end on release and on Escape.

#include "TKCanvasTestSupport.h"
#include "TKFakeInput.h"

#include "Canvas/ParameterGroupRow.h"
#include "Canvas/ParameterNameView.h"
#include "Canvas/PublishedPortAndParameterGroupView.h"
#include "Editor/ParameterGroup.h"
#include "Editor/ParameterPort.h"
#include "Editor/TKPortValueTestGraph.h"
#include "Editor/Views/PortValueView.h"

#include "PortLocalization.h"
#include "TKPortNumber.h"

#include <QComboBox>
#include <QDrag>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

using Kind = ParameterGroupRow::Kind;
using tkportvaluetest::PortValueTestGraph;

class PublishedPortAndParameterGroupViewTest : public tkcanvastest::WidgetHostFixture {
protected:
    void SetUp() override
    {
        WidgetHostFixture::SetUp();
        for (const char* key : {"p1", "p2", "p3", "q"}) {
            auto port = PortValueTestGraph::addPort<TKPortNumber>(root(), QString::fromLatin1(key));
            port->setDisplayName(QString::fromLatin1(key));
        }
        controller->updateAssignablePorts();
    }

    // Groups A, B and C (ids and names alike); group A holds p1, p2 and p3 in that order; q is in
    // no group.
    void makeGroups()
    {
        controller->removeAllParameterGroups();
        for (const char* name : {"A", "B", "C"}) {
            controller->addParameterGroup();
            const auto group = controller->parameterGroupsArray().back();
            group->setDisplayName(QString::fromLatin1(name));
        }
        for (const char* key : {"p1", "p2", "p3"})
            controller->addPort(entry(QString::fromLatin1(key)), group("A"));
    }

    std::shared_ptr<ParameterGroup> group(const QString& name) const
    {
        for (const auto& group : controller->parameterGroupsArray()) {
            if (group->displayName() == name)
                return group;
        }
        return nullptr;
    }

    // The entry of the port key, grouped or not.
    std::shared_ptr<ParameterPort> entry(const QString& key) const
    {
        for (const auto& entry : controller->assignablePorts()) {
            if (entry->portKey() == key)
                return entry;
        }
        for (const auto& group : controller->parameterGroupsArray()) {
            for (const auto& entry : group->ports()) {
                if (entry->portKey() == key)
                    return entry;
            }
        }
        return nullptr;
    }

    std::shared_ptr<ParameterPort> entryWithID(const QString& id) const
    {
        for (const auto& entry : controller->assignablePorts()) {
            if (entry->id() == id)
                return entry;
        }
        for (const auto& group : controller->parameterGroupsArray()) {
            for (const auto& entry : group->ports()) {
                if (entry->id() == id)
                    return entry;
            }
        }
        return nullptr;
    }

    PublishedPortAndParameterGroupView& makeView()
    {
        view = new PublishedPortAndParameterGroupView(
            controller, {[this] { return static_cast<int>(controller->selectedLocalization()); },
                         [this](int index) { controller->setSelectedLocalization(index); }},
            host.get());
        hostLayout->addWidget(view);
        showHost(QSize(500, 700));
        return *view;
    }

    QStringList groupNames() const
    {
        QStringList names;
        for (const auto& group : controller->parameterGroupsArray())
            names << group->displayName();
        return names;
    }

    QStringList portKeys(const std::shared_ptr<ParameterGroup>& group) const
    {
        QStringList keys;
        for (const auto& entry : group->ports())
            keys << entry->portKey();
        return keys;
    }

    QStringList assignableKeys() const
    {
        QStringList keys;
        for (const auto& entry : controller->assignablePorts())
            keys << entry->portKey();
        return keys;
    }

    // The rows, top to bottom: "G:<name>" for a group, "P:<key>" for a port of a group,
    // "A:<key>" for a published port in no group.
    QStringList shownRows() const
    {
        QStringList rows;
        for (const ParameterGroupRow* row : view->rows()) {
            if (row->kind() == Kind::groupName) {
                rows << "G:" + row->nameView()->label()->text();
                continue;
            }
            const auto shown = entryWithID(row->entryID());
            rows << (row->kind() == Kind::groupPort ? "P:" : "A:") + (shown ? shown->portKey() : QStringLiteral("?"));
        }
        return rows;
    }

    void drop(ParameterGroupRow* row, const QByteArray& payload)
    {
        ASSERT_NE(row, nullptr);
        QMimeData data;
        data.setData(QStringLiteral("text/plain"), payload);
        // As a drag does: the widget that accepts the entering drag receives the drop.
        QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(row, &enter);
        QDropEvent event(QPointF(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(row, &event);
        settle();
    }

    // A drag from the row (its drag-start work included) released on the target row, or nowhere.
    void dragAndDrop(ParameterGroupRow* source, ParameterGroupRow* target)
    {
        ASSERT_NE(source, nullptr);
        std::unique_ptr<QMimeData> data(source->beginDrag());
        const QByteArray payload = data->data(QStringLiteral("text/plain"));
        if (target)
            drop(target, payload);
        settle();
    }

    ParameterGroupRow* groupRow(const QString& name) const { return view->groupRow(group(name)->id()); }
    ParameterGroupRow* portRow(const QString& key) const { return view->portRow(entry(key)->id()); }

    PublishedPortAndParameterGroupView* view = nullptr;
};

TEST_F(PublishedPortAndParameterGroupViewTest, ListsGroupsWithTheirPortsThenThePublishedPorts)
{
    makeGroups();
    makeView();
    EXPECT_EQ(shownRows(), (QStringList{"G:A", "P:p1", "P:p2", "P:p3", "G:B", "G:C", "A:q"}));
    EXPECT_EQ(view->languagePicker()->count(), 2);
    EXPECT_EQ(view->languagePicker()->itemText(0), "en");
    EXPECT_EQ(view->languagePicker()->itemText(1), "de");

    undoManager->markSaved();
    QTest::mouseClick(view->addGroupButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(groupNames(), (QStringList{"A", "B", "C", "New Group"}));
    EXPECT_EQ(shownRows().value(6), "G:New Group");
    EXPECT_TRUE(undoManager->hasUnsavedChanges());
    EXPECT_FALSE(undoManager->canUndo());
}

TEST_F(PublishedPortAndParameterGroupViewTest, AGroupDroppedOnAnotherTakesItsPlace)
{
    struct Case {
        QString dragged;
        QString target;
        QStringList expected;
    };
    const Case cases[] = {
        {"A", "C", {"B", "C", "A"}},
        {"C", "A", {"C", "A", "B"}},
        {"A", "B", {"B", "A", "C"}},
        {"B", "B", {"A", "B", "C"}},
    };
    for (const Case& c : cases) {
        makeGroups();
        if (!view)
            makeView();
        settle();
        undoManager->markSaved();
        drop(groupRow(c.target), group(c.dragged)->id().toUtf8());
        EXPECT_EQ(groupNames(), c.expected) << c.dragged.toStdString() << " on " << c.target.toStdString();
        EXPECT_EQ(undoManager->hasUnsavedChanges(), c.dragged != c.target);
    }
    // Dropped on one of its own port rows: as if dropped on its own name.
    makeGroups();
    settle();
    drop(portRow("p2"), group("A")->id().toUtf8());
    EXPECT_EQ(groupNames(), (QStringList{"A", "B", "C"}));
    // On another group's port row: as if on that group's name.
    controller->addPort(entry("q"), group("C"));
    settle();
    drop(portRow("q"), group("A")->id().toUtf8());
    EXPECT_EQ(groupNames(), (QStringList{"B", "C", "A"}));
}

TEST_F(PublishedPortAndParameterGroupViewTest, AGroupsPortDraggedOntoARowLandsThere)
{
    struct Case {
        QString dragged;
        QString target; // a port key, or "" for the group's name row
        QStringList expected;
    };
    const Case cases[] = {
        {"p3", "p1", {"p3", "p1", "p2"}},
        {"p1", "p3", {"p2", "p1", "p3"}},
        {"p1", "", {"p2", "p3", "p1"}},
    };
    for (const Case& c : cases) {
        makeGroups();
        if (!view)
            makeView();
        settle();
        dragAndDrop(portRow(c.dragged), c.target.isEmpty() ? groupRow("A") : portRow(c.target));
        EXPECT_EQ(portKeys(group("A")), c.expected) << c.dragged.toStdString() << " on " << c.target.toStdString();
        EXPECT_EQ(assignableKeys(), QStringList{"q"});
    }
}

TEST_F(PublishedPortAndParameterGroupViewTest, APublishedPortDroppedOnAGroupJoinsItLast)
{
    makeGroups();
    makeView();
    dragAndDrop(portRow("q"), groupRow("A"));
    EXPECT_EQ(portKeys(group("A")), (QStringList{"p1", "p2", "p3", "q"}));
    EXPECT_TRUE(assignableKeys().isEmpty());
    EXPECT_EQ(shownRows(), (QStringList{"G:A", "P:p1", "P:p2", "P:p3", "P:q", "G:B", "G:C"}));
}

TEST_F(PublishedPortAndParameterGroupViewTest, AGroupsPortReleasedNowhereReturnsLastToThePublishedPorts)
{
    makeGroups();
    makeView();
    dragAndDrop(portRow("p2"), nullptr);
    EXPECT_EQ(portKeys(group("A")), (QStringList{"p1", "p3"}));
    EXPECT_EQ(assignableKeys(), (QStringList{"q", "p2"}));
    EXPECT_EQ(shownRows().last(), "A:p2");

    // Released on a published port row, which takes no drops: the same.
    dragAndDrop(portRow("p1"), portRow("q"));
    EXPECT_EQ(assignableKeys(), (QStringList{"q", "p2", "p1"}));
    EXPECT_FALSE(portRow("q")->acceptDrops());
}

TEST_F(PublishedPortAndParameterGroupViewTest, ForeignDropsChangeNothing)
{
    makeGroups();
    makeView();
    undoManager->markSaved();
    const QStringList before = shownRows();
    const QByteArray payloads[] = {
        QByteArray("hello"),
        QByteArray(),
        QByteArray("\xff\xfe\x41", 3),
        entry("p1")->id().toUtf8(), // grouped already: not a published port
        group("B")->id().toUtf8() + "x",
    };
    for (const QByteArray& payload : payloads) {
        drop(groupRow("B"), payload);
        drop(portRow("p2"), payload);
        EXPECT_EQ(shownRows(), before) << payload.toHex().toStdString();
    }
    EXPECT_FALSE(undoManager->hasUnsavedChanges());
}

TEST_F(PublishedPortAndParameterGroupViewTest, TheRemoveMenuItemUngroupsTheGroupsPorts)
{
    makeGroups();
    makeView();
    QMenu* menu = groupRow("A")->contextMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "remove");
    EXPECT_EQ(portRow("p1")->contextMenu(), nullptr);
    menu->actions()[0]->trigger();
    settle();
    EXPECT_EQ(groupNames(), (QStringList{"B", "C"}));
    EXPECT_EQ(assignableKeys(), (QStringList{"q", "p1", "p2", "p3"}));
}

TEST_F(PublishedPortAndParameterGroupViewTest, DoubleClickEditsAGroupNameAndAClickEndsIt)
{
    makeGroups();
    makeView();
    QTest::mouseDClick(groupRow("B"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(view->parameterGroupNameEditable());
    EXPECT_EQ(view->selectedGroupID(), group("B")->id());
    ParameterNameView* name = groupRow("B")->nameView();
    ASSERT_TRUE(name->isEditing());
    EXPECT_TRUE(name->field()->isVisible());
    EXPECT_FALSE(groupRow("A")->nameView()->isEditing());

    undoManager->markSaved();
    name->field()->selectAll();
    QTest::keyClicks(name->field(), "Bass");
    EXPECT_EQ(group("Bass"), controller->parameterGroupsArray()[1]);
    EXPECT_TRUE(undoManager->hasUnsavedChanges());

    // Port rows are a kind of their own: a click there leaves the group name in editing.
    QTest::mouseClick(portRow("p1"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(groupRow("Bass")->nameView()->isEditing());

    // A double click on another group moves the field; a single click on any group row ends it.
    QTest::mouseDClick(groupRow("C"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(groupRow("Bass")->nameView()->isEditing());
    EXPECT_TRUE(groupRow("C")->nameView()->isEditing());
    QTest::mouseClick(groupRow("A"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(view->parameterGroupNameEditable());
    EXPECT_FALSE(groupRow("C")->nameView()->isEditing());
    EXPECT_EQ(groupRow("C")->nameView()->label()->text(), "C");
}

TEST_F(PublishedPortAndParameterGroupViewTest, PortNamesAreEditedInTheSelectedLanguage)
{
    makeGroups();
    const QString portID = entry("p1")->portID();
    auto localizer = controller->portNameLocalizer();
    localizer->addLocalization(portID, "en", "Level");
    localizer->addLocalization(portID, "de", "Pegel");
    makeView();
    EXPECT_EQ(portRow("p1")->nameView()->label()->text(), "Level");
    EXPECT_EQ(portRow("p2")->nameView()->label()->text(), QString()); // no name in the language

    QTest::mouseDClick(portRow("p1"), Qt::LeftButton);
    settle();
    ParameterNameView* name = portRow("p1")->nameView();
    ASSERT_TRUE(name->isEditing());
    name->field()->selectAll();
    QTest::keyClicks(name->field(), "Volume");
    EXPECT_EQ(localizer->perIDDirectory().value(portID).value("en"), "Volume");
    EXPECT_EQ(localizer->perIDDirectory().value(portID).value("de"), "Pegel");
    EXPECT_EQ(entry("p1")->displayName(), "p1");

    QTest::mouseClick(portRow("q"), Qt::LeftButton);
    settle();
    view->languagePicker()->setCurrentIndex(1);
    Q_EMIT view->languagePicker()->activated(1);
    settle();
    EXPECT_EQ(controller->selectedLocalization(), 1);
    EXPECT_EQ(portRow("p1")->nameView()->label()->text(), "Pegel");
}

TEST_F(PublishedPortAndParameterGroupViewTest, ValueEditorsOnlyForInputsOfTheContainerShown)
{
    makeGroups();
    // A macro with inputs of the same keys: the entries stay, but name no port of it.
    auto macro = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestMacro>(root());
    for (const char* key : {"p1", "p2", "p3", "q"})
        PortValueTestGraph::addPort<TKPortNumber>(macro, QString::fromLatin1(key));
    makeView();
    ASSERT_NE(portRow("p1")->valueView(), nullptr);
    EXPECT_EQ(portRow("p1")->valueView()->port(), root()->getPortForInputKey("p1"));
    EXPECT_EQ(portRow("p1")->valueView()->portValueWidth(), 100);
    ASSERT_NE(portRow("q")->valueView(), nullptr);

    controller->enterPatch(macro);
    settle();
    ASSERT_NE(portRow("p1"), nullptr);
    for (const ParameterGroupRow* row : view->rows())
        EXPECT_EQ(row->valueView(), nullptr);
}

// Real drags from the rows through the window system (Xvfb; skipped elsewhere): the pointer and
// the keys come from the X server's test extension, so the drag runs its own event loop as it
// does for a person.
class ParameterGroupDragOnScreenTest : public PublishedPortAndParameterGroupViewTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs a display (runs under Xvfb)";
        PublishedPortAndParameterGroupViewTest::SetUp();
        if (!input.isValid())
            GTEST_SKIP() << "no X test extension";
        makeGroups();
        makeView();
        host->move(0, 0);
        ASSERT_TRUE(tkeditortest::processUntil([&] { return host->windowHandle() && host->windowHandle()->isExposed(); }));
        tktest::FakeInput::settle();
    }

    static QPoint centreOnScreen(const QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

    // The steps, run inside the drag's own event loop; true once the drag has returned by itself.
    bool runSteps(const std::vector<std::function<void()>>& steps)
    {
        return tktest::FakeInput::runDragSteps(steps, [&] { return view->isDragging(); });
    }

    tktest::FakeInput input;
};

TEST_F(ParameterGroupDragOnScreenTest, DragEndsOnReleaseAndOnEscape)
{
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "release on group B");
        makeGroups();
        settle();
        const QPoint from = centreOnScreen(portRow(QStringLiteral("p1")));
        const QPoint to = centreOnScreen(groupRow(QStringLiteral("B")));
        bool sawDrag = false;
        std::vector<std::function<void()>> steps = {
            [&] { input.pointAt(from.x(), from.y()); },
            [&] { input.buttonDown(); },
            [&] { input.pointAt(from.x(), from.y() + 8); },
            [&] { input.pointAt(from.x(), from.y() + 20); },
            [&] { input.pointAt(to.x(), to.y() - 2); },
            [&] {
                sawDrag = view->isDragging();
                input.pointAt(to.x(), to.y());
            },
        };
        if (escape) {
            steps.push_back([&] { input.sendChord(QStringLiteral("Escape")); });
            steps.push_back([&] { input.buttonUp(); });
        } else {
            steps.push_back([&] { input.buttonUp(); });
        }
        ASSERT_TRUE(runSteps(steps)) << "the drag never ended";
        EXPECT_TRUE(sawDrag);
        settle();
        tktest::FakeInput::settle();
        // The port left group A at the drag's start; a release on B puts it there, Escape leaves
        // it with the published ports in no group.
        EXPECT_EQ(portKeys(group(QStringLiteral("A"))), (QStringList{"p2", "p3"}));
        if (escape) {
            EXPECT_TRUE(portKeys(group(QStringLiteral("B"))).isEmpty());
            EXPECT_TRUE(assignableKeys().contains(QStringLiteral("p1")));
        } else {
            EXPECT_EQ(portKeys(group(QStringLiteral("B"))), (QStringList{"p1"}));
        }
        // The rows show the model, and the editor answers clicks again.
        ASSERT_NE(portRow(QStringLiteral("p1")), nullptr);
        EXPECT_EQ(portRow(QStringLiteral("p1"))->groupID(), escape ? QString() : group(QStringLiteral("B"))->id());
        const QPoint name = centreOnScreen(groupRow(QStringLiteral("C")));
        input.click(name.x(), name.y());
        input.click(name.x(), name.y() + 1);
        EXPECT_FALSE(view->isDragging());
    }
}

} // namespace
