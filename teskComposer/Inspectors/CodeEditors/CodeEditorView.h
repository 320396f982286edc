#pragma once

#include <QWidget>

#include <cstdint>
#include <optional>

class QPlainTextEdit;

// The line numbers of a source text: `first` up to `first + count - 1`, one a line, each after a
// marker, "🔴" on the error row and a space on the others; with leadingEmptyLine, an empty first
// line comes before them.
QString codeRowsString(int64_t first, int64_t count, std::optional<int64_t> errorRow, bool leadingEmptyLine = false);
// The lines of a text as its "\n" splits it: an empty text is one line, a final line break makes
// an empty last one.
int64_t codeLineCount(const QString& text);

// A column of line numbers painted beside a text editor, each level with its line, following the
// editor's scrolling. It takes no input: clicks and keys go past it.
class CodeRowColumn : public QWidget {
    Q_OBJECT

public:
    explicit CodeRowColumn(QPlainTextEdit* editor, QWidget* parent = nullptr);

    // Numbers the editor's lines from first; errorRow gets the marker. count is the source's line
    // count, for rowsText().
    void setRows(int64_t first, int64_t count, std::optional<int64_t> errorRow, bool leadingEmptyLine = false);
    // The column's text, as codeRowsString() gives it.
    QString rowsText() const;
    int64_t firstRow() const { return m_first; }
    std::optional<int64_t> errorRow() const { return m_errorRow; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateWidth();

    QPlainTextEdit* m_editor;
    int64_t m_first = 1;
    int64_t m_count = 1;
    std::optional<int64_t> m_errorRow;
    bool m_leadingEmptyLine = false;
};

// An editor with its line numbers on the left, in a fixed-pitch font, with a scroll bar always
// shown. The editor is taken over.
class CodeEditorView : public QWidget {
    Q_OBJECT

public:
    explicit CodeEditorView(QPlainTextEdit* editor, QWidget* parent = nullptr);

    QPlainTextEdit* editor() const { return m_editor; }
    CodeRowColumn* rowColumn() const { return m_rows; }

private:
    QPlainTextEdit* m_editor;
    CodeRowColumn* m_rows;
};
