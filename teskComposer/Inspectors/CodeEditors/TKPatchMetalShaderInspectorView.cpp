/*
 * Builds three framed sections, for the shared header, the shader source and the compile status,
 * and keeps the last two in step with the patch. The header text is loaded once, in the
 * constructor, and its line count fixes where the shader's numbering starts. An edit goes to the
 * patch as new shader code; refresh() then reads source, error and error row and spreads them over
 * both number columns and the status section.
 */
#include "TKPatchMetalShaderInspectorView.h"

#include "Inspectors/CodeEditors/CodeEditorView.h"
#include "Maker/ZRDisclosureButton.h"
#include "Maker/ZRDisclosureView.h"
#include "Maker/ZRViewModifiers.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QStyle>
#include <QVBoxLayout>

namespace {


// A 1-point gray frame around an editor.
QWidget* metalFramed(QWidget* editor)
{
    return new CodeSection(editor, Qt::gray, 1, 0);
}

} // namespace

TKPatchMetalShaderInspectorView::TKPatchMetalShaderInspectorView(const std::shared_ptr<TKPatchMetalShader>& patch, QWidget* parent)
    : TKCodeInspector(patch, parent), m_includes(new QPlainTextEdit()), m_text(new ZRTextView()), m_error(new QLabel())
{
    auto* layout = new QVBoxLayout(this);
    const int margin = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);

    // The header: shown, never edited or coloured.
    m_includes->setReadOnly(true);
    auto* includesEditor = new CodeEditorView(m_includes);
    m_includesRows = includesEditor->rowColumn();
    const QString includes = TKPatchMetalShader::includesString();
    // Counted once, since refresh() never reloads the header. It must be set before the first
    // refresh(), which derives the rows of both number columns from it.
    m_includesPieces = codeLineCount(includes);
    m_includes->setPlainText(includes);
    m_includesDisclosure = new ZRDisclosureView(new ZRDisclosureButton(QStringLiteral("Defines, Structs and Enums")),
                                                metalFramed(includesEditor), false, 12);
    auto* includesSection = new CodeSection(m_includesDisclosure, QColor(Qt::green), 2, margin);
    includesSection->setFont(codeTitleFont());
    layout->addWidget(ZRViewKit::leftAligned(includesSection));

    auto* shader = new QWidget();
    auto* shaderLayout = new QVBoxLayout(shader);
    shaderLayout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(tr("Shader Code"));
    shaderLayout->addWidget(ZRViewKit::leftAligned(title));
    auto* shaderEditor = new CodeEditorView(m_text);
    m_rows = shaderEditor->rowColumn();
    m_text->setFixedWidth(700);
    m_text->setMinimumHeight(300);
    shaderLayout->addWidget(metalFramed(shaderEditor));
    auto* shaderSection = new CodeSection(shader, QColor(Qt::blue), 2, margin);
    shaderSection->setFont(codeTitleFont());
    layout->addWidget(shaderSection);

    // Starts in the no-error look, with the matching green border below; refresh() later sets
    // title, text and border together.
    m_statusButton = new ZRDisclosureButton(statusTitle(std::nullopt));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    // Lets a compile message be selected with the mouse, for copying.
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_statusDisclosure = new ZRDisclosureView(m_statusButton, m_error, false, 12);
    m_statusSection = new CodeSection(m_statusDisclosure, TKPatchMetalShaderInspectorView::compiledBorderColor(), 2, 10);
    m_statusSection->setFont(codeTitleFont());
    layout->addWidget(ZRViewKit::leftAligned(m_statusSection));

    followTextEdits(m_text);
    connect(m_text, &ZRTextView::textEdited, this, [this](const QString& text) {
        beginTextEdit();
        write([&text](TKPatchMetalShader& metal) { metal.setMetalShaderCodeString(text); });
    });
    refreshControls();
}

QString TKPatchMetalShaderInspectorView::statusTitle(const std::optional<QString>& error)
{
    // The presence of an error decides, not its text: an empty error string still counts as a
    // failed compile.
    return error ? QStringLiteral("🔴 Compilation Error") : QStringLiteral("🟢 No Error");
}

void TKPatchMetalShaderInspectorView::refresh(TKPatchMetalShader& patch)
{
    const QString source = patch.metalShaderCodeString();
    // Read once, so that title, message and border colour all describe the same compile result.
    const std::optional<QString> error = patch.error();
    const std::optional<int64_t> errorRow = patch.errorRow();
    // The compiler reads the header and the shader as one text: the shader's first line is the
    // header's last piece.
    m_includesRows->setRows(1, m_includesPieces - 1, errorRow);
    showCode(m_text, MetalShaderSyntaxHighlighter::shared(), source);
    // With a header of 40 pieces, the header column shows rows 1 to 39 and a shader of 10 lines
    // gets rows 40 to 49. Both columns receive the same error row, but their ranges do not
    // overlap, so a row belongs to at most one of them.
    m_rows->setRows(m_includesPieces, codeLineCount(source), errorRow, true);
    m_statusButton->setTitle(statusTitle(error));
    m_error->setText(error.value_or(QStringLiteral("-")));
    m_statusSection->setBorderColor(error ? TKPatchMetalShaderInspectorView::failedBorderColor() : TKPatchMetalShaderInspectorView::compiledBorderColor());
}
