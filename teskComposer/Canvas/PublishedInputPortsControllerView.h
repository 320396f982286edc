#pragma once

#include "PublishedPortsPanel.h"

// The panel at the left of the canvas listing the published input ports that are in no
// parameter group, collapsible to a narrow tab.
class PublishedInputPortsControllerView : public PublishedPortsPanel {
    Q_OBJECT

public:
    PublishedInputPortsControllerView(std::shared_ptr<EditorController> controller,
                                      EditorBinding<bool> publishedInputPortsViewVisible,
                                      EditorBinding<bool> showPublishedInputs, QWidget* parent = nullptr);

protected:
    bool hasPorts() const override;
    QWidget* makeList() override;
};
