#pragma once

#include "TKPatch.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class EditorController;

// The source text of a patch whose ports follow it: a Lua script, a shader or an image kernel.
// None for a patch of another class.
std::optional<QString> portTextOfPatch(TKPatch& patch);
// Sets it as the patch's editor does: the script regenerates its ports in the background, the
// shader after its compile delay and compile, the kernel at once. False for another class.
bool setPortTextOfPatch(TKPatch& patch, const QString& text);
// Whether ports of a text set are still to come (a script still to run, a shader still to compile).
bool portTextPending(TKPatch& patch);

// An edit of a patch's text in its editor, from the first change to the moment it ends (the editor
// loses the focus or closes, the document is saved). Meanwhile the patch keeps what the ports it
// loses were joined to and gives it back when a port of the same name and type comes back. When
// the edit ends, once the ports of its last text are made, the ports still gone are removed for
// good as one undo step of the document, which puts the text and those connections back; an edit
// that changed the text without losing a port is one undo step too.
//
// Main thread. Edits of patches of trees that no open document shows keep their connections the
// same way and register no step.
class TextEditUndo {
public:
    // Begins (or goes on with) the edit of the patch's text.
    static void begin(const std::shared_ptr<TKPatch>& patch);
    // Ends the patch's edit, at once or when its ports are made.
    static void end(const TKPatch& patch);
    // Ends every edit of a patch of the tree (before a save).
    static void endAllOfTree(const TKPatch& root);
    // Whether an edit of the patch is open or waiting for its ports to end.
    static bool isEditing(const TKPatch& patch);

    // The undo step: puts `text` back with the connections of the records; its redo sets `redoText`.
    static void registerStep(EditorController& controller, const std::shared_ptr<TKPatch>& patch, const QString& text,
                             const QString& redoText, std::vector<TKPatch::VanishedPort> records);

private:
    static void finish(const std::weak_ptr<TKPatch>& patch);
    static void registerStepAt(EditorController& controller, const QStringList& path, const QString& text,
                               const QString& redoText, std::vector<TKPatch::VanishedPort> records, bool restores);
};
