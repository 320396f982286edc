/*
 * Puts a labelled check box in a row and links it to the importer's synchronous mode, writing on a
 * toggle and reading back in refresh.
 */
#include "TKPatchXMLImporterInspectorView.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>

TKPatchXMLImporterInspectorView::TKPatchXMLImporterInspectorView(const std::shared_ptr<TKPatchXMLImporter>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent), m_synchronousMode(new QCheckBox())
{
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(8);
    // The text is a separate label, not the check box's own, so a click on it does not toggle the
    // mode.
    layout->addWidget(new QLabel(tr("Synchronous Mode")));
    layout->addWidget(m_synchronousMode);
    connect(m_synchronousMode, &QCheckBox::toggled, this, [this](bool on) {
        write([on](TKPatchXMLImporter& importer) { importer.setSynchronousMode(on); });
    });
    refreshControls();
}

void TKPatchXMLImporterInspectorView::refresh(TKPatchXMLImporter& patch)
{
    m_synchronousMode->setChecked(patch.synchronousMode());
}
