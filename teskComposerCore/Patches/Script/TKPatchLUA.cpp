#include "TKPatchLUA.h"

#include "TKCompileQueue.h"
#include "TKCompositionImporterProtocol.h"
#include "TKCompositionThread.h"
#include "TKLog.h"
#include "TKLuaBridge.h"
#include "TKLuaPortTypes.h"
#include "TKPatchRecordKeys.h"
#include "TKPortAttributes.h"
#include "TKPropertyList.h"
#include "TKStructure.h"
#include "TKWorkerPool.h"

#include <QSet>

#include <lua.hpp>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

const QString kLuaErrorPrefix = QStringLiteral("🔴 ");
const QString kLuaUnknownError = QStringLiteral("🔴 A unkown error occurt");

// Whether the global key (a string at the index) names a variable of the prefix: longer than it,
// and valid UTF-8 (other keys count as the empty name).
bool luaPatchIsVariable(lua_State* L, int index, const char* prefix, size_t prefixLength)
{
    size_t length = 0;
    const char* bytes = lua_tolstring(L, index, &length);
    return length > prefixLength && std::memcmp(bytes, prefix, prefixLength) == 0 && tkIsValidUtf8(bytes, length);
}

bool luaPatchIsMain(lua_State* L, int index)
{
    size_t length = 0;
    const char* bytes = lua_tolstring(L, index, &length);
    return length == 4 && std::memcmp(bytes, "main", 4) == 0;
}

// A decimal integer with an optional sign and nothing else.
std::optional<int64_t> luaPatchStrictInteger(const QString& text)
{
    bool ok = false;
    const qsizetype digitsStart = (text.startsWith(u'-') || text.startsWith(u'+')) ? 1 : 0;
    if (text.size() == digitsStart)
        return std::nullopt;
    for (qsizetype i = digitsStart; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    }
    const qlonglong value = text.toLongLong(&ok);
    return ok ? std::optional<int64_t>(value) : std::nullopt;
}

// The name of every script's chunk, so that its messages read "script:<line>: <message>" whatever
// the script's first line holds.
const char* const kLuaChunkName = "=script";
const QString kLuaPositionPrefix = QStringLiteral("script:");
// The most of an error's text that reaches the patch's error (and so any label showing it).
constexpr size_t kLuaMaximumErrorBytes = 4096;

struct LuaPatchErrorText {
    QString text;
    std::optional<int64_t> row;
    bool positioned = false; // at a line of the script, or a stop at the deadline
};

// The error value on top as the patch shows it: "script:<line>: message" -> "🔴 Line <line>:
// message", the line as the row; a stop at the deadline that has no position as it stands; any
// other value, text or not, the unknown error. Text past kLuaMaximumErrorBytes is cut first.
LuaPatchErrorText luaPatchErrorText(lua_State* L, bool stopWithoutPosition)
{
    LuaPatchErrorText result{kLuaUnknownError, std::nullopt, false};
    const int type = lua_type(L, -1);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return result;
    size_t length = 0;
    const char* bytes = lua_tolstring(L, -1, &length);
    length = ::strnlen(bytes, length); // up to the first NUL, as text crosses
    const bool cut = length > kLuaMaximumErrorBytes;
    if (cut) {
        length = kLuaMaximumErrorBytes;
        while (length > 0 && (static_cast<unsigned char>(bytes[length]) & 0xC0) == 0x80)
            --length; // not inside a character
    }
    if (!tkIsValidUtf8(bytes, length))
        return result;
    QString message = QString::fromUtf8(bytes, static_cast<qsizetype>(length));
    if (cut)
        message += QStringLiteral("…");
    if (message.startsWith(kLuaPositionPrefix)) {
        const qsizetype lineStart = kLuaPositionPrefix.size();
        const qsizetype lineEnd = message.indexOf(u':', lineStart);
        if (lineEnd > lineStart) {
            const QString line = message.mid(lineStart, lineEnd - lineStart);
            if (const std::optional<int64_t> row = luaPatchStrictInteger(line)) {
                result.text = QStringLiteral("🔴 Line ") + line + QStringLiteral(": ") + message.mid(lineEnd + 1);
                result.row = row;
                result.positioned = true;
                return result;
            }
        }
    }
    if (stopWithoutPosition) {
        result.text = kLuaErrorPrefix + message;
        result.positioned = true;
    }
    return result;
}

// The script of a Quartz Composer "code" entry stored as keyed-archive data, with its markers
// renamed; empty when there is none.
QString luaPatchScriptFromArchive(const QByteArray& data)
{
    QString problem;
    TKPropertyListFormat format = TKPropertyList::detectFormat(data);
    const std::optional<TKValue> archive = TKPropertyList::read(data, &problem, &format);
    if (!archive) {
        TKPrintLine(QStringLiteral("Error reading LUA Script data: ") + problem + QStringLiteral(", format: ") +
                    TKPropertyList::formatName(format));
        return QString();
    }
    QString script;
    if (const TKDictionaryPtr top = archive->dictionary()) {
        if (const TKArrayPtr objects = top->value(QStringLiteral("$objects")).array()) {
            for (const TKValue& object : *objects) {
                const TKDictionaryPtr dictionary = object.dictionary();
                const TKValue* text = dictionary ? dictionary->find(QStringLiteral("NS.string")) : nullptr;
                if (text && text->isString()) {
                    script = text->string();
                    break;
                }
            }
        }
    }
    static const char* const kMarkers[] = {"INDEX", "NUMBER", "BOOLEAN", "STRING", "STRUCT"};
    for (const char* marker : kMarkers) {
        script.replace(QStringLiteral("QC_") + QLatin1String(marker), QStringLiteral("TK_") + QLatin1String(marker));
    }
    return script;
}

// Globals are read and written raw, in the globals table at the index: a metatable the script
// gave it must not run script code outside a protected call.
void luaPatchGetGlobal(lua_State* L, int globals, const QByteArray& name)
{
    lua_pushlstring(L, name.constData(), static_cast<size_t>(name.size()));
    lua_rawget(L, globals);
}

// The same with the name on top of the stack, which they pop; the global's value is pushed,
// or taken from below the name.
void luaPatchGetGlobalNamed(lua_State* L, int globals)
{
    lua_rawget(L, globals);
}

void luaPatchSetGlobalNamed(lua_State* L, int globals)
{
    lua_insert(L, -2);
    lua_rawset(L, globals);
}

// A reference in the registry to the name as a Lua string.
int luaPatchNameReference(lua_State* L, const QString& name)
{
    const QByteArray utf8 = name.toUtf8();
    lua_pushlstring(L, utf8.constData(), static_cast<size_t>(utf8.size()));
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// The length of the long bracket opening at i ("[[", "[=[", ...), 0 when none opens there; its
// level (the "=" count) in level.
size_t luaPatchLongBracket(const QByteArray& text, qsizetype i, qsizetype& level)
{
    if (i >= text.size() || text[i] != '[')
        return 0;
    qsizetype j = i + 1;
    while (j < text.size() && text[j] == '=')
        ++j;
    if (j >= text.size() || text[j] != '[')
        return 0;
    level = j - i - 1;
    return size_t(j - i + 1);
}

// The position after the long bracket of the level closing at or after i (the end of the text
// when none closes).
qsizetype luaPatchSkipLong(const QByteArray& text, qsizetype i, qsizetype level)
{
    while (i < text.size()) {
        if (text[i] == ']') {
            qsizetype j = i + 1;
            while (j < text.size() && text[j] == '=')
                ++j;
            if (j < text.size() && text[j] == ']' && j - i - 1 == level)
                return j + 1;
        }
        ++i;
    }
    return i;
}

bool luaPatchNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool luaPatchNamePart(char c)
{
    return luaPatchNameStart(c) || (c >= '0' && c <= '9');
}

// The names a script assigns as plain globals ("name =", not "local name =", "for name =",
// "t.name =", "{name =" or "name =="), outside comments and strings, that begin with "in" or "out"
// and are longer: what its chunk most likely declares. One pass over the text; at most `most`
// names of each.
void luaPatchAssignedNames(const QByteArray& text, qsizetype most, QSet<QByteArray>& inputs, QSet<QByteArray>& outputs)
{
    qsizetype i = 0;
    QByteArray previousWord;
    char previous = 0; // the last character of code that is no space
    while (i < text.size()) {
        const char c = text[i];
        qsizetype level = 0;
        if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            if (const size_t open = luaPatchLongBracket(text, i + 2, level)) {
                i = luaPatchSkipLong(text, i + 2 + qsizetype(open), level);
            } else {
                while (i < text.size() && text[i] != '\n')
                    ++i;
            }
            continue;
        }
        if (const size_t open = luaPatchLongBracket(text, i, level)) {
            i = luaPatchSkipLong(text, i + qsizetype(open), level);
            previous = ']';
            previousWord.clear();
            continue;
        }
        if (c == '"' || c == '\'') {
            ++i;
            while (i < text.size() && text[i] != c && text[i] != '\n')
                i += text[i] == '\\' ? 2 : 1;
            ++i;
            previous = c;
            previousWord.clear();
            continue;
        }
        if (c >= '0' && c <= '9') {
            while (i < text.size() && (luaPatchNamePart(text[i]) || text[i] == '.'))
                ++i;
            previous = '0';
            previousWord.clear();
            continue;
        }
        if (luaPatchNameStart(c)) {
            const qsizetype start = i;
            while (i < text.size() && luaPatchNamePart(text[i]))
                ++i;
            const QByteArray word = text.mid(start, i - start);
            qsizetype next = i;
            while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '\r' || text[next] == '\n'))
                ++next;
            const bool assigned = next < text.size() && text[next] == '=' && (next + 1 >= text.size() || text[next + 1] != '=');
            const bool field = previous == '.' || previous == ':' || previous == '{';
            if (assigned && !field && previousWord != "local" && previousWord != "for") {
                if (word.size() > 2 && word.startsWith("in") && inputs.size() < most)
                    inputs.insert(word);
                else if (word.size() > 3 && word.startsWith("out") && outputs.size() < most)
                    outputs.insert(word);
            }
            previousWord = word;
            previous = 'a';
            continue;
        }
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            previous = c;
            previousWord.clear();
        }
        ++i;
    }
}

} // namespace

struct TKPatchLUA::Variables {
    QStringList inputVariables;
    QStringList outputVariables;
    QHash<QString, TKDictionaryPtr> inputDefinitions;
    QHash<QString, TKDictionaryPtr> outputDefinitions;
};

const QString& TKPatchLUA::defaultScript()
{
    static const QString script = QStringLiteral(
        "-- availiable types are\n"
        "--  TK_BOOLEAN\n"
        "--  TK_NUMBER\n"
        "--  TK_STRING\n"
        "--  TK_STRUCT\n"
        "--  TK_INDEX\n"
        "\n"
        "-- an input can be defined with inNAME = TYPE\n"
        "inA = TK_NUMBER\n"
        "inB = TK_NUMBER\n"
        "\n"
        "-- an output can be defined with outNAME = TYPE\n"
        "outResult = TK_NUMBER\n"
        "\n"
        "-- special variables\n"
        "--  patchtime contains the time of the patch\n"
        "\n"
        "-- define a main function without paramters\n"
        "-- main() will be called each time the code or inputs are changed\n"
        "main = function()\n"
        "\n"
        "\toutResult = inA + inB\n"
        "\n"
        "end");
    return script;
}

TKPatchLUA::TKPatchLUA() : m_luaScriptString(defaultScript()), m_variables(std::make_unique<Variables>()) {}

TKPatchLUA::~TKPatchLUA() = default;

QString TKPatchLUA::luaScriptString() const
{
    std::lock_guard lock(m_stateLock);
    return m_luaScriptString;
}

void TKPatchLUA::setLuaScriptString(const QString& script)
{
    // Swapped in, and the old text released after the lock: the texts readers copied stay theirs.
    QString text = script;
    {
        std::lock_guard lock(m_stateLock);
        m_luaScriptString.swap(text);
        ++m_scriptChanges;
        m_chunkPending = false;
    }
    updateCode();
    generatePorts();
    setNeedsExecution(true);
    notifyChanged(TKPatchProperty::other);
}

void TKPatchLUA::submitLuaScriptString(const QString& script)
{
    QString text = script;
    bool start = false;
    {
        std::lock_guard lock(m_stateLock);
        m_luaScriptString.swap(text);
        ++m_scriptChanges;
        m_chunkPending = false;
        ++m_submittedScripts;
        start = !std::exchange(m_regenerating, true);
    }
    notifyChanged(TKPatchProperty::other);
    if (!start)
        return; // the regeneration under way takes this text when it is done with its own
    const std::weak_ptr<TKPatch> weakPatch = weak_from_this();
    if (weakPatch.expired()) {
        // A patch no pointer shares (made on a stack): nothing can outlive it.
        regenerateSubmitted();
        return;
    }
    TKRunInBackground([weakPatch] {
        if (const auto patch = std::static_pointer_cast<TKPatchLUA>(weakPatch.lock()))
            patch->regenerateSubmitted();
    });
}

bool TKPatchLUA::luaScriptPending() const
{
    std::lock_guard lock(m_stateLock);
    return m_regenerating || m_chunkPending;
}

void TKPatchLUA::regenerateSubmitted()
{
    for (;;) {
        uint64_t taken = 0;
        {
            std::lock_guard lock(m_stateLock);
            taken = m_submittedScripts;
        }
        updateCode();
        generatePorts();
        setNeedsExecution(true);
        notifyChanged(TKPatchProperty::other);
        std::lock_guard lock(m_stateLock);
        if (m_submittedScripts == taken) {
            m_regenerating = false;
            return;
        }
    }
}

std::optional<QString> TKPatchLUA::error() const
{
    std::lock_guard lock(m_stateLock);
    return m_error;
}

void TKPatchLUA::setError(const std::optional<QString>& error)
{
    setErrorState(error, std::nullopt, false);
}

std::optional<int64_t> TKPatchLUA::errorRow() const
{
    std::lock_guard lock(m_stateLock);
    return m_errorRow;
}

QStringList TKPatchLUA::inputVariables() const
{
    std::lock_guard lock(m_stateLock);
    return m_variables->inputVariables;
}

QStringList TKPatchLUA::outputVariables() const
{
    std::lock_guard lock(m_stateLock);
    return m_variables->outputVariables;
}

std::optional<QString> TKPatchLUA::VariableInputPortKey(qsizetype index) const
{
    std::lock_guard lock(m_stateLock);
    if (index < 0 || index >= m_variables->inputVariables.size())
        return std::nullopt;
    return m_variables->inputVariables[index];
}

std::optional<QStringList> TKPatchLUA::sortedPropertyInputPortKeys() const
{
    QStringList keys;
    for (const QString& name : inputVariables())
        keys.append(name.mid(QCLUAPlugInInputPrefix.size()));
    return keys;
}

std::optional<QStringList> TKPatchLUA::sortedPropertyOutputPortKeys() const
{
    QStringList keys;
    for (const QString& name : outputVariables())
        keys.append(name.mid(QCLUAPlugInOutputPrefix.size()));
    return keys;
}

TKDictionaryPtr TKPatchLUA::inputPortAttributes(const QString& key) const
{
    std::lock_guard lock(m_stateLock);
    return m_variables->inputDefinitions.value(key);
}

TKDictionaryPtr TKPatchLUA::outputPortAttributes(const QString& key) const
{
    std::lock_guard lock(m_stateLock);
    return m_variables->outputDefinitions.value(key);
}

void TKPatchLUA::generatePorts()
{
    bool fresh = false;
    {
        std::lock_guard lock(m_stateLock);
        fresh = m_scriptChanges == 0;
    }
    if (fresh) {
        // The default script of the constructor, whose chunk has not run yet.
        std::lock_guard lua(m_luaLock);
        if (!m_lua)
            updateCodeLocked();
    }
    TKPatch::generatePorts();
}

TKLuaLimits TKPatchLUA::luaLimits() const
{
    std::lock_guard lock(m_luaLock);
    return m_limits;
}

void TKPatchLUA::setLuaLimits(const TKLuaLimits& limits)
{
    std::lock_guard lock(m_luaLock);
    m_limits = limits;
    if (m_lua)
        m_lua->setLimits(limits);
}

void TKPatchLUA::setupLUA()
{
    std::lock_guard lock(m_luaLock);
    setupLUALocked();
}

void TKPatchLUA::cleanupLUA()
{
    std::lock_guard lock(m_luaLock);
    m_lua.reset();
}

void TKPatchLUA::setupLUALocked()
{
    m_lua.reset();
    m_inputGlobals.clear();
    m_outputGlobals.clear();
    auto state = std::make_unique<TKLuaState>(m_limits);
    if (!state->state())
        return;
    // What the script prints is a diagnostic line like any.
    state->setPrintSink([](const char* line, size_t length) { TKPrintLine(QString::fromUtf8(line, static_cast<qsizetype>(length))); });
    m_lua = std::move(state);
    TKLuaState::HostScope host(*m_lua);
    m_timeName = luaPatchNameReference(m_lua->state(), QCLUAPlugInTimeName);
    m_mainName = luaPatchNameReference(m_lua->state(), QCLUAPlugInMainName);
}

void TKPatchLUA::updateCode()
{
    std::lock_guard lock(m_luaLock);
    updateCodeLocked();
}

void TKPatchLUA::updateCodeLocked()
{
    if (!m_lua)
        setupLUALocked();
    if (!m_lua)
        return;
    lua_State* L = m_lua->state();
    {
        // Clears the variables and main of the previous script.
        TKLuaState::HostScope host(*m_lua);
        lua_pushglobaltable(L);
        const int globals = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, globals) != 0) {
            lua_pop(L, 1);
            if (lua_type(L, -1) == LUA_TSTRING &&
                (luaPatchIsVariable(L, -1, "in", 2) || luaPatchIsVariable(L, -1, "out", 3) || luaPatchIsMain(L, -1))) {
                lua_pushvalue(L, -1);
                lua_pushnil(L);
                lua_rawset(L, globals); // clearing a field during the walk is allowed
            }
        }
        lua_pop(L, 1);
    }

    const QByteArray script = luaScriptString().toUtf8();
    if (script.isEmpty()) {
        setErrorState(QString(), std::nullopt, true);
        return;
    }
    // Compiled and run under one deadline.
    const TKLuaState::Deadline deadline(*m_lua, m_lua->limits().chunk);
    int status = m_lua->loadText(script, kLuaChunkName);
    if (status == LUA_OK)
        status = m_lua->call(0, 0);
    if (status != LUA_OK) {
        recordChunkError();
        return;
    }
    if (updateVariablesLocked())
        setErrorState(QString(), std::nullopt, true);
}

bool TKPatchLUA::updateVariablesLocked()
{
    lua_State* L = m_lua->state();
    TKLuaState::HostScope host(*m_lua);
    std::vector<QByteArray> inputs;
    std::vector<QByteArray> outputs;
    lua_pushglobaltable(L);
    const int globals = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, globals) != 0) {
        lua_pop(L, 1);
        if (lua_type(L, -1) != LUA_TSTRING)
            continue;
        size_t length = 0;
        const char* name = lua_tolstring(L, -1, &length);
        if (luaPatchIsVariable(L, -1, "in", 2))
            inputs.emplace_back(name, static_cast<qsizetype>(length));
        else if (luaPatchIsVariable(L, -1, "out", 3))
            outputs.emplace_back(name, static_cast<qsizetype>(length));
    }
    const qsizetype most = static_cast<qsizetype>(std::max(inputs.size(), outputs.size()));
    if (most > kMaximumVariableCount) {
        lua_pop(L, 1);
        setErrorState(kLuaErrorPrefix + QStringLiteral("Too many variables: %1, at most %2").arg(most).arg(kMaximumVariableCount),
                      std::nullopt, true);
        return false;
    }
    // UTF-8 byte order is the order of Unicode scalar values.
    std::sort(inputs.begin(), inputs.end());
    std::sort(outputs.begin(), outputs.end());

    auto variables = std::make_unique<Variables>();
    const auto define = [L, globals](const std::vector<QByteArray>& names, const QString& prefix, const char* unhandled,
                            QStringList& list, QHash<QString, TKDictionaryPtr>& definitions) {
        for (const QByteArray& name : names) {
            const QString text = QString::fromUtf8(name);
            list.append(text);
            luaPatchGetGlobal(L, globals, name);
            const std::optional<QString> type = lua_TKPortType(L, -1);
            lua_pop(L, 1);
            const QString key = text.mid(prefix.size());
            if (type)
                definitions.insert(key, TKPortAttributes(key, *type).table());
            else
                TKPrintLine(QLatin1String(unhandled) + text);
        }
    };
    define(inputs, QCLUAPlugInInputPrefix, "unhandled type for input: ", variables->inputVariables, variables->inputDefinitions);
    define(outputs, QCLUAPlugInOutputPrefix, "unhandled type for output: ", variables->outputVariables, variables->outputDefinitions);
    lua_pop(L, 1);
    {
        std::lock_guard lock(m_stateLock);
        m_variables = std::move(variables);
    }
    return true;
}

void TKPatchLUA::recordChunkError()
{
    lua_State* L = m_lua->state();
    TKLuaState::HostScope host(*m_lua);
    const LuaPatchErrorText error = luaPatchErrorText(L, m_lua->stoppedWithoutPosition());
    lua_pop(L, 1);
    setErrorState(error.text, error.row, true);
}

void TKPatchLUA::recordMainError(bool mainIsFunction)
{
    lua_State* L = m_lua->state();
    TKLuaState::HostScope host(*m_lua);
    const LuaPatchErrorText error = luaPatchErrorText(L, m_lua->stoppedWithoutPosition());
    lua_pop(L, 1);
    // A main that is no function fails to be called, with no line: there is nothing to show. A
    // function's failure is shown whatever it raised.
    if (error.positioned || mainIsFunction)
        recordRunError(error.text);
}

void TKPatchLUA::recordRunError(const QString& text)
{
    // Only the first failure after a good update is shown.
    if (error() == QString())
        setErrorState(text, std::nullopt, false);
}

void TKPatchLUA::setErrorState(const std::optional<QString>& error, std::optional<int64_t> row, bool setRow)
{
    std::optional<QString> previous;
    {
        std::lock_guard lock(m_stateLock);
        if (m_error == error && (!setRow || m_errorRow == row))
            return;
        // Moved out and released after the lock, as the script text is.
        previous = std::move(m_error);
        m_error.reset();
        if (error)
            m_error.emplace(*error);
        if (setRow)
            m_errorRow = row;
    }
    notifyChanged(TKPatchProperty::other);
}

void TKPatchLUA::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    // A record without a script (a patch made new from the library) keeps the patch's own.
    QString script = luaScriptString();
    const QString key = importer.translateIvarKey(LuaScriptSettingsKey, this);
    const TKValue* stored = attributes ? attributes->find(key) : nullptr;
    if (stored && stored->isString()) {
        script = stored->string();
    } else if (const TKDictionaryPtr state = attributes ? attributes->value(QStringLiteral("plugInState")).dictionary() : nullptr) {
        const TKValue code = state->value(QStringLiteral("code"));
        script.clear();
        if (code.isString())
            script = code.string();
        else if (code.isBytes())
            script = luaPatchScriptFromArchive(code.bytes());
    } else {
        importer.reportError(TKImportErrorType::missingIvar, QStringLiteral("Can't find ivar 'luascript' for LUA patch."));
    }
    if (script == defaultScript()) {
        // The patch's own text, short and known: its ports at once.
        setLuaScriptString(script);
        TKPatch::setUp(attributes, importer);
        return;
    }
    // A text read is the user's: its chunk runs on the compile queue, never on the reading thread.
    std::unique_ptr<Variables> provisional = provisionalVariables(script, attributes, importer);
    uint64_t request = 0;
    {
        std::lock_guard lock(m_stateLock);
        m_luaScriptString.swap(script);
        m_variables = std::move(provisional);
        request = ++m_scriptChanges;
        m_chunkPending = true;
    }
    TKPatch::setUp(attributes, importer);
    notifyChanged(TKPatchProperty::other);
    requestChunk(request);
}

std::unique_ptr<TKPatchLUA::Variables> TKPatchLUA::provisionalVariables(const QString& script,
                                                                         const TKDictionaryPtr& attributes,
                                                                         TKCompositionImporterProtocol& importer) const
{
    QSet<QByteArray> inputs;
    QSet<QByteArray> outputs;
    luaPatchAssignedNames(script.toUtf8(), kMaximumVariableCount, inputs, outputs);
    QSet<QString> inputKeys;
    QSet<QString> outputKeys;
    for (const QByteArray& name : inputs)
        inputKeys.insert(QString::fromUtf8(name).mid(QCLUAPlugInInputPrefix.size()));
    for (const QByteArray& name : outputs)
        outputKeys.insert(QString::fromUtf8(name).mid(QCLUAPlugInOutputPrefix.size()));
    // What the stored states name besides, of a type the chunk will tell.
    const auto stored = [&](const QStringList& groups, bool input, QSet<QString>& keys) {
        for (const QString& group : groups) {
            const TKDictionaryPtr states = attributes ? attributes->value(group).dictionary() : nullptr;
            if (!states)
                continue;
            for (const QString& key : states->keys()) {
                if (keys.size() >= kMaximumVariableCount)
                    return;
                const std::optional<QString> translated =
                    input ? importer.translateInputPortKey(key, this) : importer.translateOutputPortKey(key, this);
                if (translated && !translated->isEmpty() && *translated != EnableInputPortKey)
                    keys.insert(*translated);
            }
        }
    };
    stored({TKPatchRecordKeys::inputPortStates, QStringLiteral("customInputPortStates"), QStringLiteral("systemInputPortStates")},
           true, inputKeys);
    stored({TKPatchRecordKeys::outputPortStates, QStringLiteral("customOutputPortStates")}, false, outputKeys);

    auto variables = std::make_unique<Variables>();
    // In the order the chunk's would come: by the UTF-8 bytes of the names.
    const auto define = [](const QSet<QString>& keys, const QString& prefix, QStringList& list,
                           QHash<QString, TKDictionaryPtr>& definitions) {
        std::vector<QByteArray> names;
        for (const QString& key : keys)
            names.push_back((prefix + key).toUtf8());
        std::sort(names.begin(), names.end());
        for (const QByteArray& name : names) {
            const QString text = QString::fromUtf8(name);
            const QString key = text.mid(prefix.size());
            list.append(text);
            definitions.insert(key, TKPortAttributes(key, TKCompositionConstants::TKPortTypeGeneric).table());
        }
    };
    define(inputKeys, QCLUAPlugInInputPrefix, variables->inputVariables, variables->inputDefinitions);
    define(outputKeys, QCLUAPlugInOutputPrefix, variables->outputVariables, variables->outputDefinitions);
    return variables;
}

void TKPatchLUA::requestChunk(uint64_t request)
{
    const std::weak_ptr<TKPatch> weakPatch = weak_from_this();
    if (weakPatch.expired()) {
        // A patch no pointer shares (made on a stack): nothing can outlive it.
        runChunkRequest(request);
        return;
    }
    TKCompileQueue::enqueue([weakPatch, request] {
        if (const auto patch = std::static_pointer_cast<TKPatchLUA>(weakPatch.lock()))
            patch->runChunkRequest(request);
    });
}

void TKPatchLUA::runChunkRequest(uint64_t request)
{
    const auto current = [this, request] {
        std::lock_guard lock(m_stateLock);
        return request == m_scriptChanges;
    };
    {
        std::lock_guard lua(m_luaLock);
        // A text set since runs its own chunk.
        if (!current())
            return;
        updateCodeLocked();
    }
    {
        GraphLock graph(*this);
        if (!current())
            return;
        generatePorts();
        std::lock_guard lock(m_stateLock);
        m_chunkPending = false;
    }
    setNeedsExecution(true);
    notifyChanged(TKPatchProperty::other);
}

TKDictionaryPtr TKPatchLUA::stateDictionary() const
{
    return TKDictionary::make({{LuaScriptSettingsKey, luaScriptString()}});
}

void TKPatchLUA::pushPortGlobalName(std::vector<PortGlobal>& names, size_t index, const TKPortPtr& port, const QString& prefix)
{
    lua_State* L = m_lua->state();
    if (names.size() <= index)
        names.resize(index + 1);
    PortGlobal& global = names[index];
    // Keys are shared texts: the same one is the same key.
    if (global.port != port || (global.key.constData() != port->key().constData() && global.key != port->key())) {
        if (global.name != 0)
            luaL_unref(L, LUA_REGISTRYINDEX, global.name);
        global.port = port;
        global.key = port->key();
        global.name = luaPatchNameReference(L, prefix + global.key);
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, global.name);
}

bool TKPatchLUA::execute(double time, int64_t iteration, const TKFrameArguments&)
{
    // A view shutting down asks its frame to end: no script starts then, and one running stops at
    // its next look at the deadline.
    const std::atomic<bool>* const stopRequest = TKCompositionThread::stopRequestFlag();
    if (stopRequest && stopRequest->load(std::memory_order_relaxed)) {
        setNeedsExecution(true);
        return true;
    }
    // A script being replaced on another thread holds the state while its chunk runs: this frame
    // keeps the outputs as they are, and a later one runs main.
    std::unique_lock lock(m_luaLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        setNeedsExecution(true);
        return true;
    }
    if (!m_lua)
        return true;
    lua_State* L = m_lua->state();
    // Inputs in, main and outputs out under the one deadline of a call of main, and within one
    // budget of values and text.
    const TKLuaState::Deadline deadline(*m_lua, m_lua->limits().mainCall, stopRequest);
    TKLuaConversionBounds bounds;
    bounds.pastDeadline = [lua = m_lua.get()] { return lua->pastDeadline(); };
    TKLuaConversionBudget budget(bounds);
    std::optional<QString> conversionError;
    const auto noteFailure = [&](TKLuaConversionFailure failure, const char* direction, const QString& key) {
        if (failure != TKLuaConversionFailure::none && !conversionError)
            conversionError = kLuaErrorPrefix + QLatin1String(direction) + key + QStringLiteral(": ") +
                              tkLuaConversionFailureText(failure, bounds);
    };
    lua_pushglobaltable(L);
    const int globals = lua_gettop(L);
    {
        TKLuaState::HostScope host(*m_lua);
        lua_pushnumber(L, time);
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_timeName);
        luaPatchSetGlobalNamed(L, globals);
        const std::vector<TKPortPtr>& inputs = inputPorts();
        for (size_t i = 0; i < inputs.size(); ++i) {
            TKPort& port = *inputs[i];
            if (!port.hasBeenUpdated(time, iteration))
                continue;
            // A value without a form in Lua, or past the bounds, leaves the global as it was.
            TKLuaConversionFailure failure = TKLuaConversionFailure::none;
            if (lua_pushTKValue(L, port.getValue(), budget, &failure) == 1) {
                pushPortGlobalName(m_inputGlobals, i, inputs[i], QCLUAPlugInInputPrefix);
                luaPatchSetGlobalNamed(L, globals);
            }
            noteFailure(failure, "Input ", port.key());
        }
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_mainName);
        luaPatchGetGlobalNamed(L, globals);
    }
    // No main: nothing to run, nothing to show.
    const int mainType = lua_type(L, -1);
    if (mainType == LUA_TNIL)
        lua_pop(L, 1);
    else if (m_lua->call(0, 0) != LUA_OK)
        recordMainError(mainType == LUA_TFUNCTION);

    {
        TKLuaState::HostScope host(*m_lua);
        const std::vector<TKPortPtr>& outputs = outputPorts();
        for (size_t i = 0; i < outputs.size(); ++i) {
            TKPort& port = *outputs[i];
            // Past the deadline the outputs left get none.
            TKLuaConversionFailure failure = TKLuaConversionFailure::pastDeadline;
            std::optional<TKValue> value = [&]() -> std::optional<TKValue> {
                if (budget.pastDeadline())
                    return std::nullopt;
                pushPortGlobalName(m_outputGlobals, i, outputs[i], QCLUAPlugInOutputPrefix);
                luaPatchGetGlobalNamed(L, globals);
                std::optional<TKValue> read = lua_toTKValue(L, -1, budget, &failure);
                lua_pop(L, 1);
                return read;
            }();
            noteFailure(failure, "Output ", port.key());
            if (value && (value->isArray() || value->isDictionary())) {
                auto structure = std::make_shared<TKStructure>();
                structure->setStructure(*value);
                port.setValue(TKValue(std::move(structure)));
            } else if (value) {
                port.setValue(*value);
            } else {
                port.setValue(TKValue());
            }
        }
    }
    lua_pop(L, 1);
    if (conversionError)
        recordRunError(*conversionError);
    return true;
}
