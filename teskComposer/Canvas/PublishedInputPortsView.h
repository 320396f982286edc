#pragma once

#include "DeferredRefresh.h"

#include <QWidget>

#include <memory>
#include <vector>

class EditorController;
class ParameterPort;
class PublishedInputPortRow;
class QScrollArea;
class TKPatch;
class QVBoxLayout;

// The list of the published input ports that are in no parameter group, one row per entry with
// its key and value editor, in a 200-wide scrolling column. Coming on screen it rebuilds the
// controller's entries; afterwards it follows the controller.
class PublishedInputPortsView : public QWidget {
    Q_OBJECT

public:
    explicit PublishedInputPortsView(std::shared_ptr<EditorController> controller, QWidget* parent = nullptr);

    // Rebuilds the rows when the entries changed (done by itself on the turn after each change).
    void refresh();

    QScrollArea* scrollArea() const { return m_scrollArea; }
    const QList<PublishedInputPortRow*>& rows() const { return m_rows; }

private:
    std::shared_ptr<EditorController> m_controller;
    DeferredRefresh m_refresh;
    QScrollArea* m_scrollArea = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QList<PublishedInputPortRow*> m_rows;
    std::vector<std::weak_ptr<ParameterPort>> m_entries;
    std::weak_ptr<TKPatch> m_container;
};
