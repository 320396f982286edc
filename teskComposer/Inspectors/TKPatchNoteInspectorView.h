#pragma once

#include "Patches/Editor/TKPatchNote.h"
#include "TKPatchInspectorView.h"

#include <array>

class QAbstractButton;

// The panel of the Note: ten pastel swatches; a click gives the note that colour. The swatch whose
// 8-bit components equal the note's colour (the form a file keeps) is ringed, so a note read back
// rings the swatch it was given.
class TKPatchNoteInspectorView : public TKPatchInspector<TKPatchNote> {
    Q_OBJECT

public:
    explicit TKPatchNoteInspectorView(const std::shared_ptr<TKPatchNote>& patch, QWidget* parent = nullptr);

    static constexpr size_t kSwatchCount = 10;
    // The swatches' colours, in order; the fourth is the note's default.
    static const std::array<TKColor, kSwatchCount>& pastelColors();

    QAbstractButton* swatch(size_t index) const { return m_swatches[index]; }
    // The ringed swatch, or none.
    std::optional<size_t> ringedSwatch() const { return m_ringed; }

protected:
    void refresh(TKPatchNote& patch) override;

private:
    std::array<QAbstractButton*, kSwatchCount> m_swatches{};
    std::optional<size_t> m_ringed;
};
