#pragma once

#include "Patches/Image/TKPatchImageHistogram.h"
#include "TKPatchInspectorView.h"

#include <vector>

class QAbstractButton;
class QButtonGroup;

// The panel of the Image Histogram patch: a segmented picker of the normalisation type, one
// segment per type labelled with its stored text ("Normalized", "None").
class TKPatchImageHistogramInspectorView : public TKPatchInspector<TKPatchImageHistogram> {
    Q_OBJECT

public:
    using TKNormalizationType = TKPatchImageHistogram::TKNormalizationType;

    explicit TKPatchImageHistogramInspectorView(const std::shared_ptr<TKPatchImageHistogram>& patch,
                                                QWidget* parent = nullptr);

    // The types in the order of the segments.
    static const std::vector<TKNormalizationType>& normalizationTypes();
    // The segment of a type.
    QAbstractButton* normalizationTypeSegment(TKNormalizationType type) const;

    // The picker's selection: reads and writes the patch's normalisation type.
    TKNormalizationType normalizationTypeBinding() const;
    void setNormalizationTypeBinding(TKNormalizationType type);

protected:
    void refresh(TKPatchImageHistogram& patch) override;

private:
    QButtonGroup* m_normalizationTypePicker;
};
