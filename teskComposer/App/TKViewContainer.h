#pragma once

#include <QWidget>

class TKView;

// Hosts a TKView (a window) among widgets: the view fills the container, follows its size and
// takes keyboard focus when the container is clicked or tabbed to. The container owns its view
// and destroys it with itself, shut down; a view whose composition thread is still busy in a
// frame goes once that frame ended (TKView::deleteOnceStopped()).
class TKViewContainer : public QWidget {
public:
    // With no view given, makes a new one.
    explicit TKViewContainer(TKView* view = nullptr, QWidget* parent = nullptr);
    ~TKViewContainer() override;

    TKView* view() const { return m_view; }

private:
    TKView* m_view;
};
