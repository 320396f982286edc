#pragma once

#include "Inspectors/CodeEditors/TKCodeInspector.h"
#include "Patches/Script/TKPatchMetalShader.h"

class CodeRowColumn;
class CodeSection;
class QLabel;
class QPlainTextEdit;
class ZRDisclosureButton;
class ZRDisclosureView;

// The panel of the Metal Shader, three sections: the shared header the shader is compiled behind
// (collapsed, read-only, numbered from 1); the shader, coloured, numbered on from the header's
// last line as the compiler counts, written back at each keystroke (the patch compiles a second
// after the last); the compile status (collapsed), its border red while the last compile failed.
class TKPatchMetalShaderInspectorView : public TKCodeInspector<TKPatchMetalShader> {
    Q_OBJECT

public:
    explicit TKPatchMetalShaderInspectorView(const std::shared_ptr<TKPatchMetalShader>& patch, QWidget* parent = nullptr);

    // "🔴 Compilation Error" while error has a value, else "🟢 No Error".
    static QString statusTitle(const std::optional<QString>& error);
    static QColor failedBorderColor() { return Qt::red; }
    static QColor compiledBorderColor() { return Qt::green; }

    ZRDisclosureView* includesDisclosure() const { return m_includesDisclosure; }
    QPlainTextEdit* includesView() const { return m_includes; }
    CodeRowColumn* includesRowColumn() const { return m_includesRows; }
    ZRTextView* textView() const { return m_text; }
    CodeRowColumn* rowColumn() const { return m_rows; }
    ZRDisclosureView* statusDisclosure() const { return m_statusDisclosure; }
    ZRDisclosureButton* statusButton() const { return m_statusButton; }
    // The error text, or "-".
    QLabel* errorLabel() const { return m_error; }
    CodeSection* statusSection() const { return m_statusSection; }

protected:
    void refresh(TKPatchMetalShader& patch) override;

private:
    int64_t m_includesPieces = 1;
    ZRDisclosureView* m_includesDisclosure;
    QPlainTextEdit* m_includes;
    CodeRowColumn* m_includesRows;
    ZRTextView* m_text;
    CodeRowColumn* m_rows;
    ZRDisclosureView* m_statusDisclosure;
    ZRDisclosureButton* m_statusButton;
    QLabel* m_error;
    CodeSection* m_statusSection;
};
