#pragma once

#include <QColor>
#include <QFont>
#include <QPlainTextEdit>
#include <QString>

#include <optional>
#include <vector>

// A run of text with its own colour and/or font, in UTF-16 positions of the text.
struct ZRTextRange {
    qsizetype location = 0;
    qsizetype length = 0;
    QColor color; // invalid: the view's text colour
    std::optional<QFont> font;

    friend bool operator==(const ZRTextRange&, const ZRTextRange&) = default;
};

// Text with colour and font runs (what a syntax highlighter hands the view).
struct ZRAttributedText {
    QString text;
    std::vector<ZRTextRange> ranges;

    friend bool operator==(const ZRAttributedText&, const ZRAttributedText&) = default;
};

// An editable multi-line text view that shows attributed text and writes back plain text.
//
// The runs only colour the display: they never enter the document, its undo history or what is
// written back. Handing the view the text it already shows re-colours it and leaves the cursor,
// the selection and the scroll position where they are, so a highlighter can colour every
// keystroke's result; other text keeps the cursor position and scroll as far as the new text
// allows. Main thread.
class ZRTextView : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit ZRTextView(QWidget* parent = nullptr);

    void setAttributedText(const ZRAttributedText& attributedText);
    QString text() const { return toPlainText(); }

Q_SIGNALS:
    // After the user changed the text (never after setAttributedText()).
    void textEdited(const QString& text);

private:
    void applyRanges(const std::vector<ZRTextRange>& ranges);

    bool m_settingText = false;
};
