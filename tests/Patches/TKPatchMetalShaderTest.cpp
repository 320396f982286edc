// The Metal Shader container: inputs made from the user's functions, compile errors, the compile
// delay, the values it binds, and what its sub-patches and the patches after it draw with.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Geometry/TKPatchSprite.h"
#include "Patches/Script/TKCompileFailureReport.h"
#include "Patches/Script/TKCompileQueue.h"
#include "Patches/Script/TKPatchMetalShader.h"
#include "TKComposerCore.h"
#include "TKConnection.h"
#include "TKLog.h"
#include "TKNativeImporter.h"
#include "TKPortColor.h"
#include "TKPortImage.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

using namespace tkpatchtest;

namespace metalshadertest {

using C = TKCompositionConstants;
using Shader = TKPatchMetalShader;

// Vertex and fragment functions around the given declarations; main() reads none of them.
QString shaderWith(const QString& fragmentDeclarations, const QString& vertexDeclarations = QString())
{
    return QStringLiteral("#pragma function vertex v\n"
                          "layout(location = 0) in vec4 position;\n") +
           vertexDeclarations +
           QStringLiteral("\nvoid main() { gl_Position = position; }\n"
                          "#pragma function fragment f\n"
                          "layout(location = 0) out vec4 c;\n") +
           fragmentDeclarations + QStringLiteral("\nvoid main() { c = vec4(1.0); }\n");
}

// The compiles queued so far have ended, and the ports they made are there.
void waitForShaderCompiles()
{
    // A failed ASSERT returns from this helper alone; the calling test runs on and fails at its
    // own checks. The time limit keeps a stuck compile from hanging the run.
    ASSERT_TRUE(TKCompileQueue::waitUntilIdle(std::chrono::minutes(2)));
}

// Loads the text as a stored patch does, and waits for its compile (which then generates the ports).
void load(Shader& shader, const QString& source)
{
    // The importer is dropped on return, so import errors go unnoticed here. Tests that check them
    // call setUp() with an importer of their own.
    TKNativeImporter importer;
    shader.setUp(TKDictionary::make({{Shader::MetalShaderSettingsKey, source}}), importer);
    waitForShaderCompiles();
}

// The text may fail to compile and the patch still comes back, so callers that need a good compile
// check error() first.
std::shared_ptr<Shader> makeShader(const QString& source)
{
    auto shader = makePatch<Shader>();
    load(*shader, source);
    return shader;
}

// A missing port gives an empty string, so a comparison with an expected type fails with a
// readable message instead of dereferencing null.
QString portType(TKPatch& patch, const QString& key)
{
    const TKPortPtr port = patch.getPortForInputKey(key);
    return port ? port->portType() : QString();
}

// All the sections are fragment functions, so a vertex function is missing too. The error test
// still expects the complaint about the number of functions, which means the count has to be
// judged before the kinds.
QString thousandSections()
{
    QString text;
    for (int i = 0; i < 1000; ++i)
        text += QStringLiteral("#pragma function fragment g%1\nvoid main() {}\n").arg(i);
    return text;
}

int headerLines()
{
    return int(Shader::includesString().count(u'\n'));
}

// The calls the patch makes on an encoder.
struct RecordingEncoder {
    // Byte calls leave texture null and texture calls leave bytes empty, so one record type serves
    // the three kinds.
    struct Call {
        char stage; // 'f' fragment bytes, 'v' vertex bytes, 't' fragment texture
        uint32_t index;
        std::vector<uint8_t> bytes;
        gpu::TexturePtr texture;
    };
    // There is no base class: bindArguments() takes this recorder by the names and parameters of
    // these three methods, so they have to follow what it calls on an encoder.
    void setFragmentBytes(const void* bytes, size_t length, uint32_t index) { add('f', bytes, length, index); }
    void setVertexBytes(const void* bytes, size_t length, uint32_t index) { add('v', bytes, length, index); }
    void setFragmentTexture(const gpu::TexturePtr& texture, uint32_t index) { calls.push_back({'t', index, {}, texture}); }
    void add(char stage, const void* bytes, size_t length, uint32_t index)
    {
        // The bytes are copied because the pointer need not stay valid once the call has returned.
        const auto* begin = static_cast<const uint8_t*>(bytes);
        calls.push_back({stage, index, std::vector<uint8_t>(begin, begin + length), nullptr});
    }
    // Gives the first match, so a slot bound twice shows up in the number of calls, not here. The
    // pointer refers into the vector and is invalid once another call is recorded.
    const Call* find(char stage, uint32_t index) const
    {
        for (const Call& call : calls) {
            if (call.stage == stage && call.index == index)
                return &call;
        }
        return nullptr;
    }
    std::vector<Call> calls;
};

// Lays the values out from the first byte and leaves the rest zero: three floats with length 16
// give 12 bytes of values and 4 of padding. The length must be at least the size of the values,
// since the copy does not check it.
template <typename T>
std::vector<uint8_t> bytesOf(std::initializer_list<T> values, size_t length)
{
    std::vector<uint8_t> bytes(length, 0);
    std::memcpy(bytes.data(), std::data(values), values.size() * sizeof(T));
    return bytes;
}

// A consumer whose render closure records the context's descriptor.
class TKPatchTestDescriptorProbe : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestDescriptorProbe)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.testdescriptorprobe"); }
    // Being a consumer is fixed for this patch: the getter returns this value and the setter below
    // ignores what it is given.
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    // Executing records nothing by itself. It queues a closure on the context, and the descriptor
    // is read when that closure runs in its turn among the other patches' renderings. Without a
    // context there is nothing to queue.
    bool execute(double, int64_t, const TKFrameArguments& arguments) override
    {
        const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
        if (!context)
            return true;
        // The closure holds the probe weakly, so a queued rendering neither keeps the probe alive
        // nor touches it after its end. shared_from_this() needs the probe to be owned by a
        // shared_ptr, which is why the tests create it with make_shared.
        auto weak = std::weak_ptr<TKPatchTestDescriptorProbe>(
            std::static_pointer_cast<TKPatchTestDescriptorProbe>(shared_from_this()));
        context->addRendering([weak](const TKFrameArguments& arguments) {
            const auto probe = weak.lock();
            // This context comes from the arguments of the rendering, not from those of execute(),
            // whose names it hides. Reading the descriptor during execute() would miss the
            // replacing and restoring that happens between renderings.
            const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
            if (!probe || !context)
                return;
            std::lock_guard lock(probe->m_mutex);
            // The pointer itself is stored, not a copy of the descriptor, so tests can check
            // identity as well as content. A null descriptor is recorded too.
            probe->m_records.push_back(context->pipelineStateDescriptor);
        });
        return true;
    }

    // Taking empties the list, so the next call returns just what was drawn in between. The
    // restore test relies on this to look at the frame after the broken text by itself.
    std::vector<TKPipelineDescriptorPtr> takeRecords()
    {
        std::lock_guard lock(m_mutex);
        // The exchange runs under the lock, so a record is either in the returned list or left for
        // the next call.
        return std::exchange(m_records, {});
    }

private:
    std::mutex m_mutex;
    std::vector<TKPipelineDescriptorPtr> m_records;
};

// A square sprite whose horizontal place is x; the vertical position keeps its default. With
// Replace blending the pixel read back is what the fragment function wrote, with nothing of the
// clear colour mixed in. Callers that test blending set that input again.
std::shared_ptr<TKPatchSprite> makeShaderSprite(float x, float size, TKColor color = TKColor::white())
{
    auto sprite = makePatch<TKPatchSprite>();
    sprite->setValueForInputKey(double(x), TKPatchSprite::XPositionInputPortKey);
    sprite->setValueForInputKey(double(size), TKPatchSprite::WidthInputPortKey);
    sprite->setValueForInputKey(double(size), TKPatchSprite::HeightInputPortKey);
    sprite->setValueForInputKey(color, TKPatchSprite::ColorInputPortKey);
    sprite->setValueForInputKey(int64_t(0), TKPatchSprite::BlendingInputPortKey); // Replace
    return sprite;
}

// Maps -1 to 1 onto 64 columns: -0.5 gives (0.5 * 32) = 16 and 0.5 gives 48. An x of 1 gives 64,
// one past the last column of an image that wide.
int columnOf(float x)
{
    return int((x + 1.0f) * 32.0f);
}

} // namespace metalshadertest

using namespace metalshadertest;

TEST(TKPatchMetalShader, DefaultSourceGivesItsFourPortsAndThreeRecords)
{
    auto shader = makePatch<Shader>();
    // Creating the patch starts no compile that this line could see; the shader's inputs appear
    // once a text has been loaded.
    EXPECT_EQ(inputKeys(*shader), QStringList{TKPatch::EnableInputPortKey}) << "nothing compiled yet";
    EXPECT_EQ(Shader::localizedName(), QStringLiteral("Metal Shader"));
    EXPECT_TRUE(shader->canHaveSubpatches());

    load(*shader, Shader::defaultSource());
    ASSERT_EQ(shader->error(), std::nullopt);
    EXPECT_TRUE(shader->metalShaderStringCompiled());
    // The order is part of the check: first the texture, then the fragment buffer, then the vertex
    // buffer, after the patch's own Enable.
    EXPECT_EQ(inputKeys(*shader), (QStringList{"Enable", "imageTexture", "factor", "vertexColor"}));
    EXPECT_EQ(portType(*shader, "imageTexture"), C::TKPortTypeImage);
    EXPECT_EQ(portType(*shader, "factor"), C::TKPortTypeNumber);
    EXPECT_EQ(portType(*shader, "vertexColor"), C::TKPortTypeColor);
    // A new colour input starts as white, so an unset vertex colour does not tint what is drawn.
    EXPECT_EQ(shader->getPortForInputKey("vertexColor")->getValue().color(), TKColor::white());

    const auto bindings = shader->bindings();
    ASSERT_TRUE(bindings);
    ASSERT_EQ(bindings->fragmentTextures.size(), 1u);
    ASSERT_EQ(bindings->fragmentBuffers.size(), 1u);
    ASSERT_EQ(bindings->vertexBuffers.size(), 1u);
    EXPECT_EQ(bindings->fragmentTextures[0].index, 0u);
    EXPECT_EQ(bindings->fragmentBuffers[0].type, gpu::DataType::Float);
    EXPECT_EQ(bindings->fragmentBuffers[0].index, 0u);
    EXPECT_EQ(bindings->vertexBuffers[0].type, gpu::DataType::Float4);
    EXPECT_EQ(bindings->vertexBuffers[0].index, 4u);
    // This is a position in vertexBufferPorts, not a buffer index. The argument is bound at buffer
    // 4 while its one port is entry 0 of the list, as the next check reads it.
    EXPECT_EQ(bindings->vertexBuffers[0].indexesOfCachedPorts, std::vector<int64_t>{0});
    EXPECT_EQ(bindings->vertexBufferPorts.at(0), shader->getPortForInputKey("vertexColor"));

    // Components 0 to 3 are X, Y, Z and W; a number on either side of that range gives an empty
    // key.
    EXPECT_EQ(Shader::componentInputKeyName("v", 3), QStringLiteral("v (W)"));
    EXPECT_EQ(Shader::componentInputKeyName("v", 4), QString());
    EXPECT_EQ(Shader::componentInputKeyName("v", -1), QString());
    // The numbering leaves Enable out: imageTexture, factor and vertexColor are 0, 1 and 2, so 1
    // is factor and 3 is past the end.
    EXPECT_EQ(shader->VariableInputPortKey(1), std::optional<QString>("factor"));
    EXPECT_EQ(shader->VariableInputPortKey(3), std::nullopt);
    // The saved state has to hold the user's text as it was given, without the includes put in
    // front of it for compiling, or each save and load would add them again.
    EXPECT_EQ(shader->stateDictionary()->value(Shader::MetalShaderSettingsKey).string(), Shader::defaultSource());
}

// Each row is compiled as the fragment declarations of a minimal shader. A row with an empty port
// list must still compile: an argument type without an input is left out and is no error.
TEST(TKPatchMetalShader, ArgumentTypesGiveTheirPorts)
{
    const QString n = C::TKPortTypeNumber;
    const struct {
        // A vector of two to four floats gives one number input for each component, except that a
        // vec4 with "color" or "Color" at the end of its name, as in these rows, gives a single
        // colour input.
        const char* name;
        QString declaration;
        std::vector<std::pair<QString, QString>> ports;
    } cases[] = {
        {"float", "TK_FRAGMENT_BUFFER(0) readonly buffer B { float amount; };", {{"amount", n}}},
        {"vec2", "TK_FRAGMENT_BUFFER(0) readonly buffer B { vec2 offset; };", {{"offset (X)", n}, {"offset (Y)", n}}},
        {"vec3", "TK_FRAGMENT_BUFFER(0) readonly buffer B { vec3 offset; };",
         {{"offset (X)", n}, {"offset (Y)", n}, {"offset (Z)", n}}},
        {"vec4", "TK_FRAGMENT_BUFFER(0) readonly buffer B { vec4 position; };",
         {{"position (X)", n}, {"position (Y)", n}, {"position (Z)", n}, {"position (W)", n}}},
        {"tintColor", "TK_FRAGMENT_BUFFER(0) readonly buffer B { vec4 tintColor; };", {{"tintColor", C::TKPortTypeColor}}},
        {"Color", "TK_FRAGMENT_BUFFER(0) readonly buffer B { vec4 Color; };", {{"Color", C::TKPortTypeColor}}},
        {"int", "TK_FRAGMENT_BUFFER(0) readonly buffer B { int count; };", {{"count", C::TKPortTypeIndex}}},
        {"bool", "TK_FRAGMENT_BUFFER(0) readonly buffer B { bool flag; };", {{"flag", C::TKPortTypeBoolean}}},
        {"named instance", "TK_FRAGMENT_BUFFER(0) readonly buffer B { float amount; } block;", {{"amount", n}}},
        {"uint", "TK_FRAGMENT_BUFFER(0) readonly buffer B { uint mask; };", {}},
        {"mat4", "TK_FRAGMENT_BUFFER(0) readonly buffer B { mat4 m; };", {}},
        {"struct", "struct S { float a; };\nTK_FRAGMENT_BUFFER(0) readonly buffer B { S s; };", {}},
        {"two members", "TK_FRAGMENT_BUFFER(0) readonly buffer B { float a; float b; };", {}},
        {"array", "TK_FRAGMENT_BUFFER(0) readonly buffer B { float values[]; };", {}},
        {"texture", "TK_TEXTURE(2) uniform texture2D picture;", {{"picture", C::TKPortTypeImage}}},
        {"sampler", "TK_SAMPLER(0) uniform sampler s;", {}},
        {"multisample", "TK_TEXTURE(1) uniform texture2DMS ms;", {}},
        {"order: textures, fragment buffers, vertex buffers, each by index",
         "TK_FRAGMENT_BUFFER(3) readonly buffer B3 { float late; };\nTK_FRAGMENT_BUFFER(1) readonly buffer B1 { float early; };\n"
         "TK_TEXTURE(1) uniform texture2D second;\nTK_TEXTURE(0) uniform texture2D first;",
         {{"first", C::TKPortTypeImage}, {"second", C::TKPortTypeImage}, {"early", n}, {"late", n}}},
    };
    // The last row declares its arguments in the reverse of their indices (buffer 3 before 1,
    // texture 1 before 0), so an order taken from the text instead of the index would fail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shader = makeShader(shaderWith(c.declaration));
        // The streamed message is evaluated only when the assertion fails, and then the error is
        // set, so dereferencing the optional is fine in the passing case.
        ASSERT_EQ(shader->error(), std::nullopt) << shader->error()->toStdString();
        QStringList expectedKeys{TKPatch::EnableInputPortKey};
        for (const auto& [key, type] : c.ports) {
            expectedKeys << key;
            EXPECT_EQ(portType(*shader, key), type) << key.toStdString();
        }
        // Comparing the whole list also catches inputs that should not exist, which the loop over
        // the expected ports cannot see.
        EXPECT_EQ(inputKeys(*shader), expectedKeys);
    }

    // Vertex buffers follow the fragment ones; a name both functions use is one input.
    auto shared = makeShader(shaderWith("TK_FRAGMENT_BUFFER(0) readonly buffer F { float level; };",
                                        "TK_VERTEX_BUFFER(5) readonly buffer V { float level; };\n"
                                        "TK_VERTEX_BUFFER(6) readonly buffer W { vec2 shift; };"));
    // "level" takes its place from the fragment buffer and is not repeated for vertex buffer 5, so
    // the vec2 of buffer 6 comes right after it.
    EXPECT_EQ(inputKeys(*shared), (QStringList{"Enable", "level", "shift (X)", "shift (Y)"}));
    // The vertex binding has to refer to the very same port object; a second port with the same
    // key would leave the vertex function without the user's value.
    EXPECT_EQ(shared->bindings()->vertexBufferPorts.at(0), shared->getPortForInputKey("level"));
}

// Ports are matched by key when a new compile replaces them. Nothing here calls
// beginKeepingVanishedPorts(), so an input that disappears takes its connection with it for good.
TEST(TKPatchMetalShader, RecompilingKeepsPortsByName)
{
    auto composition = makeComposition({});
    const TKPatchPtr root = composition->rootPatch();
    auto source = TKPatchTestSource::make([](double, int64_t) { return 2.0; });
    auto shader = makeShader(shaderWith("TK_FRAGMENT_BUFFER(0) readonly buffer B { float amount; };"));
    addAll(root, {source, shader});
    connect(root, source, TKPatchTestSource::ValueOutputPortKey, shader, "amount");
    shader->setValueForInputKey(0.5, "amount");

    // Looks by key through all the connections of the root. A connection may have no destination
    // port, hence the null check before the key is read.
    const auto connectedTo = [&](const QString& key) {
        for (const TKConnectionPtr& connection : root->connections()) {
            if (connection->destinationPort() && connection->destinationPort()->key() == key)
                return true;
        }
        return false;
    };
    // Another type under the same name keeps the connection.
    load(*shader, shaderWith("TK_FRAGMENT_BUFFER(0) readonly buffer B { int amount; };"));
    // Going from float to int changes the type of the port under the connection, while the
    // connection itself stays.
    EXPECT_EQ(portType(*shader, "amount"), C::TKPortTypeIndex);
    EXPECT_TRUE(connectedTo("amount"));
    // A new name drops it.
    load(*shader, shaderWith("TK_FRAGMENT_BUFFER(0) readonly buffer B { int total; };"));
    // The connection is not moved to the new name either: "total" starts unconnected, although it
    // is the single input in the same buffer.
    EXPECT_FALSE(shader->getPortForInputKey("amount"));
    EXPECT_FALSE(connectedTo("amount"));
    EXPECT_FALSE(connectedTo("total"));
}

// A failing text must leave the inputs and their values as the last good compile made them, so a
// typing error does not cost the user's connections. Only the error and, where known, its row
// change.
TEST(TKPatchMetalShader, ErrorsNameTheirLineAndKeepThePorts)
{
    auto shader = makeShader(Shader::defaultSource());
    // The value serves as a marker: the check in the loop finds 0.25 again only if failing
    // compiles and reloads of the default text both preserve it.
    shader->setValueForInputKey(0.25, "factor");
    const QStringList ports = inputKeys(*shader);
    const int header = headerLines();

    const struct {
        const char* name;
        QString source;
        QString expected;           // a part of the message
        std::optional<int64_t> row; // none: the row stays as it was
    } cases[] = {
        {"syntax error on line 3",
         "#pragma function vertex v\nvoid main() { gl_Position = vec4(0.0); }\nvoid other() { undefinedThing = 1; }\n"
         "#pragma function fragment f\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1.0); }\n",
         "🔴 program_source:", header + 3},
        {"three sections", shaderWith("") + "#pragma function fragment g\nvoid main() {}\n",
         Shader::description(Shader::ShaderError::incorrectNumberOfShaderFunctions), std::nullopt},
        {"a thousand sections", thousandSections(),
         Shader::description(Shader::ShaderError::incorrectNumberOfShaderFunctions), std::nullopt},
        {"two vertex sections", "#pragma function vertex a\nvoid main() {}\n#pragma function vertex b\nvoid main() {}\n",
         Shader::description(Shader::ShaderError::noFragmentShaderFound), std::nullopt},
        {"two fragment sections", "#pragma function fragment a\nvoid main() {}\n#pragma function fragment b\nvoid main() {}\n",
         Shader::description(Shader::ShaderError::noVertexShaderFound), std::nullopt},
        {"a megabyte", shaderWith("// " + QString(1024 * 1024, u'x')), "too long", std::nullopt},
        {"a buffer index outside the binding model", shaderWith("TK_FRAGMENT_BUFFER(7) readonly buffer B { float x; };"),
         "binding model", header + 5}, // the fragment function's marker
        {"an input the vertices lack",
         "#pragma function vertex v\nlayout(location = 5) in vec4 extra;\nvoid main() { gl_Position = extra; }\n"
         "#pragma function fragment f\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1.0); }\n",
         "location 5", header + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(*shader, Shader::defaultSource()); // a good text between cases clears the row
        // Without a cleared row, a case that expects none could find the row of the case before
        // it.
        ASSERT_EQ(shader->errorRow(), std::nullopt);
        load(*shader, c.source);
        ASSERT_TRUE(shader->error());
        EXPECT_TRUE(shader->error()->startsWith(Shader::ErrorPrefix));
        EXPECT_TRUE(shader->error()->contains(c.expected)) << shader->error()->toStdString();
        // The expected row is an optional too, so this one comparison covers both a given row and
        // the lack of one.
        EXPECT_EQ(shader->errorRow(), c.row);
        EXPECT_FALSE(shader->metalShaderStringCompiled());
        EXPECT_EQ(inputKeys(*shader), ports) << "the last good ports stay";
        EXPECT_DOUBLE_EQ(shader->getPortForInputKey("factor")->getValue().toDouble(), 0.25);
    }

    // A failure without a line keeps the row of the one before.
    load(*shader, cases[0].source);
    load(*shader, cases[1].source);
    // The second text has too many functions and so no line of its own. The message is replaced,
    // but the row still shows the place from the first failure.
    EXPECT_EQ(shader->errorRow(), cases[0].row);
    // The fix clears both.
    load(*shader, Shader::defaultSource());
    EXPECT_EQ(shader->error(), std::nullopt);
    EXPECT_EQ(shader->errorRow(), std::nullopt);
}

// Covers three stored forms: no text at all, the two programs of a GLSL shader, and a text that
// fails. In each, setUp() queues the compile and returns, so ports and compile errors are read
// after a wait.
TEST(TKPatchMetalShader, StoredStatesLoad)
{
    auto shader = makePatch<Shader>();
    TKNativeImporter importer;
    shader->setUp(TKDictionary::make(), importer);
    waitForShaderCompiles();
    const TKImportErrors errors = importer.errors();
    // The missing text is told once through the importer, and is no compile error: the patch falls
    // back to its default text and gets that text's inputs.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.begin()->first, TKImportErrorType::missingIvar);
    EXPECT_EQ(errors.begin()->second, QStringList{"Can't find ivar 'metalshader' for Metal Shader patch."});
    EXPECT_EQ(inputKeys(*shader), (QStringList{"Enable", "imageTexture", "factor", "vertexColor"})) << "the default compiled";

    // A Quartz Composer GLSL shader's two programs become the two functions.
    auto glsl = makePatch<Shader>();
    TKNativeImporter quiet;
    glsl->setUp(TKDictionary::make({{"vertexShader", QStringLiteral("layout(location = 0) in vec4 p;\nvoid main() { gl_Position = p; }")},
                                    {"fragmentShader", QStringLiteral("layout(location = 0) out vec4 c;\nvoid main() { c = vec4(1.0); }")}}),
                quiet);
    waitForShaderCompiles();
    EXPECT_EQ(glsl->error(), std::nullopt) << glsl->error()->toStdString();
    // The key of the stored program becomes the name of the function in its marker, and the marker
    // is the first line of the joined text.
    EXPECT_TRUE(glsl->metalShaderCodeString().startsWith("#pragma function vertex vertexShader\n"));

    // A stored text that does not compile: the patch's error (with the line of the final text,
    // as the inspector numbers it), and, when its compile ends, one line for the reading that
    // names the patch and the compiler's first message with the line of the user's text.
    auto broken = makePatch<Shader>();
    // The id and the name go into the reported line, so they are set before setUp() queues the
    // compile.
    broken->setId(QStringLiteral("Shader_1"));
    broken->setDisplayName(QStringLiteral("Glow"));
    TKNativeImporter reader;
    // The capture has to exist before the compile is queued, as the message is printed while the
    // compile runs or ends.
    TKPrintCapture printed;
    const auto report = std::make_shared<TKCompileReport>();
    {
        // The scope covers just setUp(), which ties the compile queued there to the report. It may
        // close before the compile ends; the failure still arrives in the report.
        const TKCompileReport::Scope reading(report);
        broken->setUp(TKDictionary::make({{Shader::MetalShaderSettingsKey, shaderWith("", "float broken = ;")}}), reader);
    }
    EXPECT_TRUE(reader.errors().empty()) << "the set-up waits for no compile";
    // Waits for the report and not for the queue, because the checks below read the line that the
    // finished compile adds to it.
    ASSERT_TRUE(report->waitUntilFinished(std::chrono::minutes(2)));
    ASSERT_TRUE(broken->error() && broken->errorRow());
    ASSERT_EQ(report->failures().size(), 1);
    const QString line = report->failures().front();
    // The broken declaration is line 3 of the text.
    EXPECT_EQ(*broken->errorRow(), headerLines() + 3);
    // Here the line is 3, as the user counts, while errorRow() above is headerLines() + 3. The two
    // numberings exist side by side and must not be swapped.
    EXPECT_TRUE(line.startsWith(QStringLiteral("Metal Shader 'Glow' (Shader_1) does not compile: program_source:3: error: ")))
        << line.toStdString();
    // The compiler may give several lines of messages; the report keeps to one for each patch.
    EXPECT_FALSE(line.contains(u'\n'));
    // Everything after the first "error: " is compared, which cuts off the place in front, since
    // the line numbers in the two messages differ.
    EXPECT_TRUE(broken->error()->contains(line.section(QStringLiteral("error: "), 1))) << "the patch's error tells the same";
    EXPECT_TRUE(printed.lines().join(u'\n').contains(QStringLiteral("program_source:3: error: ")))
        << "the compiler's message on the standard output, with the user's line";
}

// A Quartz Composer GLSL shader that does not compile is told with the line of its vertex or
// fragment text.
TEST(TKPatchMetalShader, ImportedGLSLFailuresNameTheLineOfTheirOwnText)
{
    struct Case {
        const char* name;
        QString vertex, fragment;
        QString place;
    };
    const Case cases[] = {
        {"fragment", QStringLiteral("layout(location = 0) in vec4 p;\nvoid main() { gl_Position = p; }"),
         QStringLiteral("layout(location = 0) out vec4 c;\n\n\nvoid main() { c = undefinedColour; }"),
         QStringLiteral("fragmentShader:4: error: ")},
        {"vertex", QStringLiteral("layout(location = 0) in vec4 p;\nvoid main() {\n gl_Position = q; }"),
         QStringLiteral("layout(location = 0) out vec4 c;\nvoid main() { c = vec4(1.0); }"),
         QStringLiteral("vertexShader:3: error: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto shader = makePatch<Shader>();
        shader->setId(QStringLiteral("GLSLShader_1"));
        TKNativeImporter reader;
        const auto report = std::make_shared<TKCompileReport>();
        {
            const TKCompileReport::Scope reading(report);
            shader->setUp(TKDictionary::make({{"vertexShader", c.vertex}, {"fragmentShader", c.fragment}}), reader);
        }
        // The report is waited for after its scope has closed, so the compile has to hold on to
        // the report it was queued under.
        ASSERT_TRUE(report->waitUntilFinished(std::chrono::minutes(2)));
        ASSERT_EQ(report->failures().size(), 1);
        EXPECT_TRUE(report->failures().front().contains(QStringLiteral("does not compile: ") + c.place))
            << report->failures().front().toStdString();
    }
}

// Until the compile of a text read from a file ends, and when it fails, the patch has the inputs
// the text declares and those its stored states name, so that stored values, connections and
// publications attach; a compile that succeeds later puts its inputs in their places, keeping them.
TEST(TKPatchMetalShader, ATextThatFailsKeepsTheInputsItsFileGaveIt)
{
    TKComposerCore::shared();
    // The fragment function's main() does not compile.
    const QString declarations = QStringLiteral("TK_TEXTURE(1) uniform texture2D picture;\n"
                                                "TK_FRAGMENT_BUFFER(0) readonly buffer F { float gain; };\n"
                                                "TK_FRAGMENT_BUFFER(1) readonly buffer T { vec4 tintColor; };\n"
                                                "TK_FRAGMENT_BUFFER(2) readonly buffer O { vec2 offset; };\n"
                                                "TK_FRAGMENT_BUFFER(3) readonly buffer N { int count; };\n"
                                                "TK_FRAGMENT_BUFFER(4) readonly buffer Two { float a; float b; };\n");
    // The failing function is added behind the fragment main(), so the declarations in front of it
    // can still be read for their inputs although the section does not compile.
    const QString broken = shaderWith(declarations) + QStringLiteral("void other() { undefinedThing = 1; }\n");
    auto shader = makePatch<Shader>();
    TKNativeImporter reader;
    // "gain" is both declared and stored, whereas "legacy" is found only in the stored states. The
    // two values show that each kind of input gets its stored value.
    shader->setUp(TKDictionary::make({
                      {Shader::MetalShaderSettingsKey, broken},
                      {QStringLiteral("inputPortStates"),
                       TKDictionary::make({{QStringLiteral("gain"), TKDictionary::make({{C::TKPortValue, 0.75}})},
                                           {QStringLiteral("legacy"), TKDictionary::make({{C::TKPortValue, 3.0}})}})},
                  }),
                  reader);
    waitForShaderCompiles();
    ASSERT_TRUE(shader->error());
    // Declared inputs come first, in the order a compile would give them, and names known only
    // from the stored states follow. Buffer "Two" has two members and so gives no input, as in a
    // compile.
    EXPECT_EQ(inputKeys(*shader), (QStringList{"Enable", "picture", "gain", "tintColor", "offset (X)", "offset (Y)",
                                               "count", "legacy"}));
    EXPECT_EQ(portType(*shader, "picture"), C::TKPortTypeImage);
    EXPECT_EQ(portType(*shader, "tintColor"), C::TKPortTypeColor);
    EXPECT_EQ(portType(*shader, "count"), C::TKPortTypeIndex);
    // A stored state gives a name but no type from the text, so the port stays generic until a
    // compile declares it.
    EXPECT_EQ(portType(*shader, "legacy"), C::TKPortTypeGeneric);
    EXPECT_DOUBLE_EQ(shader->getPortForInputKey("gain")->getValue().toDouble(), 0.75);

    // Fixed: the compile's inputs, the values kept.
    load(*shader, shaderWith(declarations + QStringLiteral("TK_FRAGMENT_BUFFER(5) readonly buffer L { float legacy; };\n")));
    ASSERT_EQ(shader->error(), std::nullopt) << shader->error()->toStdString();
    EXPECT_EQ(portType(*shader, "gain"), C::TKPortTypeNumber);
    EXPECT_DOUBLE_EQ(shader->getPortForInputKey("gain")->getValue().toDouble(), 0.75);
    // The generic placeholder becomes a number port once the text declares "legacy", and the 3.0
    // it held moves along with it.
    EXPECT_EQ(portType(*shader, "legacy"), C::TKPortTypeNumber);
    EXPECT_DOUBLE_EQ(shader->getPortForInputKey("legacy")->getValue().toDouble(), 3.0);
    EXPECT_TRUE(shader->bindings() && !shader->bindings()->fragmentBuffers.empty());
}

// Editing restarts a delay instead of compiling at once. The test needs a running Qt application
// and real time, because the delay's timer fires only while events are processed.
TEST(TKPatchMetalShader, EditsCompileOnceAfterTheLastOne)
{
    // An application already made elsewhere is used. Otherwise this one lives to the end of the
    // test, so everything that depends on it has to be gone before then.
    std::unique_ptr<QGuiApplication> application;
    if (!QGuiApplication::instance()) {
        // QGuiApplication keeps references to argc and argv for its whole life, so they are static
        // and not locals of this block.
        static int argc = 1;
        static char name[] = "test_patches";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QGuiApplication>(argc, argv);
    }
    auto shader = makeShader(Shader::defaultSource());
    // Loading the default text has already compiled, so the checks compare against this number and
    // not against zero.
    const uint64_t before = shader->compilationCount();
    // Processes events for the whole time. A plain sleep would let the time pass without the
    // delay's timer ever firing.
    const auto wait = [](int milliseconds) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    // Five edits, each followed by 150 ms of events, take about 750 ms in all. The check after the
    // loop needs the delay to be longer than 150 ms and to start anew with each edit if it is
    // shorter than the whole loop.
    for (int i = 0; i < 5; ++i) {
        shader->setMetalShaderCodeString(shaderWith(QStringLiteral("TK_FRAGMENT_BUFFER(0) readonly buffer B { float v%1; };").arg(i)));
        wait(150);
    }
    EXPECT_EQ(shader->compilationCount(), before) << "nothing before the delay ends";
    wait(Shader::kCompilationDelayMilliseconds + 400);
    waitForShaderCompiles(); // the delay's end queued it
    EXPECT_EQ(shader->compilationCount(), before + 1);
    // Each edit declares a different input, so v4 shows that the last text was compiled and not an
    // earlier one.
    EXPECT_EQ(inputKeys(*shader), (QStringList{"Enable", "v4"}));

    // A patch gone before its delay ends is not compiled.
    std::weak_ptr<Shader> weak;
    {
        auto brief = makePatch<Shader>();
        brief->setMetalShaderCodeString(Shader::defaultSource());
        weak = brief;
    }
    wait(Shader::kCompilationDelayMilliseconds + 200);
    // The weak pointer shows that the pending delay does not own the patch: it was destroyed at
    // the end of its block, with its compile still waiting.
    EXPECT_TRUE(weak.expired());

    // The patches' timers go with them, before an application made here does.
    shader.reset();
    // Objects given to deleteLater() are normally deleted when control returns to the event loop,
    // which does not happen here. Sending the events by hand deletes them while the application
    // still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Values go to the reflected indices in the packing of the ports' types.
TEST(TKPatchMetalShader, ValuesAreBoundAtTheirIndices)
{
    // Vertex buffer 6 is declared before 5, and the texture sits at 1 with nothing at 0, so
    // binding by position instead of by index would fail.
    auto shader = makeShader(shaderWith("TK_FRAGMENT_BUFFER(0) readonly buffer E { float e; };\n"
                                        "TK_FRAGMENT_BUFFER(1) readonly buffer F { bool flag; };\n"
                                        "TK_FRAGMENT_BUFFER(2) readonly buffer T { vec4 tintColor; };\n"
                                        "TK_FRAGMENT_BUFFER(3) readonly buffer O { vec3 offset; };\n"
                                        "TK_FRAGMENT_BUFFER(4) readonly buffer P { vec4 spot; };\n"
                                        "TK_TEXTURE(1) uniform texture2D picture;",
                                        "TK_VERTEX_BUFFER(6) readonly buffer N { int count; };\n"
                                        "TK_VERTEX_BUFFER(5) readonly buffer S { vec2 scale; };"));
    ASSERT_EQ(shader->error(), std::nullopt) << shader->error()->toStdString();
    shader->setValueForInputKey(0.5, "e");
    shader->setValueForInputKey(true, "flag");
    shader->setValueForInputKey(TKColor(0.25, 0.5, 0.75, 1), "tintColor");
    // Each component gets a different number, so two swapped components or two mixed-up buffers
    // change the expected bytes.
    for (const auto& [key, value] : std::initializer_list<std::pair<const char*, double>>{
             {"offset (X)", 1}, {"offset (Y)", 2}, {"offset (Z)", 3}, {"spot (X)", 4}, {"spot (Y)", 5},
             {"spot (Z)", 6}, {"spot (W)", 7}, {"scale (X)", 8}, {"scale (Y)", 9}})
        shader->setValueForInputKey(value, key);
    shader->setValueForInputKey(int64_t(7), "count");

    // The values are copied out of the ports here. The sets that follow change the ports to 0.75
    // and 9, yet the encoder must still receive 0.5 and 7.
    const Shader::CapturedArguments captured = Shader::captureArguments(*shader->bindings());
    // What a frame binds is what it captured, whatever the ports hold afterwards.
    shader->setValueForInputKey(0.75, "e");
    shader->setValueForInputKey(int64_t(9), "count");
    RecordingEncoder encoder;
    Shader::bindArguments(encoder, captured, nullptr);
    // The bytes follow the port's type: a boolean is one byte, a colour four floats, and an index
    // eight bytes even though the shader declares a four-byte int. A vec3 holds 12 bytes of values
    // but is bound as 16.
    const struct {
        char stage;
        uint32_t index;
        std::vector<uint8_t> bytes;
    } expected[] = {
        {'f', 0, bytesOf<float>({0.5f}, 4)},
        {'f', 1, {1}},
        {'f', 2, bytesOf<float>({0.25f, 0.5f, 0.75f, 1.0f}, 16)},
        {'f', 3, bytesOf<float>({1, 2, 3}, 16)}, // padded
        {'f', 4, bytesOf<float>({4, 5, 6, 7}, 16)},
        {'v', 5, bytesOf<float>({8, 9}, 8)},
        {'v', 6, bytesOf<int64_t>({7}, 8)},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(testing::Message() << e.stage << e.index);
        // Looked up by stage and index, so the order in which the arguments are bound does not
        // matter to the test.
        const RecordingEncoder::Call* call = encoder.find(e.stage, e.index);
        ASSERT_TRUE(call);
        EXPECT_EQ(call->bytes, e.bytes);
    }
    const RecordingEncoder::Call* texture = encoder.find('t', 1);
    ASSERT_TRUE(texture);
    EXPECT_FALSE(texture->texture) << "no image: no texture";
    // Seven buffers and one texture make eight calls. An argument bound twice, or one that was
    // never declared, would raise the number. The empty texture counts as a call of its own.
    EXPECT_EQ(encoder.calls.size(), std::size(expected) + 1);
}

// One frame shows both sides of the patch: the left sprite is inside and goes through the user's
// functions, the right one comes after and must not.
TEST_F(TKPatchRenderTest, MetalShaderDrawsItsSubpatchesThroughItsFunctions)
{
    // The clear colour, and the 8-bit premultiplied "over" of a source on it.
    const Pixel background = kBlue;
    // The source is already premultiplied, so it is added whole and only the background is scaled.
    // For (0.4, 0.2, 0.1) at alpha 0.5 on a blue of 255 this gives red 102, green 51 and blue 25.5
    // + 127.5 = 153.
    const auto over = [&](double red, double green, double blue, double alpha) {
        const auto component = [&](double source, int destination) {
            return int(std::lround((source + (1.0 - alpha) * destination / 255.0) * 255.0));
        };
        // The background is opaque, and "over" on an opaque background stays opaque whatever the
        // source's alpha is.
        return Pixel{component(red, background.r), component(green, background.g), component(blue, background.b), 255};
    };
    // With Replace the sprite's pixel overwrites the clear colour, alpha included, which is why
    // factor 1 is expected to leave zeros and not blue. The two translucent rows use Over, so a
    // missing or doubled premultiplication shows in the result.
    const struct {
        const char* name;
        double factor;
        TKColor vertexColor;
        std::optional<QColor> spriteImage;
        int64_t blending; // 0 Replace, 1 Over
        Pixel expected;
    } cases[] = {
        {"factor 0 draws the vertex colour", 0, kGreenColor, std::nullopt, 0, kGreen},
        {"factor 1 gives no colour", 1, kGreenColor, std::nullopt, 0, Pixel{0, 0, 0, 0}},
        {"a red image draws red", 0, TKColor::white(), QColor(Qt::red), 0, kRed},
        // Straight (0.8, 0.4, 0.2) at alpha 0.5 enters premultiplied: (0.4, 0.2, 0.1, 0.5).
        {"a translucent vertex colour over the clear colour", 0, TKColor(0.8, 0.4, 0.2, 0.5), std::nullopt, 1,
         over(0.4, 0.2, 0.1, 0.5)},
        // A half-transparent red image: the curve takes its straight red (1 stays 1), the result is
        // premultiplied again.
        {"a translucent image over the clear colour", 0, TKColor::white(), QColor(255, 0, 0, 128), 1,
         over(128 / 255.0, 0, 0, 128 / 255.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shader = makeShader(Shader::defaultSource());
        shader->setValueForInputKey(c.factor, "factor");
        shader->setValueForInputKey(c.vertexColor, "vertexColor");
        auto inner = makeShaderSprite(-0.5f, 0.6f);
        // Replaces the Replace mode that makeShaderSprite() set, for the rows that blend.
        inner->setValueForInputKey(c.blending, TKPatchSprite::BlendingInputPortKey);
        if (c.spriteImage)
            inner->setValueForInputKey(TKValue(TKMetalImage::fromImage(solidImage(4, 4, *c.spriteImage))),
                                       TKPatchSprite::ImageInputPortKey);
        // The sprite is added to the shader patch and not to the composition, and this alone
        // decides that it is drawn with the user's functions.
        addAll(shader, {inner});
        auto after = makeShaderSprite(0.5f, 0.6f, kRedColor);
        auto renderer = TKRenderer::make(makeComposition({makeClear(TKColor(0, 0, 1, 1)), shader, after}));
        renderFrame(renderer, 0.0); // builds the descriptor
        // The second frame is the one examined, since the first may be drawn while the descriptor
        // is still being made.
        const QImage frame = renderFrame(renderer, 0.1);
        // Column 16 is the middle of the inner sprite. The tolerance of 2 allows for rounding in
        // the 8-bit target and in the colour conversion.
        EXPECT_TRUE(near(pixelAt(frame, columnOf(-0.5f), 32), c.expected, 2)) << pixelAt(frame, columnOf(-0.5f), 32);
        EXPECT_TRUE(near(pixelAt(frame, columnOf(0.5f), 32), kRed)) << "after the patch: the base functions";
        ASSERT_TRUE(shader->pipelineStateDescriptor());
        EXPECT_EQ(shader->pipelineStateDescriptor()->label, Shader::PipelineStateDescriptorName);
    }
}

// The varying block stands before the first marker and is used by both functions, so text in front
// of the markers has to reach both sections.
TEST_F(TKPatchRenderTest, MetalShaderBindsItsOwnTexturesAndFollowsTheSampleCount)
{
    auto shader = makeShader(
        "layout(location = 0) TK_VARYING Data { vec2 uv; } data;\n"
        "#pragma function vertex v\n"
        "layout(location = TK_ATTRIBUTE_POSITION) in vec4 position;\n"
        "layout(location = TK_ATTRIBUTE_TEXTURE_COORDINATE) in vec2 uv;\n"
        "TK_VERTEX_BUFFER(TK_INDEX_UNIFORMS) readonly buffer U { Uniforms uniforms; };\n"
        "TK_VERTEX_BUFFER(TK_INDEX_PROJECTION_UNIFORMS) readonly buffer P { ProjectionUniforms projection; };\n"
        "void main() { gl_Position = projection.projectionMatrix * uniforms.modelViewMatrix * position; data.uv = uv; }\n"
        "#pragma function fragment f\n"
        "TK_TEXTURE(1) uniform texture2D picture;\n"
        "layout(location = 0) out vec4 c;\n"
        "void main() { c = texture(sampler2D(picture, tkLinearClampSampler), data.uv); }\n");
    ASSERT_EQ(shader->error(), std::nullopt) << shader->error()->toStdString();
    // The two uniform buffers hold structures and give no inputs, as in the "struct" row of the
    // table test; the vertex function reads what the renderer supplies there.
    EXPECT_EQ(inputKeys(*shader), (QStringList{"Enable", "picture"}));
    shader->setValueForInputKey(TKValue(TKMetalImage::fromImage(solidImage(4, 4, Qt::green))), "picture");
    addAll(shader, {makeShaderSprite(0, 1.0f)});
    auto renderer = TKRenderer::make(makeComposition({makeClear(TKColor(0, 0, 1, 1)), shader}));
    renderFrame(renderer, 0.0);
    EXPECT_TRUE(near(pixelAt(renderFrame(renderer, 0.1), 32, 32), kGreen)) << "no buffer argument, a texture at 1";
    ASSERT_TRUE(shader->pipelineStateDescriptor());
    // The descriptor's sample count has to equal that of the target it draws into, so it is taken
    // from the frame and not fixed at the compile.
    EXPECT_EQ(shader->pipelineStateDescriptor()->sampleCount, 1u);

    // The last argument asks for four samples. As with the first pair of frames, one frame lets
    // the patch adapt and the next is read back.
    renderFrame(renderer, 0.2, 4);
    EXPECT_TRUE(near(pixelAt(renderFrame(renderer, 0.3, 4), 32, 32), kGreen));
    ASSERT_TRUE(shader->pipelineStateDescriptor());
    // The shader was not loaded again in between, so the change of sample count alone has to renew
    // the descriptor.
    EXPECT_EQ(shader->pipelineStateDescriptor()->sampleCount, 4u);
}

// Each patch puts back what it replaced; a disabled one draws nothing and restores too, and so
// does a patch whose text no longer compiles.
TEST_F(TKPatchRenderTest, MetalShaderRestoresTheDescriptorItReplaced)
{
    auto innerProbe = std::make_shared<TKPatchTestDescriptorProbe>();
    auto inner = makeShader(Shader::defaultSource());
    addAll(inner, {innerProbe});
    auto betweenProbe = std::make_shared<TKPatchTestDescriptorProbe>();
    auto disabledProbe = std::make_shared<TKPatchTestDescriptorProbe>();
    auto disabled = makeShader(Shader::defaultSource());
    disabled->setValueForInputKey(false, TKPatch::EnableInputPortKey);
    addAll(disabled, {disabledProbe});
    auto outer = makeShader(Shader::defaultSource());
    // The order makes the test: betweenProbe draws after the inner patch has restored, and the
    // disabled patch comes last, so a descriptor it left behind would reach the end of the outer
    // patch.
    addAll(outer, {inner, betweenProbe, disabled});
    auto afterProbe = std::make_shared<TKPatchTestDescriptorProbe>();
    auto renderer = TKRenderer::make(makeComposition({outer, afterProbe}));
    renderFrame(renderer, 0.0);
    renderFrame(renderer, 0.1);
    renderFrame(renderer, 0.2);

    const auto inside = innerProbe->takeRecords();
    ASSERT_FALSE(inside.empty());
    // Only the last record is compared, because the first frames may be drawn before the
    // descriptor has been made. The pointers must be equal: the probe saw the inner patch's own
    // descriptor.
    EXPECT_EQ(inside.back(), inner->pipelineStateDescriptor());
    const auto between = betweenProbe->takeRecords();
    ASSERT_FALSE(between.empty());
    EXPECT_EQ(between.back(), outer->pipelineStateDescriptor()) << "the outer description is back";
    // Nothing inside the disabled patch was drawn in any of the three frames.
    EXPECT_TRUE(disabledProbe->takeRecords().empty());
    const TKPipelineDescriptorPtr base = frameBaseDescriptor();
    // The records of every frame are compared here, by content and not by pointer, since the
    // descriptor has to match the base even in the frames where the shader's own was not ready.
    for (const TKPipelineDescriptorPtr& seen : afterProbe->takeRecords()) {
        ASSERT_TRUE(seen);
        EXPECT_EQ(*seen, *base);
    }

    // A broken text: nothing inside draws, the frame keeps its base.
    load(*outer, shaderWith("") + "#pragma function fragment g\nvoid main() {}\n");
    renderFrame(renderer, 0.3);
    // The records of the first three frames were taken above, so an empty list means that nothing
    // inside was drawn in this fourth frame.
    EXPECT_TRUE(betweenProbe->takeRecords().empty());
    const auto afterBroken = afterProbe->takeRecords();
    // One frame was rendered since the last taking, so one record shows that the patches after the
    // broken one still draw, once each.
    ASSERT_EQ(afterBroken.size(), 1u);
    EXPECT_EQ(*afterBroken[0], *base);
}

// The ports of a compile that ends later still get back what the edit's earlier compiles dropped.
TEST(TKPatchMetalShader, InputsThatComeBackAfterACompileGetTheirConnectionsBack)
{
    const QString shader = shaderWith("TK_FRAGMENT_BUFFER(0) readonly buffer B { float amount; };\n"
                                      "TK_FRAGMENT_BUFFER(1) readonly buffer G { float gain; };");
    // Each row lists the texts loaded one after the other, ending with the original one. The
    // inputs vanish on the way and have to return with what they had.
    struct Row {
        const char* name;
        QStringList steps;
    };
    // QString::replace() changes the string in place, so each step starts from a copy. The second
    // row renames both inputs, which loses a connection and a set value at once; the third puts a
    // failing text between the two good ones.
    const std::vector<Row> rows = {
        {"one character removed and retyped", {QString(shader).replace("amount", "amoun"), shader}},
        {"renamed and back", {QString(shader).replace("amount", "level").replace("gain", "boost"), shader}},
        {"a text that does not compile between", {QString(shader).replace("amount", "amoun"), QStringLiteral("garbage"), shader}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto composition = makeComposition({});
        const TKPatchPtr root = composition->rootPatch();
        auto source = TKPatchTestSource::make([](double, int64_t) { return 2.0; });
        auto patch = makeShader(shader);
        addAll(root, {source, patch});
        connect(root, source, TKPatchTestSource::ValueOutputPortKey, patch, "amount");
        patch->setValueForInputKey(0.75, "gain");
        ASSERT_EQ(root->connections().size(), 1u);
        // The id is copied before the edits, because the connection it belongs to may be removed
        // along the way.
        const QString id = root->connections().front()->id();

        // Must come before the first load: ports that vanish are remembered only from here until
        // endKeepingVanishedPorts(), and without it the connection would be lost as in
        // RecompilingKeepsPortsByName.
        patch->beginKeepingVanishedPorts();
        for (const QString& step : row.steps)
            load(*patch, step);
        ASSERT_EQ(root->connections().size(), 1u);
        // The same id shows that the old connection came back, not a new one between the same
        // ports, so whatever refers to it by id still finds it.
        EXPECT_EQ(root->connections().front()->id(), id);
        // The port may be a new object after the compiles, so the connection has to lead to the
        // one the patch has now.
        EXPECT_EQ(root->connections().front()->destinationPort(), patch->getPortForInputKey("amount"));
        EXPECT_EQ(patch->getValueForInputKey("gain").toDouble(), 0.75);
        // Names used in between, such as "amoun" or "boost", may still be listed as vanished. They
        // were never connected, so a link left here would be one that was not given back.
        for (const TKPatch::VanishedPort& gone : patch->endKeepingVanishedPorts())
            EXPECT_TRUE(gone.links.empty()) << gone.key.toStdString();
    }
}
