#pragma once

#include "Patches/Routing/TKPatchWatcher.h"
#include "TKPatchInspectorView.h"

class PortTypeSelectorView;

// The panel of the Watcher: the class of the watched input.
class TKPatchWatcherInspectorView : public TKPatchInspector<TKPatchWatcher> {
    Q_OBJECT

public:
    explicit TKPatchWatcherInspectorView(const std::shared_ptr<TKPatchWatcher>& patch, QWidget* parent = nullptr);

    PortTypeSelectorView* typeSelector() const { return m_typeSelector; }

protected:
    void refresh(TKPatchWatcher& patch) override;

private:
    PortTypeSelectorView* m_typeSelector;
};
