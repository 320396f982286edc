#pragma once

#include <QWidget>

#include <memory>

class EditorController;
class GraphView;
class NavigationView;
class PublishedInputPortsControllerView;
class PublishedOutputPortsControllerView;
class PublishedPortsPanel;
class TKPreferences;

// The editing surface of the editor window: the macro navigation bar above a row of the
// published input ports panel, the graph canvas and the published output ports panel. It owns
// the panels' four flags, all true at first; the panels read and write them through bindings.
class GraphEditorView : public QWidget {
    Q_OBJECT

public:
    // The preferences must outlive the view.
    GraphEditorView(std::shared_ptr<EditorController> controller, TKPreferences& preferences,
                    QWidget* parent = nullptr);

    GraphView* graphView() const { return m_graphView; }
    NavigationView* navigationView() const { return m_navigationView; }
    PublishedInputPortsControllerView* publishedInputPortsView() const { return m_inputPanel; }
    PublishedOutputPortsControllerView* publishedOutputPortsView() const { return m_outputPanel; }

    bool showPublishedInputs() const { return m_showPublishedInputs; }
    bool showPublishedOutputs() const { return m_showPublishedOutputs; }
    bool publishedInputPortsViewVisible() const { return m_publishedInputPortsViewVisible; }
    bool publishedOutputPortsViewVisible() const { return m_publishedOutputPortsViewVisible; }
    void setShowPublishedInputs(bool show);
    void setShowPublishedOutputs(bool show);
    void setPublishedInputPortsViewVisible(bool visible);
    void setPublishedOutputPortsViewVisible(bool visible);

private:
    void setFlag(bool& flag, bool value, PublishedPortsPanel* panel);

    bool m_showPublishedInputs = true;
    bool m_showPublishedOutputs = true;
    bool m_publishedInputPortsViewVisible = true;
    bool m_publishedOutputPortsViewVisible = true;
    NavigationView* m_navigationView = nullptr;
    PublishedInputPortsControllerView* m_inputPanel = nullptr;
    GraphView* m_graphView = nullptr;
    PublishedOutputPortsControllerView* m_outputPanel = nullptr;
};
