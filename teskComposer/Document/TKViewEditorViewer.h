#pragma once

#include "Editor/EditorViewer.h"

#include <QPointer>

class TKView;

// The document's composition view as the editor controller's viewer. The view is owned by the
// viewer window; once it is gone every call does nothing.
class TKViewEditorViewer : public EditorViewer {
public:
    explicit TKViewEditorViewer(TKView* view);

    bool loadComposition(const std::shared_ptr<TKComposition>& composition) override;
    void start() override;
    void stop() override;
    void step() override;
    void shutDown() override;
    bool isRendering() const override;
    void setDelegate(const std::shared_ptr<TKViewDelegateProtocol>& delegate) override;
    std::shared_ptr<TKViewDelegateProtocol> delegate() const override;
    std::vector<float> statisticsSamples(StatisticsSeries series) const override;
    void keepNewestStatisticsSamples(StatisticsSeries series, size_t count) override;

private:
    QPointer<TKView> m_view;
};
