/*
 * Ties a kernel editor to a filter patch in both directions. An edit in the text view sets the
 * patch's kernel string and marks the filter for execution, while refresh() copies the kernel, its
 * line count and the compile status back into the editor. The two status constants serve both
 * statusText() and statusForText(), so each text maps back to the status it came from.
 */
#include "TKPatchCIFilterInspectorView.h"

#include "Inspectors/CodeEditors/CodeEditorView.h"
#include "Inspectors/CodeEditors/CoreImageKernelEditorView.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

const QString kKernelErrorText = QStringLiteral("🔴 Error");
const QString kKernelNotCompiledText = QStringLiteral("🟠 No Input or Output -> Not compiled");

} // namespace

TKPatchCIFilterInspectorView::TKPatchCIFilterInspectorView(const std::shared_ptr<TKPatchCIFilter>& patch, QWidget* parent)
    : TKCodeInspector(patch, parent), m_editor(new CoreImageKernelEditorView())
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_editor);
    followTextEdits(m_editor->textView());
    connect(m_editor->textView(), &ZRTextView::textEdited, this, [this](const QString& text) {
        beginTextEdit();
        write([&text](TKPatchCIFilter& filter) {
            filter.setKernelString(text);
            filter.setNeedsExecution(true);
        });
    });
    refreshControls();
}

QString TKPatchCIFilterInspectorView::statusText(TKPatchCIFilter::Status status)
{
    switch (status) {
    case TKPatchCIFilter::Status::error:
        return kKernelErrorText;
    case TKPatchCIFilter::Status::no_error:
        return QStringLiteral("🟢 No Error");
    case TKPatchCIFilter::Status::not_compiled:
        return kKernelNotCompiledText;
    }
    // A value outside the three cases gives an empty text, which statusForText() reads back as
    // no_error.
    return QString();
}

TKPatchCIFilter::Status TKPatchCIFilterInspectorView::statusForText(const QString& text)
{
    if (text == kKernelErrorText)
        return TKPatchCIFilter::Status::error;
    if (text == kKernelNotCompiledText)
        return TKPatchCIFilter::Status::not_compiled;
    return TKPatchCIFilter::Status::no_error;
}

void TKPatchCIFilterInspectorView::refresh(TKPatchCIFilter& patch)
{
    // One copy of the kernel feeds both the text view and the line count, so the numbers match the
    // text shown.
    const QString kernel = patch.kernelString();
    showCode(m_editor->textView(), CoreImageKernelSyntaxHighlighter::shared(), kernel);
    m_editor->setLineCount(codeLineCount(kernel));
    m_editor->statusLabel()->setText(statusText(patch.status()));
}
