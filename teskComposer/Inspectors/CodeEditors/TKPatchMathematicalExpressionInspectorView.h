#pragma once

#include "Inspectors/CodeEditors/TKCodeInspector.h"
#include "Patches/Numeric/TKPatchMathematicalExpression.h"

class QLabel;

// The panel of the Mathematical Expression: the expression, coloured, written back at each
// keystroke so the inputs follow its variables; below it the parse error.
class TKPatchMathematicalExpressionInspectorView : public TKCodeInspector<TKPatchMathematicalExpression> {
    Q_OBJECT

public:
    explicit TKPatchMathematicalExpressionInspectorView(const std::shared_ptr<TKPatchMathematicalExpression>& patch,
                                                        QWidget* parent = nullptr);

    // The error, or "🟢 No Error".
    static QString statusText(const std::optional<QString>& error);

    ZRTextView* textView() const { return m_text; }
    QLabel* statusLabel() const { return m_status; }

protected:
    void refresh(TKPatchMathematicalExpression& patch) override;

private:
    ZRTextView* m_text;
    QLabel* m_status;
};
