#include "TKPatchStringFormatInspectorView.h"

#include <QHBoxLayout>
#include <QLineEdit>

TKPatchStringFormatInspectorView::TKPatchStringFormatInspectorView(const std::shared_ptr<TKPatchStringFormat>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent), m_formatField(new QLineEdit())
{
    m_formatField->setMinimumWidth(250);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_formatField);
    connect(m_formatField, &QLineEdit::textEdited, this,
            [this](const QString& format) { write([&format](TKPatchStringFormat& printer) { printer.setFormatString(format); }); });
    refreshControls();
}

void TKPatchStringFormatInspectorView::refresh(TKPatchStringFormat& patch)
{
    setText(m_formatField, patch.formatString());
}
