#pragma once

#include "Inspectors/CodeEditors/SyntaxHighlighter.h"
#include "Inspectors/TKPatchInspectorView.h"
#include "Maker/ZRTextView.h"

#include <QColor>
#include <QFont>
#include <QWidget>

#include <functional>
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
// Begins, or goes on with, the edit of the patch's text: the connections of the ports it makes
// vanish are kept until the edit ends (TextEditUndo).
void beginCodeEdit(const std::shared_ptr<TKPatch>& patch);
// Ends it: what is still gone then is one undo step of the document.
void endCodeEdit(const std::shared_ptr<TKPatch>& patch);
// Calls focusLost each time the editor loses the focus, while the editor lives.
void watchCodeEditFocus(QWidget* editor, std::function<void()> focusLost);

// The base of a code editor panel: shows a source coloured by a highlighter, colouring each text
// once however often the panel refreshes.
template <typename PatchClass>
class TKCodeInspector : public TKPatchInspector<PatchClass> {
public:
    ~TKCodeInspector() override { endCodeEdit(this->patch()); }

protected:
    using TKPatchInspector<PatchClass>::TKPatchInspector;

    // The edit of the text of the view begins with its first change (beginTextEdit()) and ends
    // when the view loses the focus or the panel closes.
    void followTextEdits(ZRTextView* view)
    {
        // The patch, not the panel: the editor may lose the focus while the panel is taken down.
        const std::weak_ptr<TKPatch> patch = this->patch();
        watchCodeEditFocus(view, [patch] { endCodeEdit(patch.lock()); });
    }
    void beginTextEdit() { beginCodeEdit(this->patch()); }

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
