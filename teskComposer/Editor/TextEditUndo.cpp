#include "TextEditUndo.h"

#include "EditorController.h"
#include "Patches/Script/TKPatchCIFilter.h"
#include "Patches/Script/TKPatchLUA.h"
#include "Patches/Script/TKPatchMetalShader.h"
#include "UndoManager.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

namespace {

// How often an ended edit looks whether the ports of its last text are made.
constexpr int kPendingPortsPollMilliseconds = 20;

struct OpenTextEdit {
    std::weak_ptr<TKPatch> patch;
    QString textBefore;
    bool ending = false;
    bool polling = false;
};

std::vector<OpenTextEdit>& openTextEdits()
{
    static std::vector<OpenTextEdit> edits;
    return edits;
}

OpenTextEdit* openTextEditOf(const TKPatch& patch)
{
    for (OpenTextEdit& edit : openTextEdits()) {
        if (edit.patch.lock().get() == &patch)
            return &edit;
    }
    return nullptr;
}

void dropGoneTextEdits()
{
    std::erase_if(openTextEdits(), [](const OpenTextEdit& edit) { return edit.patch.expired(); });
}

QString textEditStepName(const TKPatch& patch)
{
    if (dynamic_cast<const TKPatchLUA*>(&patch))
        //: Undo name of an edit of a script in its patch's inspector.
        return QCoreApplication::translate("TextEditUndo", "Edit Script");
    if (dynamic_cast<const TKPatchMetalShader*>(&patch))
        //: Undo name of an edit of a shader in its patch's inspector.
        return QCoreApplication::translate("TextEditUndo", "Edit Shader");
    //: Undo name of an edit of an image kernel in its patch's inspector.
    return QCoreApplication::translate("TextEditUndo", "Edit Kernel");
}

} // namespace

std::optional<QString> portTextOfPatch(TKPatch& patch)
{
    if (auto* lua = dynamic_cast<TKPatchLUA*>(&patch))
        return lua->luaScriptString();
    if (auto* shader = dynamic_cast<TKPatchMetalShader*>(&patch))
        return shader->metalShaderCodeString();
    if (auto* kernel = dynamic_cast<TKPatchCIFilter*>(&patch))
        return kernel->kernelString();
    return std::nullopt;
}

bool setPortTextOfPatch(TKPatch& patch, const QString& text)
{
    if (auto* lua = dynamic_cast<TKPatchLUA*>(&patch)) {
        lua->submitLuaScriptString(text);
        return true;
    }
    if (auto* shader = dynamic_cast<TKPatchMetalShader*>(&patch)) {
        shader->setMetalShaderCodeString(text);
        return true;
    }
    if (auto* kernel = dynamic_cast<TKPatchCIFilter*>(&patch)) {
        kernel->setKernelString(text);
        kernel->setNeedsExecution(true);
        return true;
    }
    return false;
}

bool portTextPending(TKPatch& patch)
{
    if (auto* lua = dynamic_cast<TKPatchLUA*>(&patch))
        return lua->luaScriptPending();
    if (auto* shader = dynamic_cast<TKPatchMetalShader*>(&patch))
        return shader->compilePending();
    return false; // a kernel's ports follow its text at once
}

void TextEditUndo::begin(const std::shared_ptr<TKPatch>& patch)
{
    if (!patch)
        return;
    dropGoneTextEdits();
    if (OpenTextEdit* edit = openTextEditOf(*patch)) {
        edit->ending = false;
        return;
    }
    const std::optional<QString> text = portTextOfPatch(*patch);
    if (!text)
        return;
    patch->beginKeepingVanishedPorts();
    openTextEdits().push_back({patch, *text});
}

void TextEditUndo::end(const TKPatch& patch)
{
    OpenTextEdit* edit = openTextEditOf(patch);
    if (!edit)
        return;
    edit->ending = true;
    finish(edit->patch);
}

void TextEditUndo::endAllOfTree(const TKPatch& root)
{
    dropGoneTextEdits();
    std::vector<std::shared_ptr<TKPatch>> ofTree;
    for (const OpenTextEdit& edit : openTextEdits()) {
        if (const std::shared_ptr<TKPatch> patch = edit.patch.lock(); patch && patch->rootPatch().get() == &root)
            ofTree.push_back(patch);
    }
    for (const std::shared_ptr<TKPatch>& patch : ofTree)
        end(*patch);
}

bool TextEditUndo::isEditing(const TKPatch& patch)
{
    return openTextEditOf(patch) != nullptr;
}

void TextEditUndo::finish(const std::weak_ptr<TKPatch>& weakPatch)
{
    const std::shared_ptr<TKPatch> patch = weakPatch.lock();
    if (!patch) {
        dropGoneTextEdits();
        return;
    }
    OpenTextEdit* edit = openTextEditOf(*patch);
    if (!edit || !edit->ending)
        return; // ended already, or edited again meanwhile
    edit->polling = false;
    if (portTextPending(*patch)) {
        // The ports of the last text are still to come: what they bring back is no loss.
        edit->polling = true;
        QTimer::singleShot(kPendingPortsPollMilliseconds, [weakPatch] { finish(weakPatch); });
        return;
    }
    const QString textBefore = edit->textBefore;
    std::erase_if(openTextEdits(), [&patch](const OpenTextEdit& open) { return open.patch.lock() == patch; });

    std::vector<TKPatch::VanishedPort> gone;
    QString textAfter;
    {
        std::lock_guard graph(patch->graphLock());
        gone = patch->endKeepingVanishedPorts();
        textAfter = portTextOfPatch(*patch).value_or(QString());
    }
    const bool lostConnections = std::any_of(gone.begin(), gone.end(), [](const TKPatch::VanishedPort& port) {
        return !port.links.empty() || port.publishedKey;
    });
    if (textAfter == textBefore && !lostConnections)
        return;
    const std::shared_ptr<EditorController> controller = EditorController::controllerOfTree(*patch->rootPatch());
    if (!controller)
        return;
    registerStep(*controller, patch, textBefore, textAfter, std::move(gone));
}

void TextEditUndo::registerStep(EditorController& controller, const std::shared_ptr<TKPatch>& patch, const QString& text,
                                const QString& redoText, std::vector<TKPatch::VanishedPort> records)
{
    if (!patch)
        return;
    registerStepAt(controller, controller.idPath(patch), text, redoText, std::move(records), true);
    controller.setActionName(textEditStepName(*patch));
}

void TextEditUndo::registerStepAt(EditorController& controller, const QStringList& path, const QString& text,
                                  const QString& redoText, std::vector<TKPatch::VanishedPort> records, bool restores)
{
    controller.registerUndo([path, text, redoText, records = std::move(records), restores](EditorController& target) {
        const std::shared_ptr<TKPatch> patch = target.macroAtPath(path);
        if (!patch || !portTextOfPatch(*patch))
            return; // the patch is gone: nothing to put back
        const auto lock = target.lockGraph();
        if (restores)
            patch->restoreVanishedPorts(records);
        setPortTextOfPatch(*patch, text);
        registerStepAt(target, path, redoText, text, records, !restores);
        target.setActionName(textEditStepName(*patch));
    });
}
