/*
 * Fits the shared ports panel to the right side of the canvas: the base class receives the texts,
 * the trailing side and the visibility bindings, and asks this class whether the current patch has
 * outputs and for the widget that lists them.
 */
#include "PublishedOutputPortsControllerView.h"

#include "PublishedOutputPortsView.h"

#include "Editor/EditorController.h"

#include "TKPatch.h"

PublishedOutputPortsControllerView::PublishedOutputPortsControllerView(std::shared_ptr<EditorController> controller,
                                                                       EditorBinding<bool> publishedOutputPortsViewVisible,
                                                                       EditorBinding<bool> showPublishedOutputs,
                                                                       QWidget* parent)
    : PublishedPortsPanel(std::move(controller), std::move(publishedOutputPortsViewVisible), std::move(showPublishedOutputs),
                          Side::trailing,
                          {QStringLiteral("Published Output Ports ▶"), QStringLiteral("◀"), tr("Published Output-Ports"), 17},
                          parent)
{
    // Has to wait for this constructor: from the base constructor the overrides of hasPorts and
    // makeList would not be reached.
    refresh();
}

bool PublishedOutputPortsControllerView::hasPorts() const
{
    return !controller()->currentPatch()->outputPorts().empty();
}

QWidget* PublishedOutputPortsControllerView::makeList()
{
    return new PublishedOutputPortsView(controller(), this);
}
