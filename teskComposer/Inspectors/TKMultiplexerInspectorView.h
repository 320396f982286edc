#pragma once

#include "Patches/Routing/TKPatchMultiplexer.h"
#include "TKPatchInspectorView.h"

class PortTypeSelectorView;
class ZRPicker;
struct ZRMenuItemSpec;

// The panel of the Multiplexer: the class of its data ports and their number. A count outside the
// offered 2 to 126 (from a file) selects no item and stays until the user picks one.
class TKMultiplexerInspectorView : public TKPatchInspector<TKPatchMultiplexer> {
    Q_OBJECT

public:
    explicit TKMultiplexerInspectorView(const std::shared_ptr<TKPatchMultiplexer>& patch, QWidget* parent = nullptr);

    static constexpr int64_t kFirstOfferedCount = 2;
    static constexpr int64_t kLastOfferedCount = 126;
    // The count picker's items, "2" to "126", each tagged with its count (the demultiplexer's too).
    static std::vector<ZRMenuItemSpec> countItems();
    // The count shown: none outside the offered counts.
    static std::optional<int64_t> offeredCount(int64_t count);

    PortTypeSelectorView* typeSelector() const { return m_typeSelector; }
    // Its items are tagged with their counts.
    ZRPicker* inputCountPicker() const { return m_inputCountPicker; }

protected:
    void refresh(TKPatchMultiplexer& patch) override;

private:
    PortTypeSelectorView* m_typeSelector;
    ZRPicker* m_inputCountPicker;
};
