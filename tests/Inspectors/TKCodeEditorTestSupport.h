#pragma once

// Typing into the code editors, shared by their tests.

#include "TKInspectorTestSupport.h"

#include "Maker/ZRTextView.h"
#include "Patches/Render/TKPatchClear.h"
#include "Patches/Script/TKPatchLUA.h"
#include "TKComposition.h"

#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

namespace tkinspectortest {

// Types the text into the widget key by key, a line break as the Return key.
inline void typeCode(QWidget& widget, const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype line = 0; line < lines.size(); ++line) {
        if (line > 0)
            QTest::keyClick(&widget, Qt::Key_Return);
        if (!lines[line].isEmpty())
            QTest::keyClicks(&widget, lines[line]);
    }
}

// Gives the editor the focus with the cursor after its last character, as a click there does.
inline void moveCodeCursorToEnd(ZRTextView& view)
{
    view.setFocus();
    QTextCursor cursor = view.textCursor();
    cursor.movePosition(QTextCursor::End);
    view.setTextCursor(cursor);
}

// A Lua patch with the script, and a clear that pulls its Result each frame, in a composition.
struct PulledLuaPatch {
    std::shared_ptr<TKPatchLUA> lua;
    std::shared_ptr<TKComposition> composition;
};
inline PulledLuaPatch luaPatchPulledEachFrame(const QString& script)
{
    const auto clear = std::make_shared<TKPatchClear>();
    const auto lua = std::make_shared<TKPatchLUA>();
    lua->setLuaScriptString(script);
    const auto composition = compositionOf({clear, lua});
    if (!composition)
        return {lua, nullptr};
    composition->rootPatch()->connect(outputPortOf(*lua, QStringLiteral("Result")), clear->getPortForInputKey(TKPatchClear::ColorInputPortKey));
    return {lua, composition};
}

} // namespace tkinspectortest
