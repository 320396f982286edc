#pragma once

#include "Inspectors/CodeEditors/TKCodeInspector.h"
#include "Patches/Script/TKPatchLUA.h"

class CodeRowColumn;
class QLabel;

// The panel of the Lua patch: the script, coloured, beside its line numbers (the error line
// marked), handed to the patch at each keystroke, which runs it in the background so that the
// ports follow the script as it is typed; below it the script's error.
class TKPatchLUAInspectorView : public TKCodeInspector<TKPatchLUA> {
    Q_OBJECT

public:
    explicit TKPatchLUAInspectorView(const std::shared_ptr<TKPatchLUA>& patch, QWidget* parent = nullptr);

    // The error, or "🟢 No Error" before the first load (an empty error after a good one).
    static QString statusText(const std::optional<QString>& error);

    ZRTextView* textView() const { return m_text; }
    CodeRowColumn* rowColumn() const { return m_rows; }
    QLabel* statusLabel() const { return m_status; }

protected:
    void refresh(TKPatchLUA& patch) override;

private:
    ZRTextView* m_text;
    CodeRowColumn* m_rows;
    QLabel* m_status;
};
