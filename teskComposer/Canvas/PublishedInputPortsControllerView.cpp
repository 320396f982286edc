/*
 * Fits the shared ports panel to the left side of the canvas: it gives the base class the texts
 * and visibility bindings, and answers whether the current patch has inputs and which list widget
 * shows them.
 */
#include "PublishedInputPortsControllerView.h"

#include "PublishedInputPortsView.h"

#include "Editor/EditorController.h"

#include "TKPatch.h"

PublishedInputPortsControllerView::PublishedInputPortsControllerView(std::shared_ptr<EditorController> controller,
                                                                     EditorBinding<bool> publishedInputPortsViewVisible,
                                                                     EditorBinding<bool> showPublishedInputs,
                                                                     QWidget* parent)
    : PublishedPortsPanel(std::move(controller), std::move(publishedInputPortsViewVisible), std::move(showPublishedInputs),
                          Side::leading,
                          {QStringLiteral("◀ Published Input Ports"), QStringLiteral("▶"), tr("Published Input-Ports"), -15},
                          parent)
{
    // Called here because virtual calls made while the base constructor runs do not reach this
    // class's hasPorts and makeList.
    refresh();
}

bool PublishedInputPortsControllerView::hasPorts() const
{
    return !controller()->currentPatch()->inputPorts().empty();
}

QWidget* PublishedInputPortsControllerView::makeList()
{
    return new PublishedInputPortsView(controller(), this);
}
