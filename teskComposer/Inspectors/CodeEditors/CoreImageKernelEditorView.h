#pragma once

#include <QWidget>

class CodeRowColumn;
class QLabel;
class ZRTextView;

// The editor of an image kernel, inside a blue frame: the title, the kernel beside its line
// numbers (counted from 1 under an empty first line, never marked) and the compile status under
// it. The panel that holds it colours the kernel and writes the edits back.
class CoreImageKernelEditorView : public QWidget {
    Q_OBJECT

public:
    explicit CoreImageKernelEditorView(QWidget* parent = nullptr);

    ZRTextView* textView() const { return m_text; }
    CodeRowColumn* rowColumn() const { return m_rows; }
    QLabel* statusLabel() const { return m_status; }

    // Numbers the rows for a kernel of that many lines.
    void setLineCount(int64_t lines);

private:
    ZRTextView* m_text;
    CodeRowColumn* m_rows;
    QLabel* m_status;
};
