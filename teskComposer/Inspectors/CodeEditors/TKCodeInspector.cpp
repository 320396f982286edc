/*
 * Draws the bordered boxes of the code editors and links their typing to the document:
 * noteCodeEdit() reports an unsaved edit, while beginCodeEdit() and endCodeEdit() bracket one
 * undoable text edit, which a focus watch can close.
 */
#include "TKCodeInspector.h"

#include "Editor/EditorController.h"
#include "Editor/TextEditUndo.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QVBoxLayout>

CodeSection::CodeSection(QWidget* contents, const QColor& border, int borderWidth, int margin, QWidget* parent)
    : QWidget(parent), m_border(border), m_borderWidth(borderWidth)
{
    auto* layout = new QVBoxLayout(this);
    const int inset = borderWidth + margin;
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->addWidget(contents);
}

void CodeSection::setBorderColor(const QColor& color)
{
    if (color != m_border) {
        m_border = color;
        update();
    }
}

void CodeSection::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The pen is centred on its path, so a border of 2 moves the rectangle in by 1 and covers
    // pixels 0 to 2 instead of being cut off at the edge.
    const qreal half = m_borderWidth / 2.0;
    painter.setPen(QPen(m_border, m_borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(half, half, -half, -half));
}

QFont codeTitleFont()
{
    QFont font = QGuiApplication::font();
    font.setPointSize(11);
    font.setWeight(QFont::DemiBold);
    return font;
}

void noteCodeEdit(TKPatch& patch)
{
    EditorController::noteEditOfTree(*patch.rootPatch());
}

void beginCodeEdit(const std::shared_ptr<TKPatch>& patch)
{
    TextEditUndo::begin(patch);
}

void endCodeEdit(const std::shared_ptr<TKPatch>& patch)
{
    // Null when the patch died before its editor lost the focus: followTextEdits() holds it
    // weakly.
    if (patch)
        TextEditUndo::end(*patch);
}

namespace {

// A filter of its own: the panel's filter on the same editor is removed at each focus change.
class CodeEditFocusWatch : public QObject {
public:
    CodeEditFocusWatch(QObject* parent, std::function<void()> focusLost) : QObject(parent), m_focusLost(std::move(focusLost)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusOut)
            m_focusLost();
        // The base returns false, so the editor still receives the event.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_focusLost;
};

} // namespace

void watchCodeEditFocus(QWidget* editor, std::function<void()> focusLost)
{
    // The editor is the parent and deletes the watch with itself.
    editor->installEventFilter(new CodeEditFocusWatch(editor, std::move(focusLost)));
}
