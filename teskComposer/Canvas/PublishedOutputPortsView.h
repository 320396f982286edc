#pragma once

#include "DeferredRefresh.h"

#include <QWidget>

#include <memory>
#include <vector>

class EditorController;
class QScrollArea;
class QVBoxLayout;
class TKPort;

// The list of the output ports of the patch being edited, in its order, each with its name and
// live value ("_Output_Image" by name alone), in a 200-wide scrolling column. Display only.
class PublishedOutputPortsView : public QWidget {
    Q_OBJECT

public:
    explicit PublishedOutputPortsView(std::shared_ptr<EditorController> controller, QWidget* parent = nullptr);

    // Rebuilds the rows when the ports changed (done by itself on the turn after each change).
    void refresh();

    QScrollArea* scrollArea() const { return m_scrollArea; }
    // One widget per port: a plain label for "_Output_Image", else a PortValueView.
    QList<QWidget*> rows() const { return m_rows; }

private:
    std::shared_ptr<EditorController> m_controller;
    DeferredRefresh m_refresh;
    QScrollArea* m_scrollArea = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QList<QWidget*> m_rows;
    std::vector<std::weak_ptr<TKPort>> m_ports;
};
