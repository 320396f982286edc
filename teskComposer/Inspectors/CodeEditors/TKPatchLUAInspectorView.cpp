#include "TKPatchLUAInspectorView.h"

#include "Inspectors/CodeEditors/CodeEditorView.h"
#include "Maker/ZRViewModifiers.h"

#include <QLabel>
#include <QVBoxLayout>

TKPatchLUAInspectorView::TKPatchLUAInspectorView(const std::shared_ptr<TKPatchLUA>& patch, QWidget* parent)
    : TKCodeInspector(patch, parent), m_text(new ZRTextView()), m_status(new QLabel())
{
    auto* layout = new QVBoxLayout(this);
    auto* editor = new CodeEditorView(m_text);
    m_rows = editor->rowColumn();
    m_text->setFixedSize(300, 500);
    layout->addWidget(editor);

    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setFont(codeTitleFont());
    layout->addWidget(ZRViewKit::leftAligned(ZRViewKit::enabled(m_status, false)));

    followTextEdits(m_text);
    connect(m_text, &ZRTextView::textEdited, this, [this](const QString& text) {
        beginTextEdit();
        // The patch takes the text at once and runs it off this thread: neither a chunk that runs
        // long nor a frame holding the patch holds up the typing.
        handOver([&text](TKPatchLUA& lua) { lua.submitLuaScriptString(text); });
    });
    refreshControls();
}

QString TKPatchLUAInspectorView::statusText(const std::optional<QString>& error)
{
    return error.value_or(QStringLiteral("🟢 No Error"));
}

void TKPatchLUAInspectorView::refresh(TKPatchLUA& patch)
{
    const QString script = patch.luaScriptString();
    showCode(m_text, LUASyntaxHighlighter::shared(), script);
    m_rows->setRows(1, codeLineCount(script), patch.errorRow());
    m_status->setText(statusText(patch.error()));
}
