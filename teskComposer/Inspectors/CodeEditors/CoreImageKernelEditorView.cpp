/*
 * Builds the widget tree of a kernel editor from the inside out: text and line numbers in a thin
 * gray box, the status row below, and a blue frame around both and the title. Callers reach the
 * parts through the accessors.
 */
#include "CoreImageKernelEditorView.h"

#include "Inspectors/CodeEditors/CodeEditorView.h"
#include "Inspectors/CodeEditors/TKCodeInspector.h"
#include "Maker/ZRTextView.h"
#include "Maker/ZRViewModifiers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

CoreImageKernelEditorView::CoreImageKernelEditorView(QWidget* parent)
    : QWidget(parent), m_text(new ZRTextView()), m_status(new QLabel())
{
    auto* contents = new QWidget();
    auto* layout = new QVBoxLayout(contents);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ZRViewKit::leftAligned(new QLabel(tr("Core Image Kernel"))));

    auto* editor = new CodeEditorView(m_text);
    m_rows = editor->rowColumn();
    m_text->setFixedWidth(600);
    m_text->setMinimumHeight(150);
    m_text->setMaximumHeight(600);
    layout->addWidget(new CodeSection(editor, Qt::gray, 1, 0));

    m_status->setTextFormat(Qt::PlainText);
    auto* statusRow = new QHBoxLayout();
    statusRow->addWidget(m_status);
    statusRow->addStretch(1);
    layout->addLayout(statusRow);

    // Only this outer frame has a margin, taken from the current style; the gray box passes 0, so
    // its contents touch the border.
    auto* section = new CodeSection(contents, Qt::blue, 2, style()->pixelMetric(QStyle::PM_LayoutLeftMargin));
    section->setFont(codeTitleFont());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(section);
    // Has to come after m_rows is set above, since setLineCount() dereferences it.
    setLineCount(1);
}

void CoreImageKernelEditorView::setLineCount(int64_t lines)
{
    m_rows->setRows(1, lines, std::nullopt, true);
}
