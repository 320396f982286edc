/*
 * Shows the controller's assignable entries as a column of rows and rebuilds it whole when they
 * differ from those last shown. Construction follows the controller, has it update the entries and
 * fills the column at once; later changes arrive through the deferred refresh.
 */
#include "PublishedInputPortsView.h"

#include "PublishedInputPortRow.h"
#include "PublishedPortsPanel.h"

#include "Editor/EditorController.h"
#include "Editor/ParameterPort.h"

#include "TKPatch.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

PublishedInputPortsView::PublishedInputPortsView(std::shared_ptr<EditorController> controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(std::move(controller))
    , m_refresh(this, [this] { refresh(); })
{
    m_rowsLayout = PublishedPortsPanel::makeListColumn(this, m_scrollArea);

    m_refresh.follow(m_controller);
    m_controller->updateAssignablePorts();
    refresh();
}

void PublishedInputPortsView::refresh()
{
    const auto& entries = m_controller->assignablePorts();
    const std::shared_ptr<TKPatch> container = m_controller->currentPatch();
    // The patch is compared too, because each row looks up its port in the current patch when it
    // is made. A deleted entry locks to null, which matches no live entry and so forces a rebuild.
    const bool same = container == m_container.lock()
        && std::equal(entries.begin(), entries.end(), m_entries.begin(), m_entries.end(),
                      [](const auto& entry, const std::weak_ptr<ParameterPort>& shown) { return entry == shown.lock(); });
    if (same)
        return;
    qDeleteAll(m_rows);
    m_rows.clear();
    m_entries.assign(entries.begin(), entries.end());
    m_container = container;
    QWidget* content = m_scrollArea->widget();
    for (const auto& entry : entries) {
        auto* row = new PublishedInputPortRow(m_controller, entry, content);
        m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, row);
        m_rows << row;
    }
}
