// The image kernel patch: the inputs its signature parse makes, their regeneration, its settings,
// its status, the arguments it hands the kernel and the images it renders.
#include "TKPatchRenderTestSupport.h"
#include "TKValuePatchTestSupport.h"

#include "Definitions/QCImporter.h"
#include "Document/ImportErrorList.h"
#include "Import/QCFixtures.h"
#include "Patches/Image/TKPatchColorInvert.h"
#include "Patches/Script/TKCompileFailureReport.h"
#include "Patches/Script/TKCompileQueue.h"
#include "Patches/Script/TKPatchCIFilter.h"
#include "Support/TKCompileQueueHold.h"
#include "TKLog.h"
#include "TKMainQueue.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortNumber.h"
#include "TKConnection.h"
#include "TKNativeImporter.h"
#include "TKPortProxy.h"

#include <QCoreApplication>

#include <algorithm>

#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"
#include "ImageFilters/Context.h"
#include "ImageFilters/KernelLanguage.h"

using namespace tkpatchtest;
using tkvaluetest::ImportReport;
using tkvaluetest::TKValuePatchHarness;

namespace {

using C = TKCompositionConstants;
using Status = TKPatchCIFilter::Status;

// The names appear in failure messages. The last return serves a value outside the three
// enumerators, which an enum variable can hold.
const char* statusName(Status status)
{
    switch (status) {
    case Status::error: return "error";
    case Status::no_error: return "no_error";
    case Status::not_compiled: return "not_compiled";
    }
    return "?";
}

// A port key and its type, as the patch declares them.
struct KernelPort {
    QString key;
    QString type;
    // Compares key and type member by member; the vectors of ports in the tests are compared
    // through it, so order counts as well as content.
    bool operator==(const KernelPort&) const = default;
};

// GoogleTest finds this operator when it prints a KernelPort, so a failed comparison shows "key:
// type" in place of raw bytes.
std::ostream& operator<<(std::ostream& os, const KernelPort& port)
{
    return os << port.key.toStdString() << ": " << port.type.toStdString();
}

// Turns the definitions into a list in the order of their keys and checks the tables on the way:
// the name in a table must equal its key, a number must default to 0, and other types must have no
// default. The checks are EXPECTs, so a wrong table is reported and the list still comes back
// whole.
std::vector<KernelPort> declaredKernelPorts(const TKKernelPortDefinitions& definitions)
{
    std::vector<KernelPort> ports;
    for (const QString& key : definitions.keys) {
        // The keys carry the order and the map carries the tables; a key without a table makes
        // at() throw.
        const TKDictionaryPtr& table = definitions.attributes.at(key);
        EXPECT_EQ(table->value(C::TKPortAttributeNameKey).string(), key);
        const QString type = table->value(C::TKPortAttributeTypeKey).string();
        if (type == C::TKPortTypeNumber) {
            const TKValue defaultValue = table->value(C::TKPortAttributeDefaultValueKey);
            EXPECT_TRUE(defaultValue.isNumber() && defaultValue.toDouble() == 0.0) << key.toStdString();
        } else {
            EXPECT_FALSE(table->find(C::TKPortAttributeDefaultValueKey)) << key.toStdString();
        }
        ports.push_back({key, type});
    }
    return ports;
}

KernelPort imagePort(const char* key) { return {QString::fromUtf8(key), C::TKPortTypeImage}; }
KernelPort colorPort(const char* key) { return {QString::fromUtf8(key), C::TKPortTypeColor}; }
KernelPort numberPort(const char* key) { return {QString::fromUtf8(key), C::TKPortTypeNumber}; }

using Parameters = std::vector<std::pair<const char*, const char*>>; // (type, name)

// The pairs read (type, name) as in a kernel's source, while TKKernelSignatureParameter takes the
// name first, so the two are swapped here.
std::vector<TKKernelSignatureParameter> kernelParameters(const Parameters& parameters)
{
    std::vector<TKKernelSignatureParameter> list;
    for (const auto& [type, name] : parameters)
        list.push_back({QString::fromUtf8(name), QString::fromUtf8(type)});
    return list;
}

// The brackets and the bar make an empty type or name visible: an empty piece prints as "[|] ".
std::string describeParameters(const std::vector<TKKernelSignatureParameter>& parameters)
{
    std::string text;
    for (const TKKernelSignatureParameter& p : parameters)
        text += "[" + p.type.toStdString() + "|" + p.name.toStdString() + "] ";
    return text;
}

// Gives null for a key without a port. Tests that dereference the result at once rely on the
// signature having declared that key.
TKPortPtr inputOf(const TKPatch& patch, const QString& key)
{
    const auto found = patch.inputPortsByKey().find(key);
    return found == patch.inputPortsByKey().end() ? nullptr : found->second;
}

// What the status settles at once the main queue ran.
// Main-thread work runs from the pending queue without an application, from posted events with
// one (other tests of the program make one).
void runMainThreadWork()
{
    TKMainQueue::runPending();
    if (QCoreApplication::instance())
        QCoreApplication::sendPostedEvents();
}

// The status is settled by work sent to the main thread, so that work has to run before the status
// is read; a direct call of status() could still give the earlier value.
Status settledStatus(const TKPatchCIFilter& patch)
{
    runMainThreadWork();
    return patch.status();
}

} // namespace

// ---- Signature parse and the ports it declares

TEST(TKPatchCIFilterSignatureTest, ParametersAndPortsOfSignatures)
{
    // Parameters and ports are stated apart because they need not match: a vec2 is one parameter
    // and two ports, an int is a parameter with no port, and a repeated name is two parameters
    // with one port.
    struct Case {
        const char* name;
        QString source;
        Parameters parameters;
        std::vector<KernelPort> ports;
    };
    const Case cases[] = {
        {"default kernel", TKPatchCIFilter::defaultKernelString(), {{"sampler", "image"}, {"__color", "color"}},
         {imagePort("image"), colorPort("color")}},
        {"every kind in order",
         QStringLiteral("kernel vec4 k(sampler src, float amount, vec2 center, __color tint) { return sample(src, destCoord()); }"),
         {{"sampler", "src"}, {"float", "amount"}, {"vec2", "center"}, {"__color", "tint"}},
         {imagePort("src"), numberPort("amount"), numberPort("center (X)"), numberPort("center (Y)"), colorPort("tint")}},
        {"float2 and float3", QStringLiteral("kernel vec4 k(float2 at, float3 pos)"), {{"float2", "at"}, {"float3", "pos"}},
         {numberPort("at (X)"), numberPort("at (Y)"), numberPort("pos (X)"), numberPort("pos (Y)"), numberPort("pos (Z)")}},
        {"float4", QStringLiteral("kernel vec4 k(float4 c)"), {{"float4", "c"}},
         {numberPort("c (X)"), numberPort("c (Y)"), numberPort("c (Z)"), numberPort("c (W)")}},
        {"vec4", QStringLiteral("kernel vec4 k(vec4 c)"), {{"vec4", "c"}},
         {numberPort("c (X)"), numberPort("c (Y)"), numberPort("c (Z)"), numberPort("c (W)")}},
        {"empty parentheses", QStringLiteral("kernel vec4 k() { return vec4(1.0); }"), {}, {}},
        {"no parentheses", QStringLiteral("kernel vec4 k { }"), {}, {}},
        {"closing before opening", QStringLiteral(") kernel vec4 k(sampler s"), {}, {}},
        {"no closing", QStringLiteral("kernel vec4 k(sampler s"), {}, {}},
        {"table, integer and const get no port", QStringLiteral("kernel vec4 k(__table sampler lut, int n, const float f, float x)"),
         {{"__table", "lut"}, {"int", "n"}, {"const", "f"}, {"float", "x"}}, {numberPort("x")}},
        {"spaces, tabs and line breaks", QStringLiteral("kernel vec4 k(\n\t  float \t  a ,\n   sampler\tb\n)"),
         {{"float", "a"}, {"sampler", "b"}}, {numberPort("a"), imagePort("b")}},
        {"a line break between type and name", QStringLiteral("kernel vec4 k(float\namount, float b)"),
         {{"float\namount", "float\namount"}, {"float", "b"}}, {numberPort("b")}},
        // The entry is the first function marked "kernel" outside comments, strings and
        // preprocessor lines, as the kernel language takes it.
        {"a parenthesis in a comment", QStringLiteral("/* the kernel (sampler s) */\nkernel vec4 k(float a)"),
         {{"float", "a"}}, {numberPort("a")}},
        {"a comment's parenthesis without type", QStringLiteral("// blend (mix)\nkernel vec4 k(sampler s)"),
         {{"sampler", "s"}}, {imagePort("s")}},
        {"helper functions before the kernel",
         QStringLiteral("float similarity(vec4 a, vec4 b, float s) { return exp(-dot(a - b, a - b) / s); }\n"
                        "vec2 shifted(vec2 p) { return p + vec2(1.0); }\n"
                        "kernel vec4 convolution(sampler src, float sigma_c, vec2 center) { return sample(src, center); }"),
         {{"sampler", "src"}, {"float", "sigma_c"}, {"vec2", "center"}},
         {imagePort("src"), numberPort("sigma_c"), numberPort("center (X)"), numberPort("center (Y)")}},
        {"the word in comments, strings, a directive and longer words is no mark",
         QStringLiteral("// kernel a(float x)\n/* kernel b(float y) */\n#define kernel_size(n) (n)\n"
                        "#pragma kernel c(float z)\nfloat mykernel(float kernel_w, vec2 kernel2) { return \"kernel\"; }\n"
                        "kernel vec4 k(sampler s)"),
         {{"sampler", "s"}}, {imagePort("s")}},
        {"a directive continued over two lines", QStringLiteral("#define X \\\r\n  kernel a(float x)\nkernel vec4 k(float b)"),
         {{"float", "b"}}, {numberPort("b")}},
        {"comments and line breaks inside the list",
         QStringLiteral("kernel vec4 k(sampler src /* the (input) */, float /* strength,\nof it */ amount, // gain\n vec2 c)"),
         {{"sampler", "src"}, {"float", "amount"}, {"vec2", "c"}},
         {imagePort("src"), numberPort("amount"), numberPort("c (X)"), numberPort("c (Y)")}},
        {"no kernel function: the first parentheses", QStringLiteral("/* (sampler s) */ vec4 k(float a)"),
         {{"sampler", "s"}}, {imagePort("s")}},
        {"a marked kernel without parentheses", QStringLiteral("float f(float a) { return a; }\nkernel vec4 k"), {}, {}},
        {"a marked kernel whose list does not close", QStringLiteral("float f(float a);\nkernel vec4 k(sampler s"), {}, {}},
        {"a repeated name is one port, typed by the last", QStringLiteral("kernel vec4 k(sampler a, float b, __color a)"),
         {{"sampler", "a"}, {"float", "b"}, {"__color", "a"}}, {colorPort("a"), numberPort("b")}},
        {"an empty piece", QStringLiteral("kernel vec4 k(float a,, float b)"), {{"float", "a"}, {"", ""}, {"float", "b"}},
         {numberPort("a"), numberPort("b")}},
        {"one word is type and name", QStringLiteral("kernel vec4 k(sampler)"), {{"sampler", "sampler"}}, {imagePort("sampler")}},
        {"words between type and name", QStringLiteral("kernel vec4 k(float highp level)"), {{"float", "level"}}, {numberPort("level")}},
        {"types are case-sensitive", QStringLiteral("kernel vec4 k(Float a, SAMPLER b)"), {{"Float", "a"}, {"SAMPLER", "b"}}, {}},
        {"non-ASCII names", QStringLiteral("kernel vec4 k(float größe, vec2 ξ)"), {{"float", "größe"}, {"vec2", "ξ"}},
         {numberPort("größe"), numberPort("ξ (X)"), numberPort("ξ (Y)")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The parse is compared before the ports are made from it, so a failure tells which of the
        // two steps went wrong.
        const std::vector<TKKernelSignatureParameter> parameters = TKKernelSignatureParameters(c.source);
        EXPECT_EQ(parameters, kernelParameters(c.parameters)) << describeParameters(parameters);
        // A fresh object for each case, since the ports are appended to what the definitions
        // already hold.
        TKKernelPortDefinitions definitions;
        TKKernelAppendPortDefinitions(parameters, definitions);
        EXPECT_EQ(declaredKernelPorts(definitions), c.ports);
    }
}

TEST(TKPatchCIFilterSignatureTest, HostileTextsGiveTheirPortsOrNone)
{
    // A megabyte of "(" has no ")"; NULs and other controls are characters of a word.
    EXPECT_TRUE(TKKernelSignatureParameters(QString(1 << 20, QLatin1Char('('))).empty());
    // The NUL lands inside the first name, which becomes "a", NUL, "b": three characters, and the
    // second parameter is still found after it.
    const QString withNul = QStringLiteral("kernel vec4 k(float a") + QChar(0) + QStringLiteral("b, sampler c)");
    const auto parameters = TKKernelSignatureParameters(withNul);
    ASSERT_EQ(parameters.size(), 2u);
    EXPECT_EQ(parameters[0].type, QStringLiteral("float"));
    EXPECT_EQ(parameters[0].name.size(), 3);

    // Up to the bound every parameter gets its ports, in order; past it in inputs or in
    // parameters (of any type) the signature is refused, and a list of any length is read only
    // that far.
    const auto signature = [](int parameters, const QString& type) {
        // Writes the given number of parameters p0, p1 and so on, then "float last", so the count
        // is one more than asked for: signature(2, "vec2") holds vec2 p0, vec2 p1 and float last,
        // which makes 2 * 2 + 1 = 5 inputs.
        QString text = QStringLiteral("kernel vec4 k(");
        for (int i = 0; i < parameters; ++i)
            text += QStringLiteral("%1 p%2, ").arg(type).arg(i);
        return text + QStringLiteral("float last)");
    };
    struct Case {
        const char* name;
        QString source;
        bool refused;
        qsizetype keys; // when not refused
    };
    // With the limit of 256 that the refusal text names, the rows come to: 255 floats and last,
    // 256 inputs; 127 vec2 and last, 255; 128 vec2 and last, 257, one too many. 256 ints and last
    // give a single port but 257 parameters, which is refused as well.
    const Case cases[] = {
        {"at the bound", signature(int(kKernelMaxInputs) - 1, QStringLiteral("float")), false, kKernelMaxInputs},
        {"vectors up to it", signature(int(kKernelMaxInputs / 2) - 1, QStringLiteral("vec2")), false, kKernelMaxInputs - 1},
        {"one input past it", signature(int(kKernelMaxInputs / 2), QStringLiteral("vec2")), true, 0},
        {"vectors past it", signature(100, QStringLiteral("vec4")), true, 0},
        {"parameters without ports past it", signature(int(kKernelMaxInputs), QStringLiteral("int")), true, 0},
        {"a hundred thousand parameters", signature(100000, QStringLiteral("vec4")), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TKKernelSignatureParameter> parameters = TKKernelSignatureParameters(c.source);
        // One parameter past the bound is enough to know that the signature is refused, so a
        // longer result would mean that the parse had read on through the hundred thousand.
        EXPECT_LE(qsizetype(parameters.size()), kKernelMaxInputs + 1);
        TKKernelPortDefinitions definitions;
        TKKernelAppendPortDefinitions(parameters, definitions);
        EXPECT_EQ(TKKernelSignatureExceedsBound(parameters, definitions), c.refused);
        if (!c.refused) {
            EXPECT_EQ(definitions.keys.size(), c.keys);
            // The last key tells that no parameter was dropped at the end and that the order held.
            EXPECT_EQ(definitions.keys.last(), QStringLiteral("last"));
        }
    }
}

TEST(TKPatchCIFilterSignatureTest, ComponentKeys)
{
    EXPECT_EQ(TKPatchCIFilter::componentInputKeyName(QStringLiteral("offset"), 0), QStringLiteral("offset (X)"));
    EXPECT_EQ(TKPatchCIFilter::componentInputKeyName(QStringLiteral("offset"), 3), QStringLiteral("offset (W)"));
    // The indexes 0 to 3 have the letters X, Y, Z and W; one on either side gives an empty string,
    // not a key with a missing letter.
    EXPECT_EQ(TKPatchCIFilter::componentInputKeyName(QStringLiteral("offset"), 4), QString());
    EXPECT_EQ(TKPatchCIFilter::componentInputKeyName(QStringLiteral("offset"), -1), QString());
}

// ---- The patch: identity, ports, regeneration, settings

TEST(TKPatchCIFilterTest, ANewPatch)
{
    const auto patch = makePatch<TKPatchCIFilter>();
    // The byte count pins the built-in text, so an edit that changes its length, even in its white
    // space, shows here.
    EXPECT_EQ(TKPatchCIFilter::defaultKernelString().toUtf8().size(), 300);
    EXPECT_EQ(patch->kernelString(), TKPatchCIFilter::defaultKernelString());
    EXPECT_EQ(patch->inputVariables(), (QStringList{QStringLiteral("image"), QStringLiteral("color")}));
    // The list of variables, the ports and the cached array must agree in content and order.
    EXPECT_EQ(portKeys(patch->inputPorts()), patch->inputVariables());
    EXPECT_EQ(portKeys(patch->cachedInputPortsArray()), patch->inputVariables());
    EXPECT_EQ(portKeys(patch->outputPorts()), QStringList{QStringLiteral("Image")});
    ASSERT_TRUE(patch->imageOutputPort());
    EXPECT_TRUE(dynamic_cast<TKPortImage*>(inputOf(*patch, QStringLiteral("image")).get()));
    const auto color = std::dynamic_pointer_cast<TKPortColor>(inputOf(*patch, QStringLiteral("color")));
    ASSERT_TRUE(color);
    // White leaves the image as it is under the default kernel, as the frame tests show.
    EXPECT_EQ(color->getColorValue(), TKColor::white());
    EXPECT_EQ(settledStatus(*patch), Status::not_compiled);

    // Processor, whatever is asked.
    patch->setExecutionMode(TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    EXPECT_EQ(patch->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
    EXPECT_EQ(TKPatchCIFilter::staticPatchClass().patchTypeIdentifier, QStringLiteral("teskComposer.patch.cifilter"));
    EXPECT_EQ(TKPatchCIFilter::localizedName(), QStringLiteral("Core Image Filter"));
}

TEST(TKPatchCIFilterTest, EditingTheKernelRebuildsInputsAndKeepsTheOutput)
{
    TKValuePatchHarness harness = TKValuePatchHarness::make<TKPatchCIFilter>();
    auto& patch = harness.patchAs<TKPatchCIFilter>();
    patch.setKernelString(QStringLiteral("kernel vec4 k(sampler src, float amount, vec2 center)"));
    // The pointer is kept to compare identity later: an edit must reuse the output port, so that
    // what is attached to it keeps its port.
    const TKPortPtr output = patch.outputPorts().front();
    // Puts an image on the output without a frame, so that the edit has something to clear.
    output->setValue(TKValue(std::make_shared<TKMetalImage>(2, 2)));
    // "amount" gets a connection and "center (X)" a value set directly; the two must survive the
    // edit in different ways, one by moving the connection, one by carrying the value over.
    harness.feed(QStringLiteral("amount"), TKValue(0.25));
    inputOf(patch, QStringLiteral("center (X)"))->setValue(TKValue(7.0));
    // Brings the fed 0.25 through the connection to the port before the type changes.
    harness.renderFrame();

    // float -> __color: the connection moves to the colour port, which takes the value as a grey.
    patch.setKernelString(QStringLiteral("kernel vec4 k(sampler src, __color amount, vec2 center)"));
    EXPECT_EQ(patch.outputPorts().front(), output) << "the output is made once";
    EXPECT_FALSE(output->getValue().image()) << "an edit clears the output's value";
    const auto amount = std::dynamic_pointer_cast<TKPortColor>(inputOf(patch, QStringLiteral("amount")));
    ASSERT_TRUE(amount);
    // Connections belong to the enclosing patch, not to the kernel patch, so they are searched
    // there.
    const std::vector<TKConnectionPtr>& connections = patch.owner()->connections();
    EXPECT_TRUE(std::any_of(connections.begin(), connections.end(),
                            [&](const TKConnectionPtr& c) { return c->destinationPort() == amount; }));
    // A colour port without a patch serves as the reference: it converts the same 0.25 by the same
    // code, so the expected grey is not written down here.
    TKPortColor grey(std::weak_ptr<TKPatch>(), QStringLiteral("grey"), QStringLiteral("grey"), TKPortDirection::input);
    grey.setValue(TKValue(0.25));
    EXPECT_EQ(amount->getColorValue(), grey.getColorValue());
    EXPECT_EQ(inputOf(patch, QStringLiteral("center (X)"))->getValue().toDouble(), 7.0);
    EXPECT_EQ(portKeys(patch.cachedInputPortsArray()),
              (QStringList{QStringLiteral("src"), QStringLiteral("amount"), QStringLiteral("center (X)"), QStringLiteral("center (Y)")}));

    // Removing parameters deletes their ports; the same text again rebuilds without change of keys.
    patch.setKernelString(QStringLiteral("kernel vec4 k(sampler src)"));
    EXPECT_EQ(harness.inputKeys(), QStringList{QStringLiteral("src")});
    EXPECT_EQ(patch.outputPorts().front(), output);
    patch.setKernelString(patch.kernelString());
    EXPECT_EQ(harness.inputKeys(), QStringList{QStringLiteral("src")});
    EXPECT_EQ(patch.bufferParameters(), kernelParameters({{"sampler", "src"}}));
}

TEST(TKPatchCIFilterTest, SettingsAreReadAndWritten)
{
    const QString kernel = QStringLiteral("kernel vec4 k(sampler s, float f) { return sample(s, samplerCoord(s)) * f; }");
    struct Case {
        const char* name;
        TKDictionaryPtr settings;
        QString expected;
        std::vector<ImportReport> reports;
    };
    // The patch's own key wins over "sourceCode", but only a text counts: with 12 under the own
    // key, the text under "sourceCode" is taken. With neither, the default kernel stays and one
    // missingIvar is reported.
    const Case cases[] = {
        {"own key", TKDictionary::make({{TKPatchCIFilter::KernelStringSettingsKey, kernel}}), kernel, {}},
        {"own key first", TKDictionary::make({{TKPatchCIFilter::KernelStringSettingsKey, kernel}, {"sourceCode", "x(float y)"}}),
         kernel, {}},
        {"sourceCode when the key is missing", TKDictionary::make({{"sourceCode", kernel}}), kernel, {}},
        {"sourceCode when the key holds no text",
         TKDictionary::make({{TKPatchCIFilter::KernelStringSettingsKey, 12}, {"sourceCode", kernel}}), kernel, {}},
        {"neither", TKDictionary::make({{"other", kernel}}), TKPatchCIFilter::defaultKernelString(),
         {{TKImportErrorType::missingIvar, QStringLiteral("Can't find ivar 'coreimagekernelstring' for Core Image Filter patch.")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKValuePatchHarness harness = TKValuePatchHarness::make<TKPatchCIFilter>(c.settings);
        EXPECT_EQ(harness.patchAs<TKPatchCIFilter>().kernelString(), c.expected);
        EXPECT_EQ(harness.importErrors(), c.reports);
        const TKDictionaryPtr state = harness.patch().stateDictionary();
        ASSERT_TRUE(state);
        // Whatever key the text was read from, it is written back under the patch's own key alone.
        EXPECT_EQ(state->keys(), QStringList{TKPatchCIFilter::KernelStringSettingsKey});
        EXPECT_EQ(state->value(TKPatchCIFilter::KernelStringSettingsKey).string(), c.expected);
    }

    // A stored text that does not compile is told to the compile report of the reading when its
    // compile ends, with the translator's first message; the patch keeps the text.
    const QString broken = QStringLiteral("kernel vec4 k(sampler s)\n{\n  return nonsense(s);\n}");
    const auto patch = makePatch<TKPatchCIFilter>();
    // The identifier is set before the set-up because the report's message names the patch by it.
    patch->setId(QStringLiteral("ImageKernel_1"));
    TKNativeImporter reader;
    const auto report = std::make_shared<TKCompileReport>();
    {
        // A compile queued while the scope lives is told to this report. The scope ends with the
        // block, before the compile need have ended; the shared pointer keeps the report usable
        // until then.
        const TKCompileReport::Scope reading(report);
        patch->setUp(TKDictionary::make({{TKPatchCIFilter::KernelStringSettingsKey, broken}}), reader);
    }
    EXPECT_EQ(patch->kernelString(), broken);
    EXPECT_TRUE(reader.errors().empty()) << "the set-up waits for no compile";
    // The wait is bounded, so a compile that does not end fails the test rather than hanging it.
    ASSERT_TRUE(report->waitUntilFinished(std::chrono::minutes(2)));
    const QStringList reported = report->failures();
    ASSERT_EQ(reported.size(), 1);
    // The error's line is that of the stored text: "return nonsense(s);" stands on its third line.
    EXPECT_TRUE(reported.front().startsWith(
        QStringLiteral("Core Image Filter 'ImageKernel_1' does not compile: program_source:3: error: ")))
        << reported.front().toStdString();
    // kernelCompiled tells that the compile has ended, not that it succeeded; failure is seen from
    // compiledKernel being null.
    EXPECT_TRUE(patch->kernelCompiled());
    EXPECT_FALSE(patch->compiledKernel());

    // A stored file gives back the text, the inputs and their values.
    TKValuePatchHarness harness = TKValuePatchHarness::make<TKPatchCIFilter>(
        TKDictionary::make({{TKPatchCIFilter::KernelStringSettingsKey, kernel}}));
    harness.setInput(QStringLiteral("f"), TKValue(0.5));
    // Port "f" comes from the text, so its value can be put back once the text has been read and
    // the inputs made.
    const TKValuePatchHarness reread = harness.reread();
    EXPECT_EQ(reread.patchAs<TKPatchCIFilter>().kernelString(), kernel);
    EXPECT_EQ(reread.inputKeys(), (QStringList{QStringLiteral("s"), QStringLiteral("f")}));
    EXPECT_EQ(inputOf(reread.patch(), QStringLiteral("f"))->getValue().toDouble(), 0.5);
}

// A file saved by an earlier version, which took the parameters between the first parentheses of
// the text, of two kernels whose first parentheses are their signatures' (one with a comment
// above it, one the default kernel): it reads back with the same inputs (keys, identifiers,
// values), connections and publication.
TEST(TKPatchCIFilterTest, AStoredFileKeepsItsInputsAndConnections)
{
    TKComposerCore::shared();
    TKNativeImporter importer;
    const TKCompositionPtr composition =
        TKComposition::makeWithFile(TK_FIXTURES_DIR "/patches/kernel-ports.tkcomposition", &importer);
    ASSERT_TRUE(composition);
    EXPECT_TRUE(importer.errors().empty());
    const TKPatchPtr root = composition->rootPatch();
    const auto spot = std::dynamic_pointer_cast<TKPatchCIFilter>(root->subnodeForId(QStringLiteral("Spot")));
    const auto multiply = std::dynamic_pointer_cast<TKPatchCIFilter>(root->subnodeForId(QStringLiteral("Multiply")));
    ASSERT_TRUE(spot && multiply);

    // The raw pointers are borrowed from spot and multiply, which outlive the table.
    struct StoredInput {
        TKPatchCIFilter* patch;
        const char* key;
        const char* id;
        TKValue value; // none: not compared
    };
    // The image inputs and "center (X)", which a connection feeds, have no value to compare; their
    // identifiers are still checked.
    const StoredInput stored[] = {
        {spot.get(), "src", "A7E05527-B437-4899-B038-7DC753A20A2E", TKValue()},
        {spot.get(), "amount", "1914468D-607E-4A08-A7CE-1997AD9972F9", TKValue(0.5)},
        {spot.get(), "center (X)", "BA7722BE-5B9D-4499-A4B0-B1BDEDC8139E", TKValue()},
        {spot.get(), "center (Y)", "623977F2-7FC9-4189-98CA-F1A73ADC76B0", TKValue(3.0)},
        {spot.get(), "tint", "36FBDC4F-235F-488C-B6A5-E0DB85A90014", TKValue(TKColor{1, 0.5, 0.25, 1})},
        {multiply.get(), "image", "8EE9FE13-FDF2-4776-B3A1-5DE56DA7F22A", TKValue()},
        {multiply.get(), "color", "EC00BA5B-C9AC-49FD-ABA2-FEAB1E26490D", TKValue(TKColor{0.5, 0.5, 0.5, 1})},
    };
    EXPECT_EQ(portKeys(spot->inputPorts()), (QStringList{"src", "amount", "center (X)", "center (Y)", "tint"}));
    EXPECT_EQ(portKeys(multiply->inputPorts()), (QStringList{"image", "color"}));
    for (const StoredInput& input : stored) {
        SCOPED_TRACE(input.key);
        const TKPortPtr port = inputOf(*input.patch, QString::fromUtf8(input.key));
        ASSERT_TRUE(port);
        // The identifier must match too: a port made from the signature has to take over the
        // stored one, not get one of its own.
        EXPECT_EQ(port->id(), QString::fromUtf8(input.id));
        if (!input.value.isNone()) {
            EXPECT_EQ(port->getValue(), input.value);
        }
    }

    // The list is sorted so that the order in which the connections are stored does not matter.
    QStringList connections;
    for (const TKConnectionPtr& connection : root->connections())
        connections << connection->sourcePort()->key() + QStringLiteral(" -> ") + connection->destinationPort()->key();
    connections.sort();
    EXPECT_EQ(connections, (QStringList{"Image -> Image", "Image -> image", "Value -> center (X)"}));
    // Keys alone could hide a wrong source, so the port's owner is compared with the patch "Wave"
    // itself.
    EXPECT_EQ(inputOf(*spot, QStringLiteral("center (X)"))->upstreamConnection()->sourcePort()->ownerPointer(),
              root->subnodeForId(QStringLiteral("Wave")).get());
    // The root's "Centre Y" is a proxy; it must point at the port object now on the patch, not
    // just carry the right key.
    const auto published = std::dynamic_pointer_cast<TKPortProxy>(inputOf(*root, QStringLiteral("Centre Y")));
    ASSERT_TRUE(published);
    EXPECT_EQ(published->publishedFromPort(), inputOf(*spot, QStringLiteral("center (Y)")));
}

// ---- Frames on the device

namespace {

// The kernels set so far have compiled (a patch renders nothing before).
void waitForKernelCompiles()
{
    EXPECT_TRUE(TKCompileQueue::waitUntilIdle(std::chrono::minutes(2)));
}

// One frame outside a renderer, once the kernels set so far have compiled: the device, a command
// buffer and the filter context.
struct KernelPatchFrame {
    // The arguments and the context stay alive with the frame, so work queued by execute can still
    // run in finish.
    TKFrameArguments arguments = TKDictionary::make();
    TKRenderContextPtr context = std::make_shared<TKRenderContext>();

    explicit KernelPatchFrame(const gpu::DevicePtr& device, const std::shared_ptr<imf::Context>& filterContext)
    {
        // The wait comes first because a patch whose kernel is not compiled renders nothing; so
        // the kernel has to be set before a frame object is made.
        waitForKernelCompiles();
        context->device = device;
        context->commandQueue = device->newCommandQueue();
        context->commandBuffer = context->commandQueue->commandBuffer();
        TKRenderContext::storeInArguments(arguments, context);
        // The filter context is handed over under its own key, as the kernel and the filter
        // patches of one frame share it.
        arguments->insert(TKRenderCIContextKey, TKValue::fromObject(filterContext));
    }
    void finish()
    {
        // The order matters: performRendering runs the work that execute queued and encodes it in
        // the command buffer, commit sends it to the device, and the wait makes the pixels ready
        // to be read.
        context->performRendering(arguments);
        context->commandBuffer->commit();
        context->commandBuffer->waitUntilCompleted();
    }
};

// Pixels as premultiplied RGBA bytes, rows from the top.
QImage kernelPatchBitmap(int width, int height, const std::vector<Pixel>& pixels)
{
    // pixels must hold width * height entries, row by row: pixel (1, 1) of a 2 x 2 image is entry
    // 1 * 2 + 1 = 3. Rows are reached through scanLine since Qt may pad them.
    QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Pixel& p = pixels[size_t(y * width + x)];
            uchar* out = image.scanLine(y) + x * 4;
            out[0] = uchar(p.r), out[1] = uchar(p.g), out[2] = uchar(p.b), out[3] = uchar(p.a);
        }
    return image;
}

TKMetalImagePtr kernelPatchImage(const gpu::DevicePtr& device, const QImage& bitmap)
{
    // A failed upload is reported here with its error and gives a null image, so the caller's test
    // goes on with the reason already printed.
    auto texture = device->newTexture(bitmap, gpu::TextureImageOptions{});
    EXPECT_TRUE(texture) << texture.error();
    return texture ? TKMetalImage::fromTexture(texture.value()) : nullptr;
}

// Gives a null QImage when there is no image or no texture yet, which expectPixels turns into a
// failure.
QImage kernelPatchPicture(const TKMetalImagePtr& image)
{
    const gpu::TexturePtr texture = image ? image->metalTexture() : nullptr;
    if (!texture)
        return QImage();
    auto picture = texture->toImage();
    EXPECT_TRUE(picture) << picture.error();
    return picture ? picture.value() : QImage();
}

// Pixel i is at column i % width and row i / width: with width 2, entry 3 is (1, 1). The width is
// asserted and just the listed pixels are compared, so the height is not checked. The default
// tolerance of 0 asks for exact values.
void expectPixels(const QImage& picture, int width, const std::vector<Pixel>& expected, int tolerance = 0)
{
    ASSERT_FALSE(picture.isNull());
    ASSERT_EQ(picture.width(), width);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(near(pixelAt(picture, int(i) % width, int(i) / width), expected[i], tolerance)) << "pixel " << i;
}

// Opaque, of four distinct corners, so that a flip or a swap shows.
const std::vector<Pixel> kKernelPatchCorners = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {64, 128, 192, 255}};

class TKPatchCIFilterFrameTest : public TKPatchRenderTest {
protected:
    // Without a device from the base class no filter context is made, and filterContext stays
    // null.
    void SetUp() override
    {
        TKPatchRenderTest::SetUp();
        if (device)
            filterContext = std::make_shared<imf::Context>(device);
    }
    // Executes the patch in a frame of its own and runs it.
    void runFrame(TKPatch& patch)
    {
        // A new frame for each call means a command buffer of its own, which can be committed
        // once. An ASSERT in this helper leaves the helper alone, not the test that called it.
        KernelPatchFrame frame(device, filterContext);
        ASSERT_TRUE(patch.execute(0, 0, frame.arguments));
        frame.finish();
    }
    // Shared by the frames of a test, so that its counters and its compiled programs last from one
    // frame to the next.
    std::shared_ptr<imf::Context> filterContext;
};

} // namespace

TEST_F(TKPatchCIFilterFrameTest, KernelsOverAKnownImage)
{
    struct Case {
        const char* name;
        QString kernel;
        std::optional<TKColor> color;
        std::vector<Pixel> expected;
    };
    // Half of 255 is 127.5 and is stored as 128; 64, 128 and 192 give 32, 64 and 96. Alpha stays
    // at 255, since the output is opaque.
    const std::vector<Pixel> halved = {{128, 0, 0, 255}, {0, 128, 0, 255}, {0, 0, 128, 255}, {32, 64, 96, 255}};
    const Case cases[] = {
        {"identity", QStringLiteral("kernel vec4 identity(sampler image) { return sample(image, samplerCoord(image)); }"),
         std::nullopt, kKernelPatchCorners},
        {"default kernel with white", TKPatchCIFilter::defaultKernelString(), TKColor::white(), kKernelPatchCorners},
        {"default kernel with half grey", TKPatchCIFilter::defaultKernelString(), TKColor{0.5, 0.5, 0.5, 1.0}, halved},
        // The kernel's alpha does not reach the output: over black, opaque.
        {"transparent result", QStringLiteral("kernel vec4 k(sampler image) { return sample(image, samplerCoord(image)) * 0.5; }"),
         std::nullopt, halved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto patch = makePatch<TKPatchCIFilter>();
        patch->setKernelString(c.kernel);
        const TKMetalImagePtr source = kernelPatchImage(device, kernelPatchBitmap(2, 2, kKernelPatchCorners));
        inputOf(*patch, QStringLiteral("image"))->setValue(TKValue(source));
        // The colour is set where a kernel declares that input; the other kernels have no such
        // port.
        if (c.color)
            std::dynamic_pointer_cast<TKPortColor>(inputOf(*patch, QStringLiteral("color")))->setColorValue(*c.color);
        runFrame(*patch);
        // The flips, the kernel and the opaque output in one pass.
        EXPECT_EQ(filterContext->counters().lastRenderPasses, 1u);
        const TKMetalImagePtr output = patch->imageOutputPort()->getImageValue();
        ASSERT_TRUE(output && output->metalTexture());
        EXPECT_EQ(output->metalTexture()->pixelFormat(), gpu::PixelFormat::RGBA8Unorm);
        // The tolerance is 1 for the grey colour input; for a factor written in the kernel itself
        // the result must be exact.
        expectPixels(kernelPatchPicture(output), 2, c.expected, c.color && c.color->red < 1 ? 1 : 0);
        EXPECT_EQ(settledStatus(*patch), Status::no_error);
    }
}

TEST_F(TKPatchCIFilterFrameTest, TheKernelSeesYUpwards)
{
    // destCoord's y grows from the bottom row: the top row of a 1 x 2 image is at y = 1.5.
    const auto patch = makePatch<TKPatchCIFilter>();
    // The kernel paints a row red when its y lies above 1. In an image two rows high the centres
    // are at y = 0.5 and 1.5, so red on top and black below shows an upward y; with a downward y
    // the two would be swapped.
    patch->setKernelString(QStringLiteral(
        "kernel vec4 k(sampler image) { vec2 d = destCoord(); return vec4(d.y > 1.0 ? 1.0 : 0.0, 0.0, 0.0, 1.0); }"));
    inputOf(*patch, QStringLiteral("image"))->setValue(TKValue(kernelPatchImage(device, solidImage(1, 2, Qt::white))));
    runFrame(*patch);
    expectPixels(kernelPatchPicture(patch->imageOutputPort()->getImageValue()), 1, {kRed, kBlack});
}

TEST_F(TKPatchCIFilterFrameTest, TheImageIsOnThePortBeforeItsTextureAndAFilterAfterItReadsIt)
{
    const auto patch = makePatch<TKPatchCIFilter>();
    const auto invert = makePatch<TKPatchColorInvert>();
    inputOf(*patch, QStringLiteral("image"))->setValue(TKValue(kernelPatchImage(device, kernelPatchBitmap(2, 2, kKernelPatchCorners))));
    KernelPatchFrame frame(device, filterContext);
    // execute puts an image with its size but no texture on the port and queues the drawing. Later
    // patches of the frame can thus be given the image before a pixel of it exists.
    ASSERT_TRUE(patch->execute(0, 0, frame.arguments));
    const TKMetalImagePtr published = patch->imageOutputPort()->getImageValue();
    ASSERT_TRUE(published);
    EXPECT_EQ(published->width(), 2);
    EXPECT_EQ(published->height(), 2);
    EXPECT_FALSE(published->metalTexture());
    invert->imageInputPort()->setValue(TKValue(published));
    // invert is executed after the kernel patch, so its queued work runs after the texture it
    // needs has been made.
    ASSERT_TRUE(invert->execute(0, 0, frame.arguments));
    frame.finish();
    ASSERT_TRUE(published->metalTexture());
    // Colours are inverted and alpha is kept: (64, 128, 192) becomes (191, 127, 63).
    expectPixels(kernelPatchPicture(invert->imageOutputPort()->getImageValue()), 2,
                 {{0, 255, 255, 255}, {255, 0, 255, 255}, {255, 255, 0, 255}, {191, 127, 63, 255}}, 1);

    // And a kernel patch reads an upstream filter's image that gets its texture in the same frame.
    const auto second = makePatch<TKPatchCIFilter>();
    KernelPatchFrame next(device, filterContext);
    // invert still holds the published image, now with a texture, so it gives the same inverted
    // corners; the second patch keeps its default kernel and white colour and passes them through.
    ASSERT_TRUE(invert->execute(0, 1, next.arguments));
    inputOf(*second, QStringLiteral("image"))->setValue(TKValue(invert->imageOutputPort()->getImageValue()));
    ASSERT_TRUE(second->execute(0, 1, next.arguments));
    next.finish();
    expectPixels(kernelPatchPicture(second->imageOutputPort()->getImageValue()), 2,
                 {{0, 255, 255, 255}, {255, 0, 255, 255}, {255, 255, 0, 255}, {191, 127, 63, 255}}, 1);
}

TEST_F(TKPatchCIFilterFrameTest, TwoSamplersTheFirstFixesTheSizeAnEmptySecondIsTransparent)
{
    const auto patch = makePatch<TKPatchCIFilter>();
    // The kernel adds the two samples, so a transparent b, being 0 in every channel, leaves a as
    // it is.
    patch->setKernelString(QStringLiteral(
        "kernel vec4 k(sampler a, sampler b) { return sample(a, samplerCoord(a)) + sample(b, samplerCoord(b)); }"));
    inputOf(*patch, QStringLiteral("a"))->setValue(TKValue(kernelPatchImage(device, kernelPatchBitmap(2, 2, kKernelPatchCorners))));
    runFrame(*patch);
    const TKMetalImagePtr output = patch->imageOutputPort()->getImageValue();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->width(), 2);
    expectPixels(kernelPatchPicture(output), 2, kKernelPatchCorners);

    // Only the second: no image to work on.
    const auto onlySecond = makePatch<TKPatchCIFilter>();
    onlySecond->setKernelString(patch->kernelString());
    inputOf(*onlySecond, QStringLiteral("b"))->setValue(TKValue(kernelPatchImage(device, solidImage(3, 3, Qt::white))));
    runFrame(*onlySecond);
    // Without the first image there is no size for an output, so none is published, and the status
    // does not become an error.
    EXPECT_FALSE(onlySecond->imageOutputPort()->getImageValue());
    EXPECT_EQ(settledStatus(*onlySecond), Status::not_compiled);
}

TEST_F(TKPatchCIFilterFrameTest, ArgumentsFollowThePortsInSignatureOrder)
{
    const auto patch = makePatch<TKPatchCIFilter>();
    // n has no port and so gives no argument, while the two ports of center join in one: five
    // parameters, five ports, four arguments. The text has no body, which is enough here because
    // the arguments are made without running this kernel.
    patch->setKernelString(QStringLiteral("kernel vec4 k(sampler src, float amount, vec2 center, __color tint, int n)"));
    inputOf(*patch, QStringLiteral("amount"))->setValue(TKValue(0.5));
    inputOf(*patch, QStringLiteral("center (X)"))->setValue(TKValue(3.0));
    inputOf(*patch, QStringLiteral("center (Y)"))->setValue(TKValue(4.0));
    std::dynamic_pointer_cast<TKPortColor>(inputOf(*patch, QStringLiteral("tint")))->setColorValue(TKColor{1, 0, 0, 1});

    const std::vector<TKPatchCIFilter::KernelInput> captured = patch->kernelInputs();
    // Later values do not reach arguments made from what was captured.
    inputOf(*patch, QStringLiteral("amount"))->setValue(TKValue(0.75));
    inputOf(*patch, QStringLiteral("src"))->setValue(TKValue(kernelPatchImage(device, solidImage(5, 3, Qt::white))));
    // src gained its 5 x 3 image after the capture, so the arguments must still show an empty
    // input.
    const std::vector<imf::Value> arguments = TKPatchCIFilter::composeParametersForSendingToKernel(captured, device);
    ASSERT_EQ(arguments.size(), 4u);
    // No image: a transparent 1 x 1 image.
    ASSERT_TRUE(arguments[0].image());
    EXPECT_EQ(arguments[0].image()->extent(), imf::Rect::make(0, 0, 1, 1));
    ASSERT_TRUE(arguments[1].vector());
    EXPECT_EQ(arguments[1].vector()->components, std::vector<double>{0.5});
    ASSERT_TRUE(arguments[2].vector());
    EXPECT_EQ(arguments[2].vector()->components, (std::vector<double>{3.0, 4.0}));
    ASSERT_TRUE(arguments[3].color());
    EXPECT_EQ(*arguments[3].color(), (imf::Color{1, 0, 0, 1}));

    // An image input's texture, flipped over its own extent.
    const std::vector<imf::Value> withImage = TKPatchCIFilter::composeParametersForSendingToKernel(patch->kernelInputs(), device);
    ASSERT_TRUE(withImage.at(0).image());
    // A new capture sees the values set since: the 5 x 3 image and 0.75.
    EXPECT_EQ(withImage[0].image()->extent(), imf::Rect::make(0, 0, 5, 3));
    EXPECT_EQ(withImage.at(1).vector()->components, std::vector<double>{0.75});
    // An image that has no texture when the arguments are made ends them there: the kernel then
    // gives no image, rather than one made from a stand-in.
    inputOf(*patch, QStringLiteral("src"))->setValue(TKValue(std::make_shared<TKMetalImage>(5, 3)));
    EXPECT_TRUE(TKPatchCIFilter::composeParametersForSendingToKernel(patch->kernelInputs(), device).empty());
    EXPECT_TRUE(TKPatchCIFilter::composeParametersForSendingToKernel(patch->kernelInputs(), nullptr).empty());

    // A second sampler fed by an upstream filter of the same frame reads that filter's image, whose
    // texture the frame's earlier closure makes; one without image reads as transparent.
    patch->setKernelString(QStringLiteral(
        "kernel vec4 k(sampler a, sampler b) { return sample(b, samplerCoord(b)) + vec4(0.0, 0.0, 0.0, 0.0); }"));
    // a fixes the output's size of 2 x 2 while b, left empty, gives 0; over black and opaque this
    // makes four black pixels, not transparent ones.
    inputOf(*patch, QStringLiteral("a"))->setValue(TKValue(kernelPatchImage(device, solidImage(2, 2, Qt::white))));
    runFrame(*patch);
    expectPixels(kernelPatchPicture(patch->imageOutputPort()->getImageValue()), 2, {kBlack, kBlack, kBlack, kBlack});
    const auto invert = makePatch<TKPatchColorInvert>();
    invert->imageInputPort()->setValue(TKValue(kernelPatchImage(device, kernelPatchBitmap(2, 2, kKernelPatchCorners))));
    KernelPatchFrame frame(device, filterContext);
    ASSERT_TRUE(invert->execute(0, 0, frame.arguments));
    inputOf(*patch, QStringLiteral("b"))->setValue(TKValue(invert->imageOutputPort()->getImageValue()));
    // invert has to be executed first in this frame: its work makes the texture that b's argument
    // is built from when the patch's own work runs.
    ASSERT_TRUE(patch->execute(0, 0, frame.arguments));
    frame.finish();
    expectPixels(kernelPatchPicture(patch->imageOutputPort()->getImageValue()), 2,
                 {{0, 255, 255, 255}, {255, 0, 255, 255}, {255, 255, 0, 255}, {191, 127, 63, 255}}, 1);
}

// Two frames in flight: the second is evaluated (new images and values on the ports) before the
// first one's GPU work runs. Each frame's output is the kernel applied to its own input and gain.
TEST_F(TKPatchCIFilterFrameTest, EachFrameAppliesTheKernelToItsOwnInputs)
{
    const auto invert = makePatch<TKPatchColorInvert>();
    const auto patch = makePatch<TKPatchCIFilter>();
    patch->setKernelString(QStringLiteral(
        "kernel vec4 k(sampler image, float gain) { return sample(image, samplerCoord(image)) * gain; }"));
    struct Frame {
        QColor input;
        double gain;
        Pixel expected; // the inverted input times the gain
    };
    // Red inverted is cyan, times 1. Blue inverted is (255, 255, 0), and times 0.5 it is (128,
    // 128, 0) with opaque alpha. If the first frame read the ports when its work ran, it would
    // show the second row's result.
    const Frame frames[] = {{Qt::red, 1.0, kCyan}, {Qt::blue, 0.5, {128, 128, 0, 255}}};
    // The frames are kept until the second loop, as each holds the command buffer and the queued
    // work of its execution.
    std::vector<std::unique_ptr<KernelPatchFrame>> queued;
    std::vector<TKMetalImagePtr> outputs;
    for (int64_t i = 0; i < 2; ++i) {
        queued.push_back(std::make_unique<KernelPatchFrame>(device, filterContext));
        invert->imageInputPort()->setValue(TKValue(kernelPatchImage(device, solidImage(2, 2, frames[i].input))));
        ASSERT_TRUE(invert->execute(0, i, queued.back()->arguments));
        inputOf(*patch, QStringLiteral("image"))->setValue(TKValue(invert->imageOutputPort()->getImageValue()));
        inputOf(*patch, QStringLiteral("gain"))->setValue(TKValue(frames[i].gain));
        ASSERT_TRUE(patch->execute(0, i, queued.back()->arguments));
        // The port shows just the latest image, so the one of the first frame has to be kept
        // before the second replaces it.
        outputs.push_back(patch->imageOutputPort()->getImageValue());
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        queued[size_t(i)]->finish();
        expectPixels(kernelPatchPicture(outputs[size_t(i)]), 2, std::vector<Pixel>(4, frames[i].expected), 1);
    }
    EXPECT_EQ(settledStatus(*patch), Status::no_error);
}

TEST_F(TKPatchCIFilterFrameTest, StatusAndOutputOfEachSituation)
{
    const QString identity = QStringLiteral("kernel vec4 k(sampler image) { return sample(image, samplerCoord(image)); }");
    struct Case {
        const char* name;
        QString kernel;
        std::function<TKMetalImagePtr(const gpu::DevicePtr&)> input;
        bool withContext;
        Status status;
        // An image may be on the output without a texture: execute publishes it before the work
        // runs, and work that fails leaves it that way. Zero width and a size past the device's
        // limit are known beforehand, so no image is published at all.
        bool image;   // an image on the output
        bool texture; // ... with a texture
    };
    const auto opaque = [](const gpu::DevicePtr& d) { return kernelPatchImage(d, solidImage(4, 2, Qt::white)); };
    const Case cases[] = {
        {"no image", identity, nullptr, true, Status::not_compiled, false, false},
        {"running", identity, opaque, true, Status::no_error, true, true},
        {"input without texture", identity, [](const gpu::DevicePtr&) { return std::make_shared<TKMetalImage>(4, 2); },
         true, Status::error, true, false},
        {"zero width", identity, [](const gpu::DevicePtr&) { return std::make_shared<TKMetalImage>(0, 2); }, true,
         Status::error, false, false},
        {"too large for the device", identity,
         [](const gpu::DevicePtr& d) { return std::make_shared<TKMetalImage>(int64_t(d->maxTextureDimension2D()) + 1, 2); },
         true, Status::error, false, false},
        {"does not compile", QStringLiteral("kernel vec4 k(sampler image) { return nonsense(image); }"), opaque, true,
         Status::error, true, false},
        {"no render context", identity, opaque, false, Status::error, true, false},
        // A line break between type and name: the kernel takes the parameter, the patch has no port
        // for it, so the arguments do not fit: the step runs and gives no image.
        {"a parameter without port", QStringLiteral("kernel vec4 k(sampler image, float\nn) { return sample(image, samplerCoord(image)); }"),
         opaque, true, Status::no_error, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The errors are printed when the compile ends.
        TKPrintCapture printed;
        const auto patch = makePatch<TKPatchCIFilter>();
        // The capture is made before the text is set, since the compile starts from here.
        patch->setKernelString(c.kernel);
        if (c.input)
            inputOf(*patch, QStringLiteral("image"))->setValue(TKValue(c.input(device)));
        if (c.withContext) {
            // Two frames, so that the printed errors and the status are also seen to hold on a
            // repeated run.
            runFrame(*patch);
            runFrame(*patch);
        } else {
            // Without a context execute still returns true; the trouble shows in the status.
            ASSERT_TRUE(patch->execute(0, 0, TKDictionary::make()));
        }
        EXPECT_EQ(settledStatus(*patch), c.status) << statusName(patch->status());
        const TKMetalImagePtr output = patch->imageOutputPort()->getImageValue();
        EXPECT_EQ(bool(output), c.image);
        // The && keeps a null output from being dereferenced and counts it as having no texture.
        EXPECT_EQ(output && output->metalTexture(), c.texture);
        // Picks out the row whose kernel does not compile; the other error rows use the identity
        // kernel, which compiles and so prints no translator errors.
        if (c.status == Status::error && c.kernel != identity && c.withContext) {
            // The translator's errors, once per text.
            ASSERT_FALSE(printed.lines().isEmpty());
            EXPECT_TRUE(printed.lines().front().contains(QStringLiteral("error"))) << printed.lines().front().toStdString();
            EXPECT_EQ(printed.lines().size(), printed.lines().filter(QStringLiteral("error")).size());
            const qsizetype count = printed.lines().size();
            // A further frame with the same text must print nothing more.
            runFrame(*patch);
            EXPECT_EQ(printed.lines().size(), count);
        }
    }
}

// Seventy patches of distinct texts chained from an animated image, more than the kernel
// language keeps of recent texts and, with the context's capacity lowered, than it keeps of
// programs of no kernel: each text compiles once, on the compile queue, and no frame compiles
// anything after the first, which makes the passes' programs.
TEST_F(TKPatchCIFilterFrameTest, ManyPatchesCompileOnceAndFramesCompileNothing)
{
    constexpr int kPatches = 70;
    filterContext->setProgramCapacity(8);
    std::vector<std::shared_ptr<TKPatchCIFilter>> chain;
    for (int i = 0; i < kPatches; ++i) {
        chain.push_back(makePatch<TKPatchCIFilter>());
        // The factor makes the texts distinct: with six decimals the first are 1.000000, 0.999756
        // and 0.999512. It stays close to 1, the last being 0.983154, so the image survives the
        // whole chain.
        chain.back()->setKernelString(
            QStringLiteral("kernel vec4 chained(sampler image) { return sample(image, samplerCoord(image)) * %1; }")
                .arg(1.0 - i / 4096.0, 0, 'f', 6));
    }
    waitForKernelCompiles();
    for (const auto& patch : chain)
        ASSERT_TRUE(patch->compiledKernel());
    // Taken after the compiles of the chain have ended, so a later rise can come from a frame
    // alone.
    const size_t kernelCompiles = imf::Kernel::compileCount();
    uint64_t programs = 0;
    for (int64_t frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        KernelPatchFrame run(device, filterContext);
        // A new image every frame, as from an animated generator.
        TKMetalImagePtr image = kernelPatchImage(device, solidImage(2, 2, frame % 2 ? Qt::white : Qt::gray));
        // The output image of one patch becomes the input of the next within the same frame, so
        // one run carries seventy steps of queued work that depend on each other's textures.
        for (const auto& patch : chain) {
            inputOf(*patch, QStringLiteral("image"))->setValue(TKValue(image));
            ASSERT_TRUE(patch->execute(0, frame, run.arguments));
            image = patch->imageOutputPort()->getImageValue();
        }
        run.finish();
        ASSERT_TRUE(image && image->metalTexture());
        EXPECT_EQ(imf::Kernel::compileCount(), kernelCompiles) << "a frame compiled a kernel";
        // The first frame may make programs for its passes; its count is the mark that the later
        // frames must not pass.
        if (frame == 0)
            programs = filterContext->counters().programsCompiled;
        EXPECT_EQ(filterContext->counters().programsCompiled, programs) << "a frame compiled a program";
    }
}

// The set-up waits for no compile, and frames run while the compile waits its turn, rendering no
// image until it ends; texts replaced before their turn came are never compiled, and the reading
// that set the patch up is told once.
TEST(TKPatchCIFilterTest, CompilesRunOnTheQueueAndOnlyTheLastTextCompiles)
{
    const QString kernel = QStringLiteral("kernel vec4 turn(sampler image) { return sample(image, samplerCoord(image)) * %1; }");
    const auto patch = makePatch<TKPatchCIFilter>();
    waitForKernelCompiles(); // the default text's
    TKNativeImporter reader;
    const auto report = std::make_shared<TKCompileReport>();
    // While the hold lives the compile queue starts nothing, which makes the waiting state last
    // long enough to be tested. The default text has been waited for before, or its compile could
    // still be counted.
    auto hold = std::make_unique<tktest::CompileQueueHold>();
    const size_t compiles = imf::Kernel::compileCount();
    {
        const TKCompileReport::Scope reading(report);
        patch->setUp(TKDictionary::make({{TKPatchCIFilter::KernelStringSettingsKey, kernel.arg(0.125)}}), reader);
    }
    EXPECT_FALSE(patch->kernelCompiled());
    // The report stays open although setUp has returned: it waits for a compile that the hold
    // keeps back.
    EXPECT_FALSE(report->finished());
    // What an editor does meanwhile.
    patch->setKernelString(kernel.arg(0.25));
    patch->setKernelString(kernel.arg(0.375));
    EXPECT_FALSE(patch->kernelCompiled());
    // An execution during the wait succeeds; it does not wait for the compile or start one.
    EXPECT_TRUE(patch->execute(0, 0, TKDictionary::make()));
    EXPECT_EQ(imf::Kernel::compileCount(), compiles) << "nothing compiles but on the queue";

    hold->release();
    // The report must finish even though the text set within its scope was replaced and is not
    // compiled.
    ASSERT_TRUE(report->waitUntilFinished(std::chrono::minutes(2)));
    EXPECT_TRUE(report->failures().isEmpty());
    ASSERT_TRUE(patch->compiledKernel());
    EXPECT_EQ(imf::Kernel::compileCount(), compiles + 1) << "only the last text compiled";
    // The cache of the kernel language holds the same object as the patch, under the last text.
    EXPECT_EQ(imf::Kernel::cached(kernel.arg(0.375).toStdString()), patch->compiledKernel());
}

// A signature past the bound makes no input: the reading is told, the line is printed once, and
// the kernel language refuses the text too.
TEST(TKPatchCIFilterTest, ASignaturePastTheBoundMakesNoInputs)
{
    // The sampler and 256 floats make 257 inputs, one past the bound.
    QString kernel = QStringLiteral("kernel vec4 wide(sampler image");
    for (int i = 0; i < int(kKernelMaxInputs); ++i)
        kernel += QStringLiteral(", float f%1").arg(i);
    kernel += QStringLiteral(") { return sample(image, samplerCoord(image)); }");
    const auto patch = makePatch<TKPatchCIFilter>();
    patch->setId(QStringLiteral("Wide"));
    TKNativeImporter reader;
    // Made before the set-up so as to catch the line printed there.
    TKPrintCapture printed;
    const auto report = std::make_shared<TKCompileReport>();
    {
        const TKCompileReport::Scope reading(report);
        patch->setUp(TKDictionary::make({{TKPatchCIFilter::KernelStringSettingsKey, kernel}}), reader);
    }
    EXPECT_EQ(portKeys(patch->inputPorts()), QStringList());
    EXPECT_EQ(portKeys(patch->outputPorts()), QStringList{QStringLiteral("Image")});
    // Asserted because the text is dereferenced below to build the expected report.
    ASSERT_TRUE(patch->inputsRefusal());
    const TKImportErrors errors = reader.errors();
    ASSERT_EQ(errors.count(TKImportErrorType::otherError), 1u);
    EXPECT_EQ(errors.at(TKImportErrorType::otherError),
              QStringList{QStringLiteral("Core Image Filter 'Wide': ") + *patch->inputsRefusal()});
    EXPECT_EQ(printed.lines().filter(*patch->inputsRefusal()).size(), 1) << printed.lines().join('\n').toStdString();
    // The refusal arrives in two ways: at once in the importer's errors, and, after the compile,
    // in the report with the kernel language's own words.
    ASSERT_TRUE(report->waitUntilFinished(std::chrono::minutes(2)));
    ASSERT_EQ(report->failures().size(), 1);
    EXPECT_TRUE(report->failures().front().contains(QStringLiteral("more than 256 inputs"))) << report->failures().front().toStdString();

    // Back within the bound, the inputs come back.
    patch->setKernelString(TKPatchCIFilter::defaultKernelString());
    EXPECT_EQ(portKeys(patch->inputPorts()), (QStringList{QStringLiteral("image"), QStringLiteral("color")}));
    EXPECT_FALSE(patch->inputsRefusal());
}

TEST_F(TKPatchCIFilterFrameTest, APatchFreedBeforeItsClosureDoesNothing)
{
    auto patch = makePatch<TKPatchCIFilter>();
    inputOf(*patch, QStringLiteral("image"))->setValue(TKValue(kernelPatchImage(device, solidImage(2, 2, Qt::white))));
    KernelPatchFrame frame(device, filterContext);
    ASSERT_TRUE(patch->execute(0, 0, frame.arguments));
    const TKMetalImagePtr published = patch->imageOutputPort()->getImageValue();
    // Drops the reference held here between execute and the run of the queued work. That work must
    // cope with a patch that is gone, and so must whatever it sends to the main thread.
    patch.reset();
    frame.finish();
    runMainThreadWork();
    // The image outlives its patch through this pointer, and stays without a texture because the
    // work that would have made it did nothing.
    ASSERT_TRUE(published);
    EXPECT_FALSE(published->metalTexture());
}

TEST_F(TKPatchCIFilterFrameTest, AnImportedImageKernelRenders)
{
    QCImporter importer;
    const TKCompositionPtr composition =
        importer.convertDictionary(qcfixtures::imageKernelComposition(TKPatchCIFilter::defaultKernelString()));
    ASSERT_TRUE(composition);
    std::shared_ptr<TKPatchCIFilter> kernel;
    for (const TKPatchPtr& patch : composition->rootPatch()->subnodes())
        if (auto found = std::dynamic_pointer_cast<TKPatchCIFilter>(patch))
            kernel = found;
    ASSERT_TRUE(kernel);
    EXPECT_EQ(kernel->kernelString(), TKPatchCIFilter::defaultKernelString());
    // Both connections landed: on the kernel's image and from its "Image".
    int landed = 0;
    // A connection counts if it ends at the kernel's image input or starts at its output, and once
    // even if it did both.
    for (const TKConnectionPtr& connection : composition->rootPatch()->connections())
        landed += connection->destinationPort() == inputOf(*kernel, QStringLiteral("image"))
                  || connection->sourcePort() == kernel->imageOutputPort();
    EXPECT_EQ(landed, 2);

    makeLayer(64, 64);
    // renderOnce does not go through KernelPatchFrame, so the wait for the compile has to be made
    // here.
    waitForKernelCompiles();
    const QImage frame = renderOnce(composition);
    ASSERT_FALSE(frame.isNull());
    // The white sprite in the middle; around it, within the billboard, the kernel's opaque black.
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), kWhite)) << pixelAt(frame, 32, 32);
    // The row is searched for a black pixel, so the test does not depend on where exactly the
    // sprite ends; alpha 255 tells this black from the empty frame, whose pixels are (0, 0, 0, 0).
    bool opaqueBlack = false;
    for (int x = 0; x < 64; ++x)
        opaqueBlack |= near(pixelAt(frame, x, 32), kBlack, 8);
    EXPECT_TRUE(opaqueBlack);
    EXPECT_EQ(pixelAt(frame, 1, 1), (Pixel{0, 0, 0, 0}));
}

// A Quartz Composer kernel as its files store it: helper functions before the function marked
// kernel, the vector's components keyed "center_X" and "center_Y" in its port states and
// connections. Every connection lands, the stored values reach the components, and it draws its
// spot where the connected centre puts it.
TEST_F(TKPatchCIFilterFrameTest, AnImportedKernelWithHelperFunctionsKeepsItsConnectionsAndDraws)
{
    QCImporter importer;
    TKPrintCapture quiet;
    // The composition goes through its binary form, so the keys are read as from a file and not
    // just from a dictionary in memory.
    const TKCompositionPtr composition =
        importer.convertData(qcfixtures::binary(qcfixtures::imageKernelWithHelpersComposition()));
    ASSERT_TRUE(composition);
    const TKImportErrors errors = importer.errors();
    // Just the two kinds that concern ports and connections must be absent; the importer may
    // report other things.
    for (const TKImportErrorType kind : {TKImportErrorType::connectionError, TKImportErrorType::missingPort})
        EXPECT_FALSE(errors.count(kind)) << errors.at(kind).join(QLatin1Char('\n')).toStdString();
    const TKPatchPtr root = composition->rootPatch();
    const auto kernel = std::dynamic_pointer_cast<TKPatchCIFilter>(root->subnodeForId(QStringLiteral("ImageKernel_1")));
    ASSERT_TRUE(kernel);
    // The stored "center_X" and "center_Y" have become the patch's own keys, and the helper
    // functions' parameters have been passed over.
    EXPECT_EQ(kernel->inputVariables(), (QStringList{"src", "sigma_c", "center (X)", "center (Y)"}));
    EXPECT_EQ(inputOf(*kernel, QStringLiteral("sigma_c"))->getValue().toDouble(), 0.5);
    // Before a frame has run the ports hold the stored values, 30 and 14; the render below brings
    // the connected ones.
    EXPECT_EQ(inputOf(*kernel, QStringLiteral("center (X)"))->getValue().toDouble(), 30.0);
    EXPECT_EQ(inputOf(*kernel, QStringLiteral("center (Y)"))->getValue().toDouble(), 14.0);
    const std::pair<const char*, const char*> fed[] = {
        {"src", "RenderInImage_1"}, {"center (X)", "LFO_1"}, {"center (Y)", "LFO_2"}};
    for (const auto& [key, source] : fed) {
        const TKConnectionPtr connection = inputOf(*kernel, QString::fromUtf8(key))->upstreamConnection();
        ASSERT_TRUE(connection) << key;
        EXPECT_EQ(connection->sourcePort()->ownerPointer(), root->subnodeForId(QString::fromUtf8(source)).get()) << key;
    }

    makeLayer(64, 64);
    waitForKernelCompiles();
    const QImage frame = renderOnce(composition);
    ASSERT_FALSE(frame.isNull());
    // In the kernel's image (rows from the top, y upwards for the kernel): within 6 pixels of
    // (32, 16) the white sprite times 0.5, elsewhere blue.
    const QImage picture = kernelPatchPicture(kernel->imageOutputPort()->getImageValue());
    ASSERT_EQ(picture.size(), QSize(64, 32));
    const Pixel grey{128, 128, 128, 255};
    // Row 15 from the top of a picture 32 rows high has its centre at y = 32 - 15.5 = 16.5 for the
    // kernel. (36, 15) is thus about 4.5 from (32, 16) and inside 6, while (45, 15) is about 13.5
    // away. The sprite's white times 0.5 gives 128.
    for (const QPoint inside : {QPoint(32, 15), QPoint(36, 15), QPoint(28, 16)})
        EXPECT_TRUE(near(pixelAt(picture, inside.x(), inside.y()), grey, 2)) << inside.x() << ", " << inside.y();
    for (const QPoint outside : {QPoint(10, 15), QPoint(32, 2), QPoint(45, 15), QPoint(1, 30)})
        EXPECT_EQ(pixelAt(picture, outside.x(), outside.y()), kBlue) << outside.x() << ", " << outside.y();
    // And the billboard shows it: the spot in the middle of the frame.
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), grey, 3)) << pixelAt(frame, 32, 32);

    // A component the parameter lacks cannot be attached: the errors name the key.
    const TKDictionaryPtr top = qcfixtures::imageKernelWithHelpersComposition();
    // LFO_1 is a patch of this composition, so the wrong part of the new connection is its target:
    // a vec2 has no third component. The composition is built anew for this, so the one checked
    // above is not changed.
    top->value(C::TKCompositionRootPatchKey)
        .dictionary()
        ->value(C::TKCompositionPatchStateKey)
        .dictionary()
        ->value(C::TKCompositionPatchConnectionsKey)
        .dictionary()
        ->insert(QStringLiteral("connection_9"), qcfixtures::connection(QStringLiteral("LFO_1"), QStringLiteral("outputValue"),
                                                                         QStringLiteral("ImageKernel_1"), QStringLiteral("center_Z")));
    // The import as a whole still succeeds; a connection that cannot be made is left to the error
    // list.
    ASSERT_TRUE(importer.convertData(qcfixtures::binary(top)));
    const QStringList shown = ImportErrorList(importer).humanReadableErrorDictionary().value(QStringLiteral("Connection Error"));
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.front().contains(QStringLiteral("'center_Z'"))) << shown.front().toStdString();
}

TEST(TKPatchCIFilterTest, InputsThatComeBackDuringAnEditGetTheirConnectionsAndValuesBack)
{
    const QString kernel = QStringLiteral("kernel vec4 k(sampler src, float amount, vec2 center)");
    struct Row {
        const char* name;
        QStringList steps;
    };
    // A text whose parameter list stays open, such as the second step of "all retyped", declares
    // no parameters, so the inputs vanish together and have to come back from what the patch kept.
    const std::vector<Row> rows = {
        {"one character removed and retyped", {QString(kernel).replace("amount", "amoun"), kernel}},
        {"all retyped", {QStringLiteral("k"), QStringLiteral("kernel vec4 k(sampler src, float amount, vec"), kernel}},
        {"renamed and back", {QString(kernel).replace("amount", "level").replace("center", "middle"), kernel}},
        {"a text that does not parse between", {QString(kernel).replace("amount", "amoun"), QStringLiteral("kernel ((("), kernel}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TKValuePatchHarness harness = TKValuePatchHarness::make<TKPatchCIFilter>();
        auto& patch = harness.patchAs<TKPatchCIFilter>();
        patch.setKernelString(kernel);
        harness.feed(QStringLiteral("amount"), TKValue(0.25));
        inputOf(patch, QStringLiteral("center (X)"))->setValue(TKValue(7.0));
        // Looks the connection up by the patch and the key of its target, not by a port pointer,
        // because the edits may replace the port.
        const auto connectionOfAmount = [&patch]() -> TKConnectionPtr {
            for (const TKConnectionPtr& c : patch.owner()->connections()) {
                if (c->destinationPort() && c->destinationPort()->owner().get() == &patch && c->destinationPort()->key() == "amount")
                    return c;
            }
            return nullptr;
        };
        const TKConnectionPtr before = connectionOfAmount();
        ASSERT_TRUE(before);

        // Keeping has to begin before the first edit; from here until endKeepingVanishedPorts,
        // inputs that go away leave their connections and values with the patch.
        patch.beginKeepingVanishedPorts();
        for (const QString& step : row.steps)
            patch.setKernelString(step);
        const TKConnectionPtr after = connectionOfAmount();
        ASSERT_TRUE(after);
        // Compares identifiers and not pointers: the connection may be made again, as long as it
        // is the same one to the document.
        EXPECT_EQ(after->id(), before->id());
        EXPECT_EQ(after->sourcePort(), before->sourcePort());
        EXPECT_EQ(inputOf(patch, QStringLiteral("center (X)"))->getValue().toDouble(), 7.0);
        EXPECT_EQ(portKeys(patch.cachedInputPortsArray()),
                  (QStringList{QStringLiteral("src"), QStringLiteral("amount"), QStringLiteral("center (X)"), QStringLiteral("center (Y)")}));
        // Ports still gone at the end, such as "amoun" or "level", may be listed, but no
        // connection may be left over with them, as the one of "amount" was given back.
        for (const TKPatch::VanishedPort& gone : patch.endKeepingVanishedPorts())
            EXPECT_TRUE(gone.links.empty()) << gone.key.toStdString();
    }
}
