/*
 * Maps a whole-number slider to the patch's fractional variability: a move is divided by the step
 * count and written, and refresh multiplies and rounds the other way.
 */
#include "TKPatchRandomInspectorView.h"

#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

TKPatchRandomInspectorView::TKPatchRandomInspectorView(const std::shared_ptr<TKPatchRandom>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent), m_variabilitySlider(new QSlider(Qt::Horizontal))
{
    m_variabilitySlider->setRange(0, kSliderSteps);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(new QLabel(tr("Variability")));
    layout->addWidget(m_variabilitySlider);
    // The 10 covers the left and right margins of 5, which leaves 150 for the slider.
    setFixedWidth(150 + 10);

    connect(m_variabilitySlider, &QSlider::valueChanged, this, [this](int step) {
        // The cast keeps the fraction: step 250 of 1000 gives 0.25, where integer division would
        // give 0.
        const double variability = double(step) / kSliderSteps;
        write([variability](TKPatchRandom& random) { random.setVariability(variability); });
    });
    refreshControls();
}

void TKPatchRandomInspectorView::refresh(TKPatchRandom& patch)
{
    const double variability = patch.variability();
    // Clamping comes before rounding, so 1.7 shows as step 1000; a NaN or infinite value, which
    // has no step, shows as 0.
    m_variabilitySlider->setValue(std::isfinite(variability) ? int(std::lround(std::clamp(variability, 0.0, 1.0) * kSliderSteps)) : 0);
}
