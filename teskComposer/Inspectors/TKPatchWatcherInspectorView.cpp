/*
 * Links a port type selector to the watcher: a chosen type is written to the patch, and refresh
 * selects the type that the patch reports.
 */
#include "TKPatchWatcherInspectorView.h"

#include "PortTypeSelectorView.h"

#include <QVBoxLayout>

TKPatchWatcherInspectorView::TKPatchWatcherInspectorView(const std::shared_ptr<TKPatchWatcher>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent), m_typeSelector(new PortTypeSelectorView())
{
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_typeSelector);
    // The inner lambda holds the type by reference, so it may run only while this signal is being
    // delivered.
    connect(m_typeSelector, &PortTypeSelectorView::portTypeChosen, this,
            [this](const QString& type) { write([&type](TKPatchWatcher& watcher) { watcher.setWatcherType(type); }); });
    refreshControls();
}

void TKPatchWatcherInspectorView::refresh(TKPatchWatcher& patch)
{
    m_typeSelector->setPortType(patch.watcherType());
}
