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

// Counts an edit of the patch as an unsaved edit of the document showing its tree.
void noteCodeEdit(TKPatch& patch);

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

    // Hands a new source to the patch without the graph lock, for a patch that compiles it and
    // then changes its ports under the lock itself, off this thread: the frames and the typing go
    // on while it compiles. Counts as an unsaved edit as write() does; false when the patch is
    // gone.
    template <typename Edit>
    bool handOver(Edit&& edit)
    {
        const std::shared_ptr<PatchClass> patch = this->patch();
        if (!patch)
            return false;
        edit(*patch);
        noteCodeEdit(*patch);
        return true;
    }

private:
    std::optional<QString> m_colouredSource;
};
