#pragma once

#include "PublishedPortsPanel.h"

// The panel at the right of the canvas listing the output ports of the patch being edited (what
// the composition or the macro publishes), collapsible to a narrow tab.
class PublishedOutputPortsControllerView : public PublishedPortsPanel {
    Q_OBJECT

public:
    PublishedOutputPortsControllerView(std::shared_ptr<EditorController> controller,
                                       EditorBinding<bool> publishedOutputPortsViewVisible,
                                       EditorBinding<bool> showPublishedOutputs, QWidget* parent = nullptr);

protected:
    bool hasPorts() const override;
    QWidget* makeList() override;
};
