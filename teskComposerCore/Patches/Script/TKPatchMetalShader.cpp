/*
 * Lets a user's shader text supply the vertex and fragment functions that the patches inside draw
 * with, and turns the shader's own textures and one-member buffers into input ports. A text set by
 * hand waits for a timer, one read from a record is queued at once; the compile queue then builds
 * a program, and installing it remakes the ports and the bindings that tie them to shader
 * arguments. Each render call puts one closure before the drawing of the sub-patches, to swap in
 * the pipeline descriptor, and one after it, to put the old one back. The graph lock is taken
 * before the state lock; the draw lock guards the built descriptor alone. A failed compile keeps
 * the last good program and its inputs, but drawing stops until a text compiles again.
 */
#include "TKPatchMetalShader.h"

#include "TKCompileFailureReport.h"
#include "TKCompileQueue.h"
#include "TKCompositionImporterProtocol.h"
#include "TKLog.h"
#include "TKMetalImage.h"
#include "TKPortAttributes.h"
#include "TKPortBoolean.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPatchRecordKeys.h"

#include "GPU/Library.h"
#include "GPU/RenderCommandEncoder.h"
#include "GPU/ShaderRegistry.h"
#include "GPU/SourceBounds.h"

#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using C = TKCompositionConstants;

// These two serve twice: as the record keys setUp looks for, and as the place names userLines puts
// before a line number, such as "vertexShader:3:".
const QString kVertexShaderKey = QStringLiteral("vertexShader");
const QString kFragmentShaderKey = QStringLiteral("fragmentShader");
const char* const kHeaderName = "TKPatchGeneralShaderTypes.glsl";

// TKVertex holds position, normal, texture coordinate and colour, all floats.
constexpr uint32_t kVertexAttributeCount = 4;

// The first ":"-separated piece of the message that holds digits, read as their number.
std::optional<int64_t> lineOfMessage(const QString& message)
{
    // For "program_source:12:5: error" the first piece holds no digits and the second gives 12.
    // The digits of one piece are joined, so a piece "a1b2" would read as 12. Digits too long for
    // 64 bits fail the conversion and the search goes on with the next piece.
    for (const QString& piece : message.split(u':', Qt::SkipEmptyParts)) {
        QString digits;
        for (QChar c : piece) {
            if (c >= u'0' && c <= u'9')
                digits.append(c);
        }
        if (digits.isEmpty())
            continue;
        bool ok = false;
        const qlonglong value = digits.toLongLong(&ok);
        if (ok)
            return int64_t(value);
    }
    return std::nullopt;
}

// Finds the port behind the n-th position of an argument record. The result is null for a missing
// position, one outside the list, an empty slot or a port of another class, so that pack can leave
// the argument out.
template <typename PortClass>
PortClass* portAt(const std::vector<int64_t>& positions, size_t n, const std::vector<TKPortPtr>& ports)
{
    if (n >= positions.size() || positions[n] < 0 || positions[n] >= int64_t(ports.size()))
        return nullptr;
    return dynamic_cast<PortClass*>(ports[size_t(positions[n])].get());
}

} // namespace

// A compiled text: kept as the last good one until another compiles.
struct TKPatchMetalShader::Program {
    gpu::CompiledLibrary library;
    // Indexes into library.functions, taken from the order of the sections in the text; either
    // function may come first.
    size_t vertex = 0;
    size_t fragment = 0;
    uint64_t serial = 0; // names the text in failure reports

    const gpu::CompiledFunction& vertexFunction() const { return library.functions[vertex]; }
    const gpu::CompiledFunction& fragmentFunction() const { return library.functions[fragment]; }
};

// The descriptor made for one program, device and base (null descriptor: it could not be made).
struct TKPatchMetalShader::Built {
    // The program, device and base are the key of the cache and are compared by pointer. Holding
    // them here also keeps their addresses from being reused by new objects, which would look like
    // a match.
    ProgramPtr program;
    gpu::DevicePtr device;
    TKPipelineDescriptorPtr base;
    // Depends on the program and the device only, so a change of the base alone reuses it.
    gpu::LibraryPtr library;
    TKPipelineDescriptorPtr descriptor;
};

// What the set-up and restore closures of one render call share: what the call binds, and what
// the set-up closure replaced.
struct TKPatchMetalShader::Call {
    // The call keeps its own references, so a compile installed between render and the running of
    // the closures changes neither the program nor the records this frame uses.
    std::shared_ptr<const Bindings> bindings;
    CapturedArguments arguments; // filled after the inputs are pulled, before the frame is handed over
    ProgramPtr program;
    bool compiled = false;
    // Set once the first closure has replaced the descriptor. When that closure returns early it
    // stays false, and the second closure leaves the context alone.
    bool saved = false;
    TKPipelineDescriptorPtr savedDescriptor;
};

QString TKPatchMetalShader::description(ShaderError error)
{
    switch (error) {
    case ShaderError::noVertexShaderFound:
        return QStringLiteral("No vertex function: mark one with \"#pragma function vertex <name>\".");
    case ShaderError::noFragmentShaderFound:
        return QStringLiteral("No fragment function: mark one with \"#pragma function fragment <name>\".");
    case ShaderError::incorrectNumberOfShaderFunctions:
        return QStringLiteral("The shader needs exactly two functions, a vertex and a fragment function.");
    case ShaderError::compilerSyntaxError: return QStringLiteral("The shader does not compile.");
    }
    return QString();
}

const QString& TKPatchMetalShader::defaultSource()
{
    static const QString source = QStringLiteral(
        "\n"
        "// What the vertex function hands the fragment function.\n"
        "layout(location = 0) TK_VARYING RasterizerData {\n"
        "\tvec4 normal;\n"
        "\tvec4 color;\n"
        "\tvec2 textureCoordinate;\n"
        "\tvec4 mvSpaceCoordinate;\n"
        "} rasterizerData;\n"
        "\n"
        "// The colour through the sRGB curve; alpha as it is.\n"
        "vec4 convertToLinearSpace(vec4 inColor)\n"
        "{\n"
        "\tvec3 small = inColor.rgb * 12.92;\n"
        "\tvec3 large = pow(inColor.rgb, vec3(0.4166)) * 1.055 - 0.055;\n"
        "\treturn vec4(mix(large, small, lessThan(inColor.rgb, vec3(0.0031308))), inColor.a);\n"
        "}\n"
        "\n"
        "#pragma function vertex generalVertexShader\n"
        "\n"
        "// The vertices and matrices of the drawing patch inside.\n"
        "layout(location = TK_ATTRIBUTE_POSITION) in vec4 position;\n"
        "layout(location = TK_ATTRIBUTE_NORMAL) in vec4 normal;\n"
        "layout(location = TK_ATTRIBUTE_TEXTURE_COORDINATE) in vec2 textureCoordinate;\n"
        "TK_VERTEX_BUFFER(TK_INDEX_UNIFORMS) readonly buffer UniformsBlock { Uniforms uniforms; };\n"
        "TK_VERTEX_BUFFER(TK_INDEX_PROJECTION_UNIFORMS) readonly buffer ProjectionBlock { ProjectionUniforms projectionUniforms; };\n"
        "\n"
        "// A buffer of one value is an input of the patch.\n"
        "TK_VERTEX_BUFFER(4) readonly buffer VertexColorBlock { vec4 vertexColor; };\n"
        "\n"
        "void main()\n"
        "{\n"
        "\trasterizerData.normal = uniforms.modelViewMatrix * normal;\n"
        "\tgl_Position = projectionUniforms.projectionMatrix * uniforms.modelViewMatrix * position;\n"
        "\trasterizerData.mvSpaceCoordinate = uniforms.modelViewMatrix * position;\n"
        "\trasterizerData.color = vertexColor;\n"
        "\trasterizerData.textureCoordinate = textureCoordinate;\n"
        "}\n"
        "\n"
        "#pragma function fragment generalFragmentShader\n"
        "\n"
        "TK_TEXTURE(0) uniform texture2D imageTexture;\n"
        "TK_FRAGMENT_BUFFER(0) readonly buffer FactorBlock { float factor; };\n"
        "layout(location = 0) out vec4 fragmentColor;\n"
        "\n"
        "void main()\n"
        "{\n"
        "\t// A texture left unbound reads white. Textures hold premultiplied colour: the curve takes\n"
        "\t// the straight colour.\n"
        "\tvec4 colorSample = texture(sampler2D(imageTexture, tkLinearClampSampler), rasterizerData.textureCoordinate);\n"
        "\tvec4 straightSample = colorSample.a > 0.0 ? vec4(colorSample.rgb / colorSample.a, colorSample.a) : vec4(0.0);\n"
        "\tcolorSample = tkPremultiplied(convertToLinearSpace(straightSample));\n"
        "\t// The output is premultiplied, as \"Over\" blends it.\n"
        "\tfragmentColor = tkPremultiplied(rasterizerData.color * (1.0 - factor)) * colorSample;\n"
        "}\n");
    return source;
}

TKPatchMetalShader::TKPatchMetalShader() : m_source(defaultSource()) {}

TKPatchMetalShader::~TKPatchMetalShader()
{
    // The timer belongs to the thread that set the text; its action finds no patch.
    if (m_timer)
        m_timer->deleteLater();
}

QString TKPatchMetalShader::includesString()
{
    const std::optional<std::string> header = gpu::ShaderRegistry::header(kHeaderName);
    return header ? QString::fromStdString(*header) : IncludesUnavailable;
}

QString TKPatchMetalShader::metalShaderCodeString() const
{
    std::lock_guard lock(m_stateLock);
    return m_source;
}

void TKPatchMetalShader::setMetalShaderCodeString(const QString& text)
{
    // Taken weakly so that a waiting timer does not keep the patch alive. For a patch that no
    // shared pointer owns yet it is empty, and the timer's action then does nothing.
    const std::weak_ptr<TKPatch> weakPatch = weak_from_this();
    {
        std::lock_guard lock(m_stateLock);
        m_source = text;
        m_glslForm.reset(); // the user's own text from now on
        ++m_edits;
        QTimer* timer = m_timer.data();
        // A QTimer may be started only from the thread it belongs to. An edit from another thread
        // therefore gets a timer of its own, and the earlier one is left to its own thread to
        // delete.
        if (!timer || timer->thread() != QThread::currentThread()) {
            if (timer)
                timer->deleteLater();
            timer = new QTimer();
            timer->setSingleShot(true);
            timer->setInterval(kCompilationDelayMilliseconds);
            // The timer is also the context object, so the action runs on the timer's thread and
            // the connection ends with it.
            QObject::connect(timer, &QTimer::timeout, timer, [weakPatch, timer] {
                const auto patch = std::static_pointer_cast<TKPatchMetalShader>(weakPatch.lock());
                if (!patch)
                    return;
                {
                    std::lock_guard lock(patch->m_stateLock);
                    if (patch->m_timer.data() != timer) // another thread's edit came later
                        return;
                }
                patch->requestCompile(nullptr, QString());
            });
            m_timer = timer;
        }
        // Starting a running timer begins its interval again, so a burst of edits leads to one
        // compile, kCompilationDelayMilliseconds after the last of them.
        timer->start();
    }
    // Told after the lock is released, because a listener that reads the text or the error takes
    // m_stateLock itself.
    notifyChanged(TKPatchProperty::other);
}

QString TKPatchMetalShader::finalShaderCodeString() const
{
    return includesString() + metalShaderCodeString();
}

std::optional<QString> TKPatchMetalShader::error() const
{
    std::lock_guard lock(m_stateLock);
    return m_error;
}

std::optional<int64_t> TKPatchMetalShader::errorRow() const
{
    std::lock_guard lock(m_stateLock);
    return m_errorRow;
}

bool TKPatchMetalShader::metalShaderStringCompiled() const
{
    std::lock_guard lock(m_stateLock);
    return m_compiled;
}

uint64_t TKPatchMetalShader::compilationCount() const
{
    std::lock_guard lock(m_stateLock);
    return m_compilations;
}

bool TKPatchMetalShader::compilePending() const
{
    std::lock_guard lock(m_stateLock);
    // Counts both waits: the delay after an edit, and requests handed to the queue but not
    // settled. With 3 requests made and 2 settled a compile is still pending.
    return (m_timer && m_timer->isActive()) || m_compilesSettled < m_compileRequests;
}

// Works on its argument alone and touches no patch, so it runs without a lock and even when the
// patch has gone. The header is put in front of the text, hence line numbers in a failure count
// from the header's first line.
TKPatchMetalShader::CompileOutcome TKPatchMetalShader::compileSource(const QString& source)
{
    const std::string text = (includesString() + source).toStdString();
    CompileOutcome outcome;
    auto program = std::make_shared<Program>();
    outcome.failure = [&]() -> std::optional<QString> {
        // The limit is on UTF-8 bytes and includes the header, so the user's own text has somewhat
        // less room than the constant says.
        if (qsizetype(text.size()) > kMaximumSourceBytes)
            return QStringLiteral("The shader text is too long.");
        auto sections = gpu::LibrarySource::sections(text);
        if (!sections)
            return QString::fromStdString(sections.error());
        // The count is checked first. With exactly two sections, a missing vertex or fragment
        // function below means that both sections are of the other kind or that one is of neither.
        if (sections.value().size() != 2)
            return description(ShaderError::incorrectNumberOfShaderFunctions);
        const auto& found = sections.value();
        const auto isVertex = [](const gpu::LibrarySection& s) { return s.type == gpu::FunctionType::Vertex; };
        const auto isFragment = [](const gpu::LibrarySection& s) { return s.type == gpu::FunctionType::Fragment; };
        const auto vertex = std::find_if(found.begin(), found.end(), isVertex);
        if (vertex == found.end())
            return description(ShaderError::noVertexShaderFound);
        const auto fragment = std::find_if(found.begin(), found.end(), isFragment);
        if (fragment == found.end())
            return description(ShaderError::noFragmentShaderFound);
        // The compiler bounds the text first (macros, nesting, statements): no text costs it more
        // than a linear pass.
        auto compiled = gpu::LibrarySource::compile(text, found, LibraryLabel);
        if (!compiled)
            return QString::fromStdString(compiled.error());
        program->library = std::move(compiled.value());
        // The place among the sections is used as the place in library.functions, which relies on
        // the compile returning the functions in the order of the sections it was given.
        program->vertex = size_t(vertex - found.begin());
        program->fragment = size_t(fragment - found.begin());
        const gpu::CompiledFunction& vertexFunction = program->vertexFunction();
        const gpu::ShaderReflection& reflection = vertexFunction.reflection;
        // The vertices carry four float attributes, so location 4 is refused, and so is an ivec4
        // at location 1. Checking here turns the mismatch into a shader error with a line, before
        // a pipeline is built from it.
        for (size_t i = 0; i < reflection.inputLocations.size(); ++i) {
            if (reflection.inputLocations[i] >= kVertexAttributeCount || reflection.inputIsInteger[i]) {
                // Written in the form "program_source:N: error: ..." so that lineOfMessage finds
                // the row and userLines translates the place as it does for the compiler's own
                // messages. N is the line of the vertex function's marker.
                return QStringLiteral("program_source:%1: error: vertex input at location %2: the vertices give "
                                      "float inputs at locations 0 (position), 1 (normal), 2 (texture coordinate) "
                                      "and 3 (colour) only")
                    .arg(vertexFunction.markerLine)
                    .arg(reflection.inputLocations[i]);
            }
        }
        return std::nullopt;
    }();
    if (!outcome.failure)
        outcome.program = std::move(program);
    return outcome;
}

// Publishes a finished compile and returns its failure, if there was one. It does not touch the
// ports: the caller has to run generatePorts for the inputs to follow the new program.
std::optional<QString> TKPatchMetalShader::installOutcome(CompileOutcome outcome)
{
    {
        // Drops the cached descriptor after a failure too. The lock is released before m_stateLock
        // is taken, so the two are never held together here.
        std::lock_guard lock(m_drawLock);
        m_built.reset();
    }
    QString printed;
    {
        std::lock_guard lock(m_stateLock);
        // Counts failures as well as successes. A good program takes the count as its serial, so
        // two programs of one patch have different serials.
        ++m_compilations;
        if (outcome.failure) {
            m_error = ErrorPrefix + *outcome.failure;
            m_compiled = false;
            // The row is a line of the final text, header included, while the printed message has
            // the user's own lines. A message without a number leaves the earlier row in place.
            if (const std::optional<int64_t> line = lineOfMessage(*outcome.failure))
                m_errorRow = line;
            // Translated while the lock is held, since userLines reads m_glslForm, but printed
            // only after it is released.
            printed = userLines(*outcome.failure);
        } else {
            m_error.reset();
            outcome.program->serial = m_compilations;
            m_program = std::move(outcome.program);
            // From the first good program on, the inputs come from its reflection and the
            // provisional ones are no longer needed. A failure does not reach this, which is how
            // provisional inputs survive it.
            m_provisional.reset();
            m_compiled = true;
            m_errorRow.reset();
        }
    }
    if (outcome.failure)
        TKPrintLine(printed);
    notifyChanged(TKPatchProperty::other);
    return outcome.failure;
}

// Compiles the current text on the calling thread and waits for it. It leaves the ports as they
// are and takes no request number, so a compile queued earlier can still install its own result
// afterwards.
std::optional<QString> TKPatchMetalShader::compileMetalShaderString()
{
    {
        std::lock_guard lock(m_stateLock);
        m_error.reset();
        m_compiled = false;
    }
    return installOutcome(compileSource(metalShaderCodeString()));
}

// Hands the current text to the compile queue. The report, which may be null, is begun here and
// ended once on each way out of the queued job, also for a text that was superseded; a missed end
// would leave it waiting.
void TKPatchMetalShader::requestCompile(std::shared_ptr<TKCompileReport> report, const QString& subject)
{
    QString source;
    uint64_t serial = 0;
    {
        // The frames draw with the last good program until the new one is installed.
        std::lock_guard lock(m_stateLock);
        // The text and its number are taken under one lock, so that the highest number belongs to
        // the latest text requested.
        source = m_source;
        serial = ++m_compileRequests;
    }
    if (report)
        report->begin();
    const std::weak_ptr<TKPatch> weakPatch = weak_from_this();
    TKCompileQueue::enqueue([weakPatch, serial, source, report, subject] {
        // Holding the patch strongly keeps it alive for the whole job. When it has gone already,
        // the text is still compiled so that the report learns of a failure.
        auto patch = std::static_pointer_cast<TKPatchMetalShader>(weakPatch.lock());
        // A text replaced before its turn came is not compiled: the newer one is.
        bool superseded = false;
        if (patch) {
            std::lock_guard lock(patch->m_stateLock);
            superseded = serial != patch->m_compileRequests;
        }
        // The maximum keeps the mark from moving backwards. A superseded job settles only its own
        // number: with requests 2 and 3 queued, settling 2 leaves the patch pending until 3 is
        // done. It needs a live patch, which both callers have made sure of.
        const auto settle = [&patch, serial] {
            std::lock_guard lock(patch->m_stateLock);
            patch->m_compilesSettled = std::max(patch->m_compilesSettled, serial);
        };
        if (superseded) {
            settle();
            if (report)
                report->end(std::nullopt);
            return;
        }
        // Compiled with no lock held, so edits and frames go on meanwhile.
        CompileOutcome outcome = compileSource(source);
        std::optional<QString> failure = outcome.failure;
        if (patch) {
            // Taken before m_stateLock, the same order as in generatePorts, and held over the
            // install and the new ports. Whoever holds the graph lock thus does not meet the new
            // program with the ports of the old one. generatePorts takes this lock again on the
            // same thread, so it has to be recursive.
            std::unique_lock graph(patch->graphLock());
            bool current = false;
            {
                std::lock_guard lock(patch->m_stateLock);
                // Asked a second time, because another request may have come in during the
                // compile. An outdated result is then dropped without touching the program, the
                // error or the ports.
                current = serial == patch->m_compileRequests;
                if (failure)
                    failure = patch->userLines(*failure);
            }
            if (current) {
                patch->installOutcome(std::move(outcome));
                patch->generatePorts();
            }
            // Settled after the ports are made: when compilePending turns false, the inputs
            // already match the outcome.
            settle();
        }
        // The failure goes into the report even when the result was outdated and not installed.
        if (report)
            report->end(failure ? std::optional(TKCompileFailureLine(subject, *failure)) : std::nullopt);
    });
}

// Rewrites the places in a message from lines of the final text to lines the user can see. It
// reads m_glslForm without locking, so the caller must hold m_stateLock.
QString TKPatchMetalShader::userLines(const QString& message) const
{
    // "program_source:N:" names a line of the final text, whose first lines are the header's.
    static const QRegularExpression place(QStringLiteral("program_source:(\\d+):"));
    const qsizetype headerLines = includesString().count(QLatin1Char('\n'));
    QString out;
    qsizetype at = 0;
    for (QRegularExpressionMatchIterator it = place.globalMatch(message); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += message.mid(at, match.capturedStart() - at);
        at = match.capturedEnd();
        bool ok = false;
        const qlonglong line = match.captured(1).toLongLong(&ok);
        // The line lies in the header, so it is named by the header's file and keeps its number. A
        // number too large to convert is left as it was written.
        if (!ok || line <= headerLines) {
            out += ok ? QStringLiteral("%1:%2:").arg(QString::fromLatin1(kHeaderName)).arg(line) : match.captured(0);
            continue;
        }
        const qlonglong own = line - headerLines;
        if (!m_glslForm) {
            out += QStringLiteral("program_source:%1:").arg(own);
            continue;
        }
        // A Quartz Composer GLSL shader: its marker, its vertex text, a marker, its fragment text.
        const qlonglong vertexLines = m_glslForm->vertexLines;
        if (own >= 2 && own <= vertexLines + 1)
            out += QStringLiteral("%1:%2:").arg(kVertexShaderKey).arg(own - 1);
        else if (own >= vertexLines + 3)
            out += QStringLiteral("%1:%2:").arg(kFragmentShaderKey).arg(own - vertexLines - 2);
        else
            out += QStringLiteral("program_source:%1:").arg(own);
    }
    return out + message.mid(at);
}

// Names the port of one vector component: "offset" and 1 give "offset (Y)". An index outside 0 to
// 3 gives an empty string. Stored values and connections find their ports by these keys, so
// changing the format would detach them.
QString TKPatchMetalShader::componentInputKeyName(const QString& key, int64_t index)
{
    static const char* const kComponents[] = {"X", "Y", "Z", "W"};
    if (index < 0 || index > 3)
        return QString();
    return key + QStringLiteral(" (") + QLatin1String(kComponents[index]) + u')';
}

std::optional<QString> TKPatchMetalShader::VariableInputPortKey(int64_t index) const
{
    std::lock_guard lock(m_stateLock);
    if (index < 0 || index >= m_inputVariables.size())
        return std::nullopt;
    return m_inputVariables[index];
}

std::optional<QStringList> TKPatchMetalShader::sortedPropertyInputPortKeys() const
{
    std::lock_guard lock(m_stateLock);
    return m_inputVariables;
}

TKDictionaryPtr TKPatchMetalShader::inputPortAttributes(const QString& key) const
{
    std::lock_guard lock(m_stateLock);
    const auto it = m_inputVariablePortDefinitions.find(key);
    return it == m_inputVariablePortDefinitions.end() ? nullptr : it->second;
}

// Derives the input keys, their definitions and the argument records from the program's
// reflection. The caller holds m_stateLock. The records name ports by position in the key list of
// their kind, since the ports themselves do not exist until generatePorts has run the base class.
void TKPatchMetalShader::updatePorts(const Program& program)
{
    m_inputVariables.clear();
    m_inputVariablePortDefinitions.clear();
    m_portKeys = {};
    auto records = std::make_shared<Bindings>();

    // The position of the key in its kind's list; the first argument of a key makes its port.
    const auto place = [this](QStringList& kindKeys, const QString& key, const TKDictionaryPtr& attributes) -> int64_t {
        // A name used by several arguments shares one port, whose type comes from the first of
        // them. If a later argument needs another type, the cast in portAt fails for it and that
        // argument is not bound.
        if (!m_inputVariablePortDefinitions.count(key)) {
            m_inputVariables.append(key);
            m_inputVariablePortDefinitions[key] = attributes;
        }
        // Positions count within one kind. Fragment buffers holding float factor and vec2 offset
        // give the keys "factor", "offset (X)", "offset (Y)" and the records [0] and [1, 2].
        qsizetype position = kindKeys.indexOf(key);
        if (position < 0) {
            kindKeys.append(key);
            position = kindKeys.size() - 1;
        }
        return int64_t(position);
    };
    const auto number = [](const QString& key) {
        return TKPortAttributes(key, C::TKPortTypeNumber).defaultValue(0.0).table();
    };
    const auto addBuffer = [&](const gpu::ShaderArgument& argument, QStringList& kindKeys,
                               std::vector<ArgumentRecord>& list) {
        // A block becomes an input only when it has exactly one member; larger ones, and those
        // with a type the switch below does not know, get no port and no record.
        if (argument.members.size() != 1)
            return;
        const QString name = QString::fromStdString(argument.members[0].name.empty() ? argument.name
                                                                                      : argument.members[0].name);
        if (name.isEmpty())
            return;
        ArgumentRecord record;
        record.type = argument.members[0].type;
        record.index = argument.index;
        const auto components = [&](int count) {
            for (int i = 0; i < count; ++i) {
                const QString key = componentInputKeyName(name, i);
                record.indexesOfCachedPorts.push_back(place(kindKeys, key, number(key)));
            }
        };
        switch (record.type) {
        case gpu::DataType::Float: record.indexesOfCachedPorts.push_back(place(kindKeys, name, number(name))); break;
        case gpu::DataType::Float2: components(2); break;
        case gpu::DataType::Float3: components(3); break;
        // A vec4 becomes one colour port or four number ports, depending on its name. pack tells
        // the two apart by the number of positions in the record, and provisionalInputs applies
        // the same naming rule; the three have to agree.
        case gpu::DataType::Float4:
            if (name.toLower().contains(QStringLiteral("color")))
                record.indexesOfCachedPorts.push_back(
                    place(kindKeys, name, TKPortAttributes(name, C::TKPortTypeColor).defaultValue(TKColor::white())));
            else
                components(4);
            break;
        case gpu::DataType::Int:
            record.indexesOfCachedPorts.push_back(
                place(kindKeys, name, TKPortAttributes(name, C::TKPortTypeIndex).defaultValue(int64_t(0))));
            break;
        case gpu::DataType::Bool:
            record.indexesOfCachedPorts.push_back(
                place(kindKeys, name, TKPortAttributes(name, C::TKPortTypeBoolean).defaultValue(false)));
            break;
        default: return;
        }
        list.push_back(std::move(record));
    };
    const auto byIndex = [](const gpu::ShaderReflection& reflection, gpu::ArgumentKind kind) {
        std::vector<const gpu::ShaderArgument*> arguments;
        for (const gpu::ShaderArgument& argument : reflection.arguments) {
            if (argument.kind == kind && !argument.multisample)
                arguments.push_back(&argument);
        }
        // Sorting by binding index makes the order of the ports follow the indexes and not the
        // order of the reflection. The sort is stable, so arguments with an equal index keep their
        // order.
        std::stable_sort(arguments.begin(), arguments.end(),
                         [](const auto* a, const auto* b) { return a->index < b->index; });
        return arguments;
    };

    const gpu::ShaderReflection& fragment = program.fragmentFunction().reflection;
    for (const gpu::ShaderArgument* texture : byIndex(fragment, gpu::ArgumentKind::Texture)) {
        const QString name = QString::fromStdString(texture->name);
        if (name.isEmpty())
            continue;
        ArgumentRecord record;
        record.type = gpu::DataType::Float4;
        record.index = texture->index;
        record.indexesOfCachedPorts.push_back(
            place(m_portKeys.fragmentTextures, name, TKPortAttributes(name, C::TKPortTypeImage)));
        records->fragmentTextures.push_back(std::move(record));
    }
    for (const gpu::ShaderArgument* buffer : byIndex(fragment, gpu::ArgumentKind::Buffer))
        addBuffer(*buffer, m_portKeys.fragmentBuffers, records->fragmentBuffers);
    for (const gpu::ShaderArgument* buffer : byIndex(program.vertexFunction().reflection, gpu::ArgumentKind::Buffer))
        addBuffer(*buffer, m_portKeys.vertexBuffers, records->vertexBuffers);
    m_pendingRecords = std::move(records);
}

// Remakes the input ports for the current program and then ties the argument records to them.
// Without a good program the provisional inputs are used, or none, and there are no records to
// bind.
void TKPatchMetalShader::generatePorts()
{
    std::lock_guard graph(graphLock());
    {
        std::lock_guard lock(m_stateLock);
        if (m_program) {
            updatePorts(*m_program);
        } else {
            m_inputVariables.clear();
            m_inputVariablePortDefinitions.clear();
            if (m_provisional) {
                m_inputVariables = m_provisional->keys;
                m_inputVariablePortDefinitions = m_provisional->definitions;
            }
            m_portKeys = {};
            m_pendingRecords = std::make_shared<Bindings>();
        }
    }
    // Called with m_stateLock released, because the overrides that answer the keys and attributes
    // of the inputs take that lock themselves.
    TKPatch::generatePorts();

    // The ports of each kind, by exact key, at the positions the records name.
    std::lock_guard lock(m_stateLock);
    // A fresh object is filled and then published. A render call that still holds the earlier
    // bindings keeps a consistent set of records and ports.
    auto bindings = std::make_shared<Bindings>(*m_pendingRecords);
    const TKPortMap& ports = inputPortsByKey();
    const auto resolve = [&ports](const QStringList& keys, std::vector<TKPortPtr>& out) {
        out.clear();
        for (const QString& key : keys) {
            const auto it = ports.find(key);
            // A key without a port still takes its slot as a null; leaving it out would shift the
            // positions that the records hold for the keys after it.
            out.push_back(it == ports.end() ? nullptr : it->second);
        }
    };
    resolve(m_portKeys.fragmentBuffers, bindings->fragmentBufferPorts);
    resolve(m_portKeys.fragmentTextures, bindings->fragmentTexturePorts);
    resolve(m_portKeys.vertexBuffers, bindings->vertexBufferPorts);
    m_bindings = std::move(bindings);
}

std::shared_ptr<const TKPatchMetalShader::Bindings> TKPatchMetalShader::bindings() const
{
    std::lock_guard lock(m_stateLock);
    return m_bindings;
}

// Guesses a text's inputs from its tokens, without compiling it. The declared inputs come first
// with their types, then the keys of the stored states with the generic type. A text the tokenizer
// refuses yields the stored keys alone.
TKPatchMetalShader::ProvisionalInputs TKPatchMetalShader::provisionalInputs(const QString& source,
                                                                           const TKDictionaryPtr& attributes)
{
    ProvisionalInputs inputs;
    const auto add = [&inputs](const QString& key, const TKDictionaryPtr& table) {
        // The first definition of a key wins, so a type read from the text is not replaced by the
        // generic type of a stored state with the same name.
        if (key.isEmpty() || key == EnableInputPortKey || inputs.definitions.count(key))
            return;
        inputs.keys.append(key);
        inputs.definitions[key] = table;
    };
    const auto number = [](const QString& key) { return TKPortAttributes(key, C::TKPortTypeNumber).defaultValue(0.0).table(); };

    // What the text declares, as the compile would make it: a fragment texture2D, a buffer block
    // of one float, vector, int or bool member.
    const std::string text = source.toStdString();
    std::vector<gpu::SourceToken> tokens;
    gpu::SourceBoundsError refused;
    if (gpu::tokenizeSource(text, false, tokens, refused)) {
        std::vector<const gpu::SourceToken*> code;
        // Textures are taken from the fragment section and the shared part only, as updatePorts
        // looks at the fragment function alone for them; buffers count in both stages.
        bool fragmentStage = true; // the shared part counts for both
        std::string_view previousDirective;
        for (const gpu::SourceToken& t : tokens) {
            if (t.kind == gpu::SourceTokenKind::Space || t.kind == gpu::SourceTokenKind::Comment)
                continue;
            const std::string_view word(text.data() + t.offset, t.length);
            if (t.inDirective) {
                // "#pragma function <stage> <name>" starts a function's section.
                if (previousDirective == "function" && (word == "vertex" || word == "fragment"))
                    fragmentStage = word == "fragment";
                previousDirective = word;
                continue;
            }
            previousDirective = {};
            code.push_back(&t);
            // Looks back over the code tokens gathered so far, spaces, comments and directives
            // left out; 0 is the current token. Going back past the start gives an empty view,
            // which matches none of the words compared below.
            const auto at = [&](size_t back) {
                return code.size() > back ? std::string_view(text.data() + code[code.size() - 1 - back]->offset,
                                                              code[code.size() - 1 - back]->length)
                                          : std::string_view();
            };
            const auto name = [&](size_t back) { return QString::fromUtf8(at(back).data(), qsizetype(at(back).size())); };
            // For "uniform texture2D imageTexture;" the semicolon is at 0, the name at 1, the type
            // at 2 and "uniform" at 3.
            if (word == ";" && fragmentStage && (at(2) == "texture2D" || at(2) == "sampler2D") && at(3) == "uniform") {
                add(name(1), TKPortAttributes(name(1), C::TKPortTypeImage));
                continue;
            }
            // "buffer Block { type member ; }": a block of one member.
            if (word != "}" || at(1) != ";" || at(4) != "{" || (at(6) != "buffer" && at(6) != "uniform"))
                continue;
            const std::string_view type = at(3);
            const QString member = name(2);
            const bool colour = member.toLower().contains(QStringLiteral("color"));
            if (type == "float") {
                add(member, number(member));
            } else if (type == "vec2" || type == "vec3" || (type == "vec4" && !colour)) {
                // The last character of the type is its size: "vec3" gives 3, hence the keys
                // ending in (X), (Y) and (Z), the same ones updatePorts makes.
                for (int i = 0, n = int(type.back() - '0'); i < n; ++i)
                    add(componentInputKeyName(member, i), number(componentInputKeyName(member, i)));
            } else if (type == "vec4") {
                add(member, TKPortAttributes(member, C::TKPortTypeColor).defaultValue(TKColor::white()));
            } else if (type == "int") {
                add(member, TKPortAttributes(member, C::TKPortTypeIndex).defaultValue(int64_t(0)));
            } else if (type == "bool") {
                add(member, TKPortAttributes(member, C::TKPortTypeBoolean).defaultValue(false));
            }
        }
    }
    // What the stored states name besides, of a type the compile will tell.
    for (const QString& group : {TKPatchRecordKeys::inputPortStates, QStringLiteral("customInputPortStates"),
                                 QStringLiteral("systemInputPortStates")}) {
        const TKDictionaryPtr states = attributes ? attributes->value(group).dictionary() : nullptr;
        if (!states)
            continue;
        for (const QString& key : states->keys())
            add(key, TKPortAttributes(key, C::TKPortTypeGeneric));
    }
    return inputs;
}

void TKPatchMetalShader::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    // The patch's own text has precedence. The pair of GLSL programs is used only when both are
    // strings; with neither form an import error is reported and the text the patch already has
    // stays and is compiled.
    const QString key = importer.translateIvarKey(MetalShaderSettingsKey, this);
    const TKValue* stored = attributes ? attributes->find(key) : nullptr;
    const TKValue* vertex = attributes ? attributes->find(kVertexShaderKey) : nullptr;
    const TKValue* fragment = attributes ? attributes->find(kFragmentShaderKey) : nullptr;
    std::optional<QString> source;
    std::optional<GLSLForm> glslForm;
    if (stored && stored->isString()) {
        source = stored->string();
    } else if (vertex && vertex->isString() && fragment && fragment->isString()) {
        // A Quartz Composer GLSL shader: its two programs become the two functions.
        source = QStringLiteral("#pragma function vertex vertexShader\n") + vertex->string() +
                 QStringLiteral("\n#pragma function fragment fragmentShader\n") + fragment->string();
        // One more than the line breaks: a vertex text "a\nb" has 2 lines. userLines needs this
        // count to find where the fragment text starts.
        glslForm = GLSLForm{vertex->string().count(QLatin1Char('\n')) + 1};
    } else {
        importer.reportError(TKImportErrorType::missingIvar,
                             QStringLiteral("Can't find ivar 'metalshader' for Metal Shader patch."));
    }
    {
        std::lock_guard lock(m_stateLock);
        if (source)
            m_source = *source;
        m_glslForm = glslForm;
        // Until the compile ends, the last good inputs, or for a patch that has none the inputs
        // the text declares and the stored states name, so that stored values, connections and
        // publications attach; the compile then makes the real ones in their place (keeping
        // those), or, when it fails, these stay.
        m_compiled = false;
        m_provisional = provisionalInputs(m_source, attributes);
    }
    TKPatch::setUp(attributes, importer);
    // With the patch's name from the base set-up; the compile report of the reading is told when
    // the compile ends.
    requestCompile(TKCompileReport::current(), TKCompileFailureSubject(*this));
}

TKDictionaryPtr TKPatchMetalShader::stateDictionary() const
{
    // A patch read from a pair of GLSL programs is stored as the one joined text. Read again, it
    // has no GLSL form, and its errors then name lines of that joined text.
    return TKDictionary::make({{MetalShaderSettingsKey, metalShaderCodeString()}});
}

// Reads the ports of one argument into the bytes its buffer will hold. If a port is missing or of
// another type, the result is none and nothing is bound for that argument.
std::optional<TKPatchMetalShader::PackedArgument> TKPatchMetalShader::pack(const ArgumentRecord& record,
                                                                          const std::vector<TKPortPtr>& ports)
{
    const std::vector<int64_t>& positions = record.indexesOfCachedPorts;
    PackedArgument packed;
    const auto floats = [&](int count, uint32_t length) -> std::optional<PackedArgument> {
        float values[4] = {0, 0, 0, 0};
        for (int i = 0; i < count; ++i) {
            const TKPortNumber* port = portAt<TKPortNumber>(positions, size_t(i), ports);
            if (!port)
                return std::nullopt;
            values[i] = port->getFloatValue();
        }
        std::memcpy(packed.bytes.data(), values, sizeof(float) * size_t(count));
        packed.length = length;
        return packed;
    };
    switch (record.type) {
    case gpu::DataType::Float: return floats(1, 4);
    case gpu::DataType::Float2: return floats(2, 8);
    // Three floats are copied, 12 bytes, but the length passed is 16, the alignment a vec3 has in
    // a GLSL buffer block.
    case gpu::DataType::Float3: return floats(3, 16);
    case gpu::DataType::Float4: {
        // Several positions mean four number ports; a single one is the colour port of a vec4
        // whose name contains "color".
        if (positions.size() >= 2)
            return floats(4, 16);
        const TKPortColor* port = portAt<TKPortColor>(positions, 0, ports);
        if (!port)
            return std::nullopt;
        const TKColor color = port->getColorValue();
        const float values[4] = {float(color.red), float(color.green), float(color.blue), float(color.alpha)};
        std::memcpy(packed.bytes.data(), values, sizeof values);
        packed.length = 16;
        return packed;
    }
    case gpu::DataType::Int: {
        const TKPortIndex* port = portAt<TKPortIndex>(positions, 0, ports);
        if (!port)
            return std::nullopt;
        const int64_t value = port->getIntValue();
        std::memcpy(packed.bytes.data(), &value, sizeof value);
        packed.length = 8;
        return packed;
    }
    case gpu::DataType::Bool: {
        const TKPortBoolean* port = portAt<TKPortBoolean>(positions, 0, ports);
        if (!port)
            return std::nullopt;
        packed.bytes[0] = port->getBoolValue() ? 1 : 0;
        packed.length = 1;
        return packed;
    }
    default: return std::nullopt;
    }
}

TKPatchMetalShader::CapturedArguments TKPatchMetalShader::captureArguments(const Bindings& bindings)
{
    // Copies the port values out, so that the closures, which run later, no longer depend on the
    // ports. Buffers that cannot be packed are left out.
    CapturedArguments arguments;
    for (const ArgumentRecord& record : bindings.fragmentBuffers) {
        if (const auto packed = pack(record, bindings.fragmentBufferPorts))
            arguments.fragmentBytes.emplace_back(record.index, *packed);
    }
    for (const ArgumentRecord& record : bindings.fragmentTextures) {
        const int64_t position = record.indexesOfCachedPorts.empty() ? -1 : record.indexesOfCachedPorts.front();
        if (position < 0 || position >= int64_t(bindings.fragmentTexturePorts.size()))
            continue;
        const auto* port = dynamic_cast<const TKPortImage*>(bindings.fragmentTexturePorts[size_t(position)].get());
        // Unlike a buffer, a texture whose port is missing or has no image keeps its entry, with a
        // null image, so its index is still handed to the binding.
        arguments.fragmentTextures.emplace_back(record.index, port ? port->getImageValue() : nullptr);
    }
    for (const ArgumentRecord& record : bindings.vertexBuffers) {
        if (const auto packed = pack(record, bindings.vertexBufferPorts))
            arguments.vertexBytes.emplace_back(record.index, *packed);
    }
    return arguments;
}

gpu::TexturePtr TKPatchMetalShader::textureOf(const TKMetalImagePtr& image, const gpu::DevicePtr& device)
{
    return image && device ? image->metalTextureForDevice(device) : nullptr;
}

TKPipelineDescriptorPtr TKPatchMetalShader::pipelineStateDescriptor() const
{
    std::lock_guard lock(m_drawLock);
    return m_built ? m_built->descriptor : nullptr;
}

// True only when the cache belongs to this program and the build worked. A failed build is cached
// with a null descriptor and counts as not ready, so the sub-patches go on waiting.
bool TKPatchMetalShader::hasDescriptorFor(const ProgramPtr& program) const
{
    std::lock_guard lock(m_drawLock);
    return m_built && m_built->program == program && m_built->descriptor;
}

// Returns the pipeline descriptor for the program on the context's device, built on top of the
// descriptor the context has now. It is called from the first closure of render, before the
// context's descriptor is replaced: that one is the base.
TKPipelineDescriptorPtr TKPatchMetalShader::descriptorFor(const ProgramPtr& program, const TKRenderContext& context)
{
    const gpu::DevicePtr& device = context.device;
    const TKPipelineDescriptorPtr& base = context.pipelineStateDescriptor;
    if (!program || !device || !base)
        return nullptr;
    // Held through the build, so that one thread builds while others that ask for the descriptor
    // wait for the result.
    std::lock_guard lock(m_drawLock);
    // A failed build matches here as well and returns null, so it is not tried again in each
    // frame; a new program, device or base, or the next installed outcome, ends that.
    if (m_built && m_built->program == program && m_built->device == device && m_built->base == base)
        return m_built->descriptor;

    auto built = std::make_shared<Built>();
    built->program = program;
    built->device = device;
    built->base = base;
    // Only the base differs, so the library is taken over, also when it is null because its build
    // had failed.
    if (m_built && m_built->program == program && m_built->device == device) {
        built->library = m_built->library;
    } else {
        // Tests of what waits for the Metal thread make the build as long as a driver's compile of
        // a large program can be (seconds from TK_TEST_SHADER_BUILD_SECONDS, read only by them).
        static const int testBuildSeconds = qEnvironmentVariableIntValue("TK_TEST_SHADER_BUILD_SECONDS");
        if (testBuildSeconds > 0)
            std::this_thread::sleep_for(std::chrono::seconds(testBuildSeconds));
        auto library = gpu::Library::makeFromCompiled(device, program->library);
        if (library)
            built->library = library.value();
        else
            m_buildFailure.print(QStringLiteral("%1 %2").arg(program->serial).arg(base->sampleCount),
                                 QString::fromStdString(library.error()));
    }
    if (built->library) {
        // Starts from a copy of the base, so the blending, formats and sample count of the
        // surrounding drawing stay, and the base itself, which others may share, is not altered.
        auto descriptor = std::make_shared<gpu::RenderPipelineDescriptor>(*base);
        descriptor->vertexFunction = built->library->newFunction(program->vertexFunction().name);
        descriptor->fragmentFunction = built->library->newFunction(program->fragmentFunction().name);
        descriptor->label = PipelineStateDescriptorName;
        built->descriptor = std::move(descriptor);
        m_buildFailure.clear();
    }
    // Stored whether or not the library could be made; this is what makes the early return above
    // cover failures.
    m_built = built;
    return m_built->descriptor;
}

// Adds the swapping closure, renders the sub-patches, captures the inputs and adds the restoring
// closure, in that order. The closures do their work later, so the patches inside draw between the
// two. Returns false without a render context, and while the program is not compiled or has no
// descriptor.
bool TKPatchMetalShader::render(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context)
        return false;

    // Program, bindings and the compiled flag are read under one lock, so that the frame works
    // with a matching set.
    const auto call = std::make_shared<Call>();
    {
        std::lock_guard lock(m_stateLock);
        call->bindings = m_bindings;
        call->program = m_program;
        call->compiled = m_compiled;
    }
    const auto weakPatch = std::weak_ptr<TKPatchMetalShader>(std::static_pointer_cast<TKPatchMetalShader>(shared_from_this()));
    // The closures are handed to the context itself; a strong reference to it inside them could
    // keep it alive through its own list.
    const std::weak_ptr<TKRenderContext> weakContext = context;

    // Added even when the sub-patches will be skipped, because it is this closure that builds the
    // descriptor. In the first frame after a compile hasDescriptorFor is false and nothing inside
    // draws; the closure then builds, and a following frame finds the descriptor ready.
    context->addRendering([weakPatch, weakContext, call](const TKFrameArguments&) {
        const auto patch = weakPatch.lock();
        const TKRenderContextPtr context = weakContext.lock();
        if (!patch || !context || !context->renderCommandEncoder || !call->compiled)
            return;
        const TKPipelineDescriptorPtr descriptor = patch->descriptorFor(call->program, *context);
        if (!descriptor)
            return;
        // The old descriptor is noted before the replacement, and only once a new one is certain;
        // the early returns above leave the context untouched.
        call->savedDescriptor = context->pipelineStateDescriptor;
        call->saved = true;
        context->pipelineStateDescriptor = descriptor;
        bindArguments(*context->renderCommandEncoder, call->arguments, context->device);
    });

    // Until a frame has built the descriptor of these functions the sub-patches wait.
    const bool result = call->compiled && hasDescriptorFor(call->program) && TKPatch::render(time, iteration, arguments);
    // The values of this frame, as its render pulled them: the closure runs only once the whole
    // frame is handed over, while the next frame may set other values on the ports.
    if (call->bindings)
        call->arguments = captureArguments(*call->bindings);

    // Whatever happened in between, the frame gets its descriptor back.
    context->addRendering([weakContext, call](const TKFrameArguments&) {
        const TKRenderContextPtr context = weakContext.lock();
        if (context && call->saved)
            context->pipelineStateDescriptor = call->savedDescriptor;
    });
    // The result is that of the sub-patches' render, or false when they were held back, even
    // though the closures were added in both cases.
    return result;
}
