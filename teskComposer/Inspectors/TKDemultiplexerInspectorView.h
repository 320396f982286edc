#pragma once

#include "Patches/Routing/TKPatchDemultiplexer.h"
#include "TKPatchInspectorView.h"

class PortTypeSelectorView;
class QCheckBox;
class ZRPicker;

// The panel of the Demultiplexer: the class of its ports, the number of outputs (2 to 126 offered;
// another count selects no item) and whether the unselected outputs take the reset value.
class TKDemultiplexerInspectorView : public TKPatchInspector<TKPatchDemultiplexer> {
    Q_OBJECT

public:
    explicit TKDemultiplexerInspectorView(const std::shared_ptr<TKPatchDemultiplexer>& patch, QWidget* parent = nullptr);

    PortTypeSelectorView* typeSelector() const { return m_typeSelector; }
    // Its items are tagged with their counts.
    ZRPicker* outputCountPicker() const { return m_outputCountPicker; }
    QCheckBox* resetOutputsToggle() const { return m_resetOutputsToggle; }

protected:
    void refresh(TKPatchDemultiplexer& patch) override;

private:
    PortTypeSelectorView* m_typeSelector;
    ZRPicker* m_outputCountPicker;
    QCheckBox* m_resetOutputsToggle;
};
