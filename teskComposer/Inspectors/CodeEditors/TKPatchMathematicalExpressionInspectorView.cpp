/*
 * Shows an expression in a fixed-pitch text view with its parse result underneath. Each edit is
 * handed to the patch through write(), and refresh() reads the expression and the error back from
 * it.
 */
#include "TKPatchMathematicalExpressionInspectorView.h"

#include "Maker/ZRViewModifiers.h"

#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>

TKPatchMathematicalExpressionInspectorView::TKPatchMathematicalExpressionInspectorView(
    const std::shared_ptr<TKPatchMathematicalExpression>& patch, QWidget* parent)
    : TKCodeInspector(patch, parent), m_text(new ZRTextView()), m_status(new QLabel())
{
    auto* layout = new QVBoxLayout(this);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_text->setMinimumWidth(250);
    m_text->setMaximumHeight(120);
    layout->addWidget(m_text);

    // QLabel guesses the text format by default and could take angle brackets in an error for
    // markup; plain text shows them as they are.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setFont(codeTitleFont());
    layout->addWidget(ZRViewKit::leftAligned(ZRViewKit::enabled(m_status, false)));

    connect(m_text, &ZRTextView::textEdited, this, [this](const QString& text) {
        write([&text](TKPatchMathematicalExpression& expression) { expression.setExpressionString(text); });
    });
    refreshControls();
}

QString TKPatchMathematicalExpressionInspectorView::statusText(const std::optional<QString>& error)
{
    // Only a missing error gives the green text: an error that holds an empty string shows as an
    // empty line.
    return error.value_or(QStringLiteral("🟢 No Error"));
}

void TKPatchMathematicalExpressionInspectorView::refresh(TKPatchMathematicalExpression& patch)
{
    showCode(m_text, MathematicalExpressionSyntaxHighlighter::shared(), patch.expressionString());
    m_status->setText(statusText(patch.error()));
}
