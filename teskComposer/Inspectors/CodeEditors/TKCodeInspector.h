#pragma once

#include "Inspectors/CodeEditors/SyntaxHighlighter.h"
#include "Inspectors/TKPatchInspectorView.h"
#include "Maker/ZRTextView.h"

#include <QColor>
#include <QFont>
#include <QWidget>

#include <optional>

// A box with a border of its own colour around its contents, margin inside the border.
class CodeSection : public QWidget {
    Q_OBJECT

public:
    CodeSection(QWidget* contents, const QColor& border, int borderWidth, int margin, QWidget* parent = nullptr);

    QColor borderColor() const { return m_border; }
    void setBorderColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_border;
    int m_borderWidth;
};

// The semibold 11-point face of the code editors' titles and status lines.
QFont codeTitleFont();

// The base of a code editor panel: shows a source coloured by a highlighter, colouring each text
// once however often the panel refreshes.
template <typename PatchClass>
class TKCodeInspector : public TKPatchInspector<PatchClass> {
protected:
    using TKPatchInspector<PatchClass>::TKPatchInspector;

    void showCode(ZRTextView* view, SyntaxHighlighter& highlighter, const QString& source)
    {
        if (m_colouredSource == source && view->text() == source)
            return;
        this->setAttributedText(view, highlighter.formatted(source));
        // A focused editor showing other text keeps it: colour again once it shows the source.
        if (view->text() == source)
            m_colouredSource = source;
        else
            m_colouredSource.reset();
    }

private:
    std::optional<QString> m_colouredSource;
};
