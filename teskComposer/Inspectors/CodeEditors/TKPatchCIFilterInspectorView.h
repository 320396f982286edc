#pragma once

#include "Inspectors/CodeEditors/TKCodeInspector.h"
#include "Patches/Script/TKPatchCIFilter.h"

class CoreImageKernelEditorView;

// The panel of the Core Image Filter: the kernel, coloured, beside its line numbers, written back
// at each keystroke (the inputs follow the kernel's signature and the next frame runs it); below
// it the compile status.
class TKPatchCIFilterInspectorView : public TKCodeInspector<TKPatchCIFilter> {
    Q_OBJECT

public:
    explicit TKPatchCIFilterInspectorView(const std::shared_ptr<TKPatchCIFilter>& patch, QWidget* parent = nullptr);

    static QString statusText(TKPatchCIFilter::Status status);
    // The status a status text stands for: "🔴 Error" and "🟠 No Input or Output -> Not compiled"
    // their own, any other text no error.
    static TKPatchCIFilter::Status statusForText(const QString& text);

    CoreImageKernelEditorView* editor() const { return m_editor; }

protected:
    void refresh(TKPatchCIFilter& patch) override;

private:
    CoreImageKernelEditorView* m_editor;
};
