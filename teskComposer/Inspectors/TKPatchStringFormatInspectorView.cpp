/*
 * Sends each edit of the format text to the patch and shows the result: refresh puts the stored
 * format in the field and the patch's error, if it has one, in a wrapping label below.
 */
#include "TKPatchStringFormatInspectorView.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TKPatchStringFormatInspectorView::TKPatchStringFormatInspectorView(const std::shared_ptr<TKPatchStringFormat>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent), m_formatField(new QLineEdit()), m_errorLabel(new QLabel())
{
    m_formatField->setMinimumWidth(250);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->hide();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_formatField);
    layout->addWidget(m_errorLabel);
    // textEdited reports the user's edits only, not setText, so text put in by refresh is not
    // written back.
    connect(m_formatField, &QLineEdit::textEdited, this,
            [this](const QString& format) { write([&format](TKPatchStringFormat& printer) { printer.setFormatString(format); }); });
    refreshControls();
}

void TKPatchStringFormatInspectorView::refresh(TKPatchStringFormat& patch)
{
    setText(m_formatField, patch.formatString());
    const std::optional<QString> error = patch.error();
    m_errorLabel->setText(error.value_or(QString()));
    // Without an error the label is emptied and hidden, and then takes no room in the layout.
    m_errorLabel->setVisible(error.has_value());
}
