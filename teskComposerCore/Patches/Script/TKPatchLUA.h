#pragma once

#include "TKLuaState.h"
#include "TKPatch.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// A patch whose behaviour is a Lua 5.2 script. The script declares the ports by assigning type
// markers (or values) to globals: "inX" is the input X, "outY" the output Y, the value decides the
// type. Each execution copies the changed inputs into their globals, sets "patchtime", calls the
// global function "main" and copies the output globals to the output ports.
//
// The script runs in a sandboxed state of its own (TKLuaState): a chunk stops after 1 s, a call
// of main after 100 ms (with its values crossing in and out), the state holds at most 64 MiB; a
// stop is an error of the script like any other, shown as "🔴 Line N: ...". The values of one
// execution cross within one budget (TKLuaConversionBudget): one that would pass it does not
// cross, "🔴 Output R: ...", nor does any output once the deadline passed. Error texts are cut at
// 4 KiB. What the script prints goes out as diagnostic lines (TKPrintLine), 64 KiB a run at most.
//
// A script read from a composition (set up from a record) runs its chunk on the compile queue
// (TKCompileQueue), once, never on the reading thread: until the chunk ends the patch has the
// inputs and outputs its text assigns at the top level ("inX =", "outY =", outside comments and
// strings) and its stored port states name, of the generic type, so that stored values,
// connections and publications attach; the chunk's ports then take their places, keeping those.
// A chunk that fails keeps them. The patch's own default script runs at once.
//
// Threads: the script is set on the editing thread (or the worker pool for a submitted script, or
// the compile queue for one read) and main runs on the composition thread; the state is used
// under m_luaLock only, taken after the graph lock, never before it. Setting the script runs its
// chunk under m_luaLock alone, then changes the ports under the graph lock: a script set without
// holding the graph lock lets the frames go on meanwhile, the patch's own keeping its outputs
// until the state is free again.
class TKPatchLUA : public TKPatch {
    TK_PATCH_CLASS(TKPatchLUA)
public:
    static inline const QString QCLUAPlugInInputPrefix = QStringLiteral("in");
    static inline const QString QCLUAPlugInOutputPrefix = QStringLiteral("out");
    static inline const QString QCLUAPlugInMainName = QStringLiteral("main");
    static inline const QString QCLUAPlugInTimeName = QStringLiteral("patchtime");
    static inline const QString LuaScriptSettingsKey = QStringLiteral("luascript");
    // The most variables of one direction a script may declare, as many as the routing patches'
    // ports; a script declaring more counts as one that failed.
    static constexpr qsizetype kMaximumVariableCount = 1024;
    static const QString& defaultScript();

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.lua"); }
    static QString localizedName() { return QStringLiteral("LUA"); }
    static QString localizedDescription()
    {
        return QStringLiteral("Runs a Lua script: its globals inNAME and outNAME become the patch's input and output "
                              "ports, and its function main runs whenever an input changes.");
    }

    TKPatchLUA();
    ~TKPatchLUA() override;

    QString luaScriptString() const;
    // Runs the chunk and regenerates the ports at once, on the calling thread, also for an equal
    // text.
    void setLuaScriptString(const QString& script);
    // Takes the script at once (the text luaScriptString() answers and the document saves) and
    // regenerates the ports off the calling thread, on the core's worker pool: for an editor,
    // which must never wait for a frame or a chunk. Scripts submitted faster than they run are
    // taken newest first: one in between may never run.
    void submitLuaScriptString(const QString& script);
    // Whether a submitted script, or the chunk of one read, is still to run.
    bool luaScriptPending() const;
    // The text of the last error: none before the first update, empty after a good one.
    std::optional<QString> error() const;
    void setError(const std::optional<QString>& error);
    // The line of the last recorded error of the chunk.
    std::optional<int64_t> errorRow() const;
    QStringList inputVariables() const;
    QStringList outputVariables() const;
    // The input variable (prefix included) at that position, or none.
    std::optional<QString> VariableInputPortKey(qsizetype index) const;

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    // Builds the ports of the variables of the last chunk run; the first generation of a new patch
    // runs its default script first. Never runs a text that was set or read.
    void generatePorts() override;
    // Runs the script once in the state and takes its errors and declared variables.
    void updateCode();
    // Makes the state anew; cleanupLUA() closes it.
    void setupLUA();
    void cleanupLUA();

    // Reads "luascript" (or Quartz Composer's "code"), takes the provisional ports, then the base
    // set-up; the chunk runs on the compile queue afterwards.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    // {"luascript": luaScriptString}.
    TKDictionaryPtr stateDictionary() const override;
    // Inputs in, main, outputs out; always true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    TKLuaLimits luaLimits() const;
    void setLuaLimits(const TKLuaLimits& limits);

private:
    struct Variables;
    void setupLUALocked();
    void updateCodeLocked();
    // Reads the declared variables and their definitions from the globals.
    bool updateVariablesLocked();
    // Takes the error value on top of the stack ("chunk:line: message") and pops it.
    void recordChunkError();
    void recordMainError(bool mainIsFunction);
    // Runs the submitted scripts until none is left.
    void regenerateSubmitted();
    // The variables a text read has until its chunk ends: what its top level assigns and what the
    // stored port states name.
    std::unique_ptr<Variables> provisionalVariables(const QString& script, const TKDictionaryPtr& attributes,
                                                    TKCompositionImporterProtocol& importer) const;
    // Runs the chunk of a text read on the compile queue (at once for a patch no pointer shares).
    void requestChunk(uint64_t request);
    // Runs the chunk and makes its ports, unless a text was set after the request.
    void runChunkRequest(uint64_t request);
    // Shows the error of a run of main, or of its values crossing, when none is shown since the
    // last good update.
    void recordRunError(const QString& text);
    void setErrorState(const std::optional<QString>& error, std::optional<int64_t> row, bool setRow);

    // The global's name of each port, by the port's place in its list (under m_luaLock), kept as
    // a Lua string in the state's registry; held with the port, so that a new port at a freed
    // address is not taken for the old one.
    struct PortGlobal {
        TKPortPtr port;
        QString key;
        int name = 0; // the registry reference; 0 for none yet
    };
    // Pushes the name of the port's global: prefix and key.
    void pushPortGlobalName(std::vector<PortGlobal>& names, size_t index, const TKPortPtr& port, const QString& prefix);

    // The state and every use of it.
    mutable std::mutex m_luaLock;
    std::unique_ptr<TKLuaState> m_lua;
    TKLuaLimits m_limits;
    std::vector<PortGlobal> m_inputGlobals;
    std::vector<PortGlobal> m_outputGlobals;
    // The registry references of "patchtime" and "main".
    int m_timeName = 0;
    int m_mainName = 0;

    // The script, the errors and the port definitions; taken after m_luaLock.
    mutable std::mutex m_stateLock;
    QString m_luaScriptString;
    std::optional<QString> m_error;
    std::optional<int64_t> m_errorRow;
    std::unique_ptr<Variables> m_variables;
    // Scripts submitted so far, and whether a regeneration takes them.
    uint64_t m_submittedScripts = 0;
    bool m_regenerating = false;
    // Every text set counts; a chunk requested at set-up runs only while its count is the last.
    uint64_t m_scriptChanges = 0;
    bool m_chunkPending = false;
};
