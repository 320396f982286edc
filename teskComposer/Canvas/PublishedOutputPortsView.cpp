/*
 * Lists the current patch's outputs as display-only widgets and rebuilds all of them when the
 * ports or their order change. The constructor makes the column, follows the controller and fills
 * the list; after that, the deferred refresh compares the ports and stops early if they are the
 * same.
 */
#include "PublishedOutputPortsView.h"

#include "PublishedPortsPanel.h"

#include "Editor/EditorController.h"
#include "Editor/Views/PortValueView.h"

#include "TKCompositionConstants.h"
#include "TKPatch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

PublishedOutputPortsView::PublishedOutputPortsView(std::shared_ptr<EditorController> controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(std::move(controller))
    , m_refresh(this, [this] { refresh(); })
{
    m_rowsLayout = PublishedPortsPanel::makeListColumn(this, m_scrollArea);

    m_refresh.follow(m_controller);
    refresh();
}

void PublishedOutputPortsView::refresh()
{
    const std::vector<TKPortPtr>& ports = m_controller->currentPatch()->outputPorts();
    // Ports are compared by identity and position, so a new value or name alone rebuilds nothing.
    // A deleted port locks to null and never equals a live one, even if a new port reuses its
    // address.
    const bool same = std::equal(ports.begin(), ports.end(), m_ports.begin(), m_ports.end(),
                                 [](const TKPortPtr& port, const std::weak_ptr<TKPort>& shown) { return port == shown.lock(); });
    if (same)
        return;
    qDeleteAll(m_rows);
    m_rows.clear();
    m_ports.assign(ports.begin(), ports.end());
    QWidget* content = m_scrollArea->widget();
    for (const TKPortPtr& port : ports) {
        QWidget* row = nullptr;
        if (port->displayName() == TKCompositionConstants::TKCompositionOutputImageKey) {
            auto* label = new QLabel(content);
            label->setTextFormat(Qt::PlainText);
            label->setText(port->displayName());
            row = label;
        } else {
            // No edit callback is passed, as an output's value is only shown.
            row = new PortValueView(port, true, TKPortDirection::output, 100, QString(), {}, content);
        }
        // Before the closing stretch, so rows hug the top.
        m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, row, 0, Qt::AlignLeft);
        m_rows << row;
    }
}
