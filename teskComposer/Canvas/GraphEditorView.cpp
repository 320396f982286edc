/*
 * Lays out the editor's surface and keeps its flags and side panels in step. Each flag has two
 * ways in: a panel writes through its binding, which only stores the value, while an outside
 * caller uses a setter, which goes through setFlag() and refreshes the panel as well.
 */
#include "GraphEditorView.h"

#include "GraphView.h"
#include "NavigationView.h"
#include "PublishedInputPortsControllerView.h"
#include "PublishedOutputPortsControllerView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// The getter keeps a reference to the flag, not a copy, so each read gives the current value and
// the flag must exist for as long as the binding is read.
EditorBinding<bool> bindingTo(bool& flag, std::function<void(bool)> write)
{
    return EditorBinding<bool>{[&flag] { return flag; }, std::move(write)};
}

} // namespace

GraphEditorView::GraphEditorView(std::shared_ptr<EditorController> controller, TKPreferences& preferences,
                                 QWidget* parent)
    : QWidget(parent)
{
    // A panel's own writes refresh it on the next turn; the setters refresh it at once.
    m_navigationView = new NavigationView(controller);
    m_inputPanel = new PublishedInputPortsControllerView(
        controller, bindingTo(m_publishedInputPortsViewVisible, [this](bool value) { m_publishedInputPortsViewVisible = value; }),
        bindingTo(m_showPublishedInputs, [this](bool value) { m_showPublishedInputs = value; }));
    m_graphView = new GraphView(controller, preferences);
    m_outputPanel = new PublishedOutputPortsControllerView(
        controller, bindingTo(m_publishedOutputPortsViewVisible, [this](bool value) { m_publishedOutputPortsViewVisible = value; }),
        bindingTo(m_showPublishedOutputs, [this](bool value) { m_showPublishedOutputs = value; }));

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_inputPanel);
    // The stretch factor of 1 hands the graph the width that the two panels do not ask for.
    row->addWidget(m_graphView, 1);
    row->addWidget(m_outputPanel);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_navigationView);
    column->addLayout(row, 1);
}

// The flag is stored before the refresh because the panel reads it back through its binding. An
// unchanged value costs no refresh.
void GraphEditorView::setFlag(bool& flag, bool value, PublishedPortsPanel* panel)
{
    if (flag == value)
        return;
    flag = value;
    panel->refresh();
}

void GraphEditorView::setShowPublishedInputs(bool show)
{
    setFlag(m_showPublishedInputs, show, m_inputPanel);
}

void GraphEditorView::setShowPublishedOutputs(bool show)
{
    setFlag(m_showPublishedOutputs, show, m_outputPanel);
}

void GraphEditorView::setPublishedInputPortsViewVisible(bool visible)
{
    setFlag(m_publishedInputPortsViewVisible, visible, m_inputPanel);
}

void GraphEditorView::setPublishedOutputPortsViewVisible(bool visible)
{
    setFlag(m_publishedOutputPortsViewVisible, visible, m_outputPanel);
}
