// Port rows in patch nodes: where dots and editors sit, the published label and its menu, the dot
// frames the editor reads (zoom leaves them, moves carry them and the lines along), the dot's
// menu and inspector, and names drawn as their characters.

#include "TKCanvasTestSupport.h"

#include "Canvas/PortCircleView.h"
#include "Canvas/PortPopoverPanels.h"
#include "Canvas/PortNameView.h"
#include "Canvas/PortView.h"
#include "Editor/ParameterPort.h"
#include "Editor/Views/PaintedPortValueRow.h"
#include "Editor/Views/PortValuePopover.h"

#include "TKCompositionConstants.h"
#include "TKPatch.h"
#include "TKPortGeneric.h"
#include "Editor/EditorColors.h"
#include "Patches/Routing/TKPatchSplitter.h"

#include <QAction>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

using tkcanvastest::CanvasFixture;

class PortViewTest : public CanvasFixture {
protected:
    void SetUp() override
    {
        CanvasFixture::SetUp();
        patch = addProcessor(QPointF(300, 200));
        input = patch->inputPorts().front();
        output = patch->outputPorts().front();
        makeView();
    }

    PortView* rowFor(const TKPortPtr& port) const
    {
        QGraphicsItem* node = view->itemForPatch(port->owner().get());
        if (!node)
            return nullptr;
        for (PortView* row : PortView::rowsOf(*node)) {
            if (row->port() == port)
                return row;
        }
        return nullptr;
    }

    QRectF frameOf(const TKPortPtr& port) const { return controller->portFrames().value(port).value_or(QRectF()); }

    void triggerAction(const QList<QAction*>& actions, const QString& title)
    {
        for (QAction* action : actions) {
            if (action->text() == title) {
                EXPECT_TRUE(action->isEnabled()) << title.toStdString();
                action->trigger();
            }
            delete action;
        }
        settle();
    }

    QStringList assignableKeys()
    {
        QStringList keys;
        for (const auto& entry : controller->assignablePorts())
            keys << entry->portKey();
        return keys;
    }

    std::shared_ptr<TKPatch> patch;
    TKPortPtr input, output;
};

TEST_F(PortViewTest, DotsStickOutOfTheirRowsAndReportTheirFrames)
{
    PortView* in = rowFor(input);
    PortView* out = rowFor(output);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    // An input: dot, then the value editor; an output: name, then dot.
    ASSERT_NE(in->circle(), nullptr);
    ASSERT_NE(in->valueRow(), nullptr);
    EXPECT_EQ(in->nameView(), nullptr);
    ASSERT_NE(out->circle(), nullptr);
    ASSERT_NE(out->nameView(), nullptr);
    EXPECT_EQ(out->valueRow(), nullptr);

    const QRectF inRow = in->sceneBoundingRect();
    const QRectF inDot = in->circle()->sceneBoundingRect();
    EXPECT_DOUBLE_EQ(inDot.left(), inRow.left() - 5);
    EXPECT_DOUBLE_EQ(inDot.center().y(), inRow.center().y());
    EXPECT_EQ(inDot.size(), QSizeF(10, 10));
    EXPECT_DOUBLE_EQ(in->valueRow()->sceneBoundingRect().left(), inRow.left() + 10);
    EXPECT_DOUBLE_EQ(in->valueRow()->boundingRect().width(), 140);

    const QRectF outRow = out->sceneBoundingRect();
    const QRectF outDot = out->circle()->sceneBoundingRect();
    EXPECT_DOUBLE_EQ(outDot.right(), outRow.right() + 5);
    EXPECT_EQ(outRow.size(), QSizeF(75, 20));
    EXPECT_EQ(inRow.size(), QSizeF(150, 20));

    EXPECT_EQ(frameOf(input), inDot);
    EXPECT_EQ(frameOf(output), outDot);
}

TEST_F(PortViewTest, SplitterRowsAreNarrowAndNameless)
{
    const auto splitter = tkeditortest::addPatch<TKPatchSplitter>(root());
    splitter->setSplitterType(TKCompositionConstants::TKPortTypeNumber);
    splitter->setPosition(QPointF(300, 400));
    settle();
    PortView* in = rowFor(splitter->inputPorts().front());
    PortView* out = rowFor(splitter->outputPorts().front());
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(in->sizes().portViewWidth, 90);
    EXPECT_EQ(out->sizes().portViewWidth, 10);
    EXPECT_FALSE(in->sizes().showPortNames);
    EXPECT_FALSE(out->sizes().showPortNames);
    EXPECT_DOUBLE_EQ(out->circle()->sceneBoundingRect().right(), out->sceneBoundingRect().right() + 5);
}

TEST_F(PortViewTest, PublishedPortsShowTheirKeyUntilUnpublished)
{
    struct Case {
        const char* name;
        bool input;
        QString publish;
        QString unpublish;
    };
    const Case cases[] = {
        {"input", true, QStringLiteral("Publish Input Port"), QStringLiteral("Unpublish Input Port")},
        {"output", false, QStringLiteral("Publish Output Port"), QStringLiteral("Unpublish Output Port")},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const TKPortPtr port = testCase.input ? input : output;
        PortView* row = rowFor(port);
        ASSERT_NE(row, nullptr);
        ASSERT_NE(row->circle(), nullptr);
        triggerAction(row->circle()->contextMenuActions(nullptr), testCase.publish);
        ASSERT_TRUE(port->portIsPublished());
        EXPECT_TRUE(row->showsPublishedLabel());
        EXPECT_EQ(row->publishedKey(), port->key());
        EXPECT_EQ(row->circle(), nullptr);
        EXPECT_EQ(row->valueRow(), nullptr);
        EXPECT_EQ(row->nameView(), nullptr);
        EXPECT_EQ(row->toolTip(), QStringLiteral("Click on the port for information"));
        // The label lies on the row's own side.
        const QRectF label = row->publishedLabelRect();
        EXPECT_FALSE(label.isEmpty());
        EXPECT_DOUBLE_EQ(testCase.input ? label.left() : label.right(), testCase.input ? 0 : row->boundingRect().right());
        if (testCase.input) {
            EXPECT_TRUE(assignableKeys().contains(port->key()));
        }
        // A click on the label opens the port's inspector.
        const QPointF labelCentre = row->mapToScene(label.center());
        mouse(QEvent::MouseButtonPress, toViewport(labelCentre));
        mouse(QEvent::MouseButtonRelease, toViewport(labelCentre));
        settle();
        ASSERT_NE(row->inspectorPopover(), nullptr);
        EXPECT_FALSE(row->inspectorPopover()->content()->children().isEmpty());
        row->inspectorPopover()->close();
        settle();

        triggerAction(row->publishedLabelMenuActions(nullptr), testCase.unpublish);
        EXPECT_FALSE(port->portIsPublished());
        EXPECT_FALSE(row->showsPublishedLabel());
        ASSERT_NE(row->circle(), nullptr);
        EXPECT_EQ(row->valueRow() != nullptr, testCase.input);
        EXPECT_EQ(row->nameView() != nullptr, !testCase.input);
        if (testCase.input) {
            EXPECT_FALSE(assignableKeys().contains(port->key()));
        }
        // The new dot reported where it is.
        EXPECT_EQ(frameOf(port), row->circle()->sceneBoundingRect());
    }
}

TEST_F(PortViewTest, UnpublishIsDisabledForTheMainImageKeys)
{
    struct Case {
        const char* name;
        bool input;
        QString key;
        bool enabled;
    };
    const Case cases[] = {
        {"input image", true, TKCompositionConstants::TKCompositionInputImageKey, false},
        {"output image", false, TKCompositionConstants::TKCompositionOutputImageKey, false},
        {"other key", true, QStringLiteral("Level"), true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const TKPortPtr port = testCase.input ? input : output;
        if (testCase.input)
            root()->publishSubnodeInputPort(port, patch, testCase.key);
        else
            root()->publishSubnodeOutputPort(port, patch, testCase.key);
        settle();
        PortView* row = rowFor(port);
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(row->showsPublishedLabel());
        EXPECT_EQ(row->publishedKey(), testCase.key);
        const QList<QAction*> actions = row->publishedLabelMenuActions(nullptr);
        ASSERT_EQ(actions.size(), 1);
        EXPECT_EQ(actions.front()->isEnabled(), testCase.enabled);
        qDeleteAll(actions);
        if (testCase.input)
            root()->unpublishSubnodeInputPort(port, patch);
        else
            root()->unpublishSubnodeOutputPort(port, patch);
        settle();
    }
}

TEST_F(PortViewTest, ZoomKeepsFramesAndMovesCarryThemWithTheirLines)
{
    const auto other = addProcessor(QPointF(650, 300));
    const TKPortPtr otherIn = other->inputPorts().front();
    const auto connection = root()->connect(output, otherIn);
    settle();
    const QRectF before = frameOf(input);
    ASSERT_FALSE(before.isNull());

    controller->setZoomFactor(2.0);
    settle();
    EXPECT_EQ(frameOf(input), before);

    other->setPosition(QPointF(700, 360));
    settle();
    const QRectF moved = frameOf(otherIn);
    PortView* row = rowFor(otherIn);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(moved, row->circle()->sceneBoundingRect());
    ConnectionView* line = view->itemForConnection(connection.get());
    ASSERT_NE(line, nullptr);
    const auto ends = line->endPoints();
    ASSERT_TRUE(ends.has_value());
    EXPECT_EQ(ends->first, frameOf(output).center());
    EXPECT_EQ(ends->second, moved.center());
}

TEST_F(PortViewTest, DotMenuIsLabelledByDirection)
{
    struct Case {
        const char* name;
        TKPortPtr port;
        QStringList entries;
    };
    const Case cases[] = {
        {"input", input, {QStringLiteral("Publish Input Port"), QStringLiteral("Insert Input Splitter")}},
        {"output", output, {QStringLiteral("Publish Output Port"), QStringLiteral("Insert Output Splitter")}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        shownMenus.clear();
        rightClick(frameOf(testCase.port).center());
        ASSERT_EQ(shownMenus.size(), 1);
        EXPECT_EQ(shownMenus.front(), testCase.entries);
    }
}

TEST_F(PortViewTest, InsertedSplitterSitsLeftOfTheDotAndGetsANode)
{
    PortView* row = rowFor(input);
    ASSERT_NE(row, nullptr);
    const QRectF dot = frameOf(input);
    triggerAction(row->circle()->contextMenuActions(nullptr), QStringLiteral("Insert Input Splitter"));
    std::shared_ptr<TKPatch> splitter;
    for (const auto& subnode : root()->subnodes()) {
        if (std::dynamic_pointer_cast<TKPatchSplitter>(subnode))
            splitter = subnode;
    }
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(splitter->position(), dot.topLeft() - QPointF(150, 0));
    EXPECT_NE(view->itemForPatch(splitter.get()), nullptr);
    EXPECT_NE(input->upstreamConnection(), nullptr);
}

TEST_F(PortViewTest, ClickOnADotOpensItsInspector)
{
    auto generic = std::make_shared<TKPortGeneric>(patch, QStringLiteral("Any"), std::nullopt, TKPortDirection::input);
    patch->addInputPort(generic);
    settle();
    struct Case {
        const char* name;
        TKPortPtr port;
        bool inspector;
    };
    const Case cases[] = {{"number", input, true}, {"generic", generic, false}};
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        PortView* row = rowFor(testCase.port);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(PortPopoverPanels::adopts(*testCase.port), testCase.inspector);
        const QPointF centre = frameOf(testCase.port).center();
        mouse(QEvent::MouseButtonPress, toViewport(centre));
        mouse(QEvent::MouseButtonRelease, toViewport(centre));
        settle();
        PortValuePopover* popover = row->circle()->inspectorPopover();
        ASSERT_NE(popover, nullptr);
        EXPECT_EQ(controller->uiState(), TKUIState::idle);
        // Without an inspector the popover is an empty panel.
        ASSERT_NE(popover->content(), nullptr);
        EXPECT_EQ(!popover->content()->children().isEmpty(), testCase.inspector);
        popover->close();
        settle();
    }
    EXPECT_EQ(rowFor(input)->circle()->toolTip(), QStringLiteral("Click on the port for information"));
}

TEST_F(PortViewTest, NamesHoldingMarkupAreDrawnAsTheirCharacters)
{
    const QString markup = QStringLiteral("<b>Bold</b> &amp; <img src=\"x.png\">");
    output->setDisplayName(markup);
    EXPECT_EQ(PortNameView::text(*output), markup);

    // Drawn like the characters themselves, not like the markup's rendering.
    PortNameView name(output, true, 400);
    QImage drawn(400, 12, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    QImage expected = drawn;
    {
        QPainter painter(&drawn);
        name.paint(&painter, nullptr, nullptr);
    }
    {
        QPainter painter(&expected);
        painter.setPen(EditorColors::currentAppearance() == EditorColors::Appearance::dark ? Qt::white : Qt::black);
        painter.drawText(QRectF(0, 0, 400, 12), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, markup);
    }
    EXPECT_EQ(drawn, expected);

    // A published port shows its published key, whatever its display name.
    root()->publishSubnodeOutputPort(output, patch, QStringLiteral("Shown"));
    EXPECT_EQ(PortNameView::text(*output), QStringLiteral("Shown"));
    PortNameView hidden(output, false, 400);
    EXPECT_EQ(hidden.text(), QString());
    EXPECT_EQ(hidden.boundingRect().width(), 0);
}

} // namespace
