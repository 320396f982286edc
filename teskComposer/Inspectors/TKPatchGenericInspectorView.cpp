/*
 * Displays what a placeholder patch holds, its stored class name in a label and its attributes in
 * a tree below. Data flows one way, from the patch to the widgets: refresh() sets the label each
 * time, but gives the tree a new value only when the attributes differ from those it showed last.
 */
#include "TKPatchGenericInspectorView.h"

#include "DictionaryView.h"

#include <QLabel>
#include <QVBoxLayout>

TKPatchGenericInspectorView::TKPatchGenericInspectorView(const std::shared_ptr<TKPatchGeneric>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent), m_originalPatchType(new QLabel()), m_dictionaryView(new DictionaryView())
{
    // The class name comes from the file: never rich text.
    m_originalPatchType->setTextFormat(Qt::PlainText);
    m_originalPatchType->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_originalPatchType->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_originalPatchType);
    // The stretch of 1 gives the spare height to the tree and not to the label.
    layout->addWidget(m_dictionaryView, 1);
    refreshControls();
}

void TKPatchGenericInspectorView::refresh(TKPatchGeneric& patch)
{
    m_originalPatchType->setText(patch.originalPatchType());
    if (patch.patchAttributes() != m_shownAttributes) {
        m_shownAttributes = patch.patchAttributes();
        m_dictionaryView->setValue(TKValue(m_shownAttributes));
    }
    // An empty state shows the class name and nothing below it.
    m_dictionaryView->setVisible(m_dictionaryView->dictionaryModel()->rowCount() > 0);
}
