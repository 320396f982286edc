/*
 * Turns GLSL text into SPIR-V words, and the compiler's log into diagnostics that carry source
 * lines. compile() first measures the text with checkSourceBounds, which counts registered headers
 * too, then runs compileBounded() on a thread with a large stack and waits for it.
 * compileBounded() starts glslang on first use, holds the process lock shared while it parses,
 * links and generates code, and reads the boolean block members from the linked tree. The exit
 * handler takes the same lock exclusively, so finalising does not overlap a compile.
 */
#include "GPU/ShaderCompiler.h"

#include "GPU/ShaderRegistry.h"
#include "GPU/SourceBounds.h"

#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <sstream>

namespace gpu {

namespace {

// Both include forms look in the registry by name alone; the including file and the depth are
// ignored. A null result makes glslang report the header as not found.
class RegistryIncluder : public glslang::TShader::Includer {
public:
    IncludeResult* includeLocal(const char* headerName, const char*, size_t) override { return find(headerName); }
    IncludeResult* includeSystem(const char* headerName, const char*, size_t) override { return find(headerName); }
    void releaseInclude(IncludeResult* result) override
    {
        if (result) {
            delete static_cast<std::string*>(result->userData);
            delete result;
        }
    }

private:
    IncludeResult* find(const char* name)
    {
        auto text = ShaderRegistry::header(name);
        if (!text)
            return nullptr;
        // The registry hands out a copy that dies with this function, while glslang reads the text
        // until it calls releaseInclude(). The heap string therefore travels as userData and is
        // deleted there along with the result.
        auto* owned = new std::string(*text);
        return new IncludeResult(name, owned->data(), owned->size(), owned);
    }
};

// The compiler's process state: compiles hold it shared; the process's end takes it whole to
// finalise the compiler, waiting at most kExitWait for the compiles under way (on threads the exit
// does not wait for). Past that it leaves the compiler as it is: finalising only returns memory
// to a process that is ending. Compiles that start once the end has begun fail at once.
struct CompilerProcess {
    std::shared_timed_mutex lock;
    std::atomic<bool> ending{false};
    bool finalized = false;
};

constexpr std::chrono::seconds kExitWait{2};

CompilerProcess& compilerProcess()
{
    static CompilerProcess* process = new CompilerProcess(); // never destroyed: used up to the end
    return *process;
}

void initializeOnce()
{
    static std::once_flag once;
    // call_once makes concurrent first compiles wait until glslang is ready, and registers the
    // exit handler a single time.
    std::call_once(once, [] {
        glslang::InitializeProcess();
        std::atexit([] {
            CompilerProcess& process = compilerProcess();
            // Set before the lock is tried: a compile that gets the shared lock from now on sees
            // it and returns at once, so the wait is for those already past that check.
            process.ending = true;
            std::unique_lock whole(process.lock, std::defer_lock);
            if (!whole.try_lock_for(kExitWait))
                return;
            // Written under the exclusive lock and read under the shared one, so it needs no
            // atomic.
            process.finalized = true;
            glslang::FinalizeProcess();
        });
    });
}

EShLanguage languageOf(FunctionType stage)
{
    switch (stage) {
    case FunctionType::Vertex: return EShLangVertex;
    case FunctionType::Fragment: return EShLangFragment;
    case FunctionType::Kernel: return EShLangCompute;
    }
    return EShLangVertex;
}

// glslang reads the preamble ahead of the source without shifting its line numbers, so diagnostics
// still match the caller's text. The extension line is what makes #include available in GLSL.
const char* preambleOf(FunctionType stage)
{
    switch (stage) {
    case FunctionType::Vertex: return "#extension GL_GOOGLE_include_directive : enable\n#define TK_VERTEX_STAGE 1\n";
    case FunctionType::Fragment: return "#extension GL_GOOGLE_include_directive : enable\n#define TK_FRAGMENT_STAGE 1\n";
    case FunctionType::Kernel: return "#extension GL_GOOGLE_include_directive : enable\n#define TK_KERNEL_STAGE 1\n";
    }
    return "";
}

// Every declared buffer block, read or not, is among the linker objects at the end of the tree.
void findBooleanMembers(const glslang::TIntermediate& intermediate, std::vector<BooleanBlockMember>& out)
{
    out.clear();
    glslang::TIntermAggregate* root = intermediate.getTreeRoot() ? intermediate.getTreeRoot()->getAsAggregate() : nullptr;
    if (!root)
        return;
    for (TIntermNode* node : root->getSequence()) {
        glslang::TIntermAggregate* objects = node ? node->getAsAggregate() : nullptr;
        if (!objects || objects->getOp() != glslang::EOpLinkerObjects)
            continue;
        for (TIntermNode* object : objects->getSequence()) {
            const glslang::TIntermSymbol* symbol = object ? object->getAsSymbolNode() : nullptr;
            if (!symbol)
                continue;
            const glslang::TType& type = symbol->getType();
            if (type.getQualifier().storage != glslang::EvqBuffer || type.getBasicType() != glslang::EbtBlock ||
                !type.getStruct())
                continue;
            // Members are looked at one level deep: a bool inside a nested struct, a bvec or an
            // array of bool is not recorded.
            for (const glslang::TTypeLoc& member : *type.getStruct()) {
                if (member.type->getBasicType() == glslang::EbtBool && member.type->isScalar())
                    out.push_back({type.getTypeName().c_str(), member.type->getFieldName().c_str()});
            }
        }
    }
}

// glslang writes "ERROR: 0:12: 'x' : undeclared identifier"; keep line and text.
void parseLog(const std::string& log, std::vector<ShaderDiagnostic>& out)
{
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        bool isError = line.rfind("ERROR: ", 0) == 0;
        if (!isError)
            continue;
        std::string rest = line.substr(7);
        ShaderDiagnostic d;
        // "<string>:<line>: message"
        auto first = rest.find(':');
        auto second = first == std::string::npos ? std::string::npos : rest.find(':', first + 1);
        if (first != std::string::npos && second != std::string::npos) {
            // In "0:12: 'x' : undeclared identifier" the colons at offsets 1 and 4 enclose "12",
            // so the line is 12 and the message starts after the second colon. When the part
            // between them is not wholly a number, the line stays 0 and the message is left uncut.
            std::string number = rest.substr(first + 1, second - first - 1);
            char* end = nullptr;
            long value = std::strtol(number.c_str(), &end, 10);
            if (end && *end == '\0' && !number.empty()) {
                d.line = int(value);
                rest = rest.substr(second + 1);
            }
        }
        while (!rest.empty() && rest.front() == ' ')
            rest.erase(rest.begin());
        // A total such as "2 compilation errors." adds nothing to the messages already collected.
        if (rest.rfind("compilation terminated", 0) == 0 || rest.find("compilation errors.") != std::string::npos)
            continue;
        d.message = rest;
        out.push_back(d);
    }
}

// The compiler walks each expression's tree recursively, as deep as its chain of operators: it
// runs on a thread whose stack holds the longest statement the bounds let through.
constexpr size_t kCompilerStackBytes = size_t(256) << 20;

// The work runs exactly once, on the new thread or on the caller's. The join keeps the work object
// and the locals it captured by reference alive until the thread is done.
template <typename Work>
void runOnCompilerStack(Work& work)
{
    pthread_attr_t attributes;
    pthread_t thread;
    const auto entry = [](void* argument) -> void* {
        (*static_cast<Work*>(argument))();
        return nullptr;
    };
    const bool made = pthread_attr_init(&attributes) == 0 &&
                      pthread_attr_setstacksize(&attributes, kCompilerStackBytes) == 0 &&
                      pthread_create(&thread, &attributes, entry, &work) == 0;
    pthread_attr_destroy(&attributes);
    if (made)
        pthread_join(thread, nullptr);
    else
        work(); // no thread to be had: the caller's stack, as deep as it goes
}

// What an #include of a registered header brings in: at most its bytes in tokens.
std::optional<uint64_t> registeredHeaderSize(std::string_view name)
{
    // An unknown name gives no size, so the bound counts nothing for it and the include is left to
    // the compiler to resolve.
    const std::optional<std::string> text = ShaderRegistry::header(std::string(name));
    return text ? std::optional<uint64_t>(text->size()) : std::nullopt;
}

} // namespace

Result<std::vector<uint32_t>> ShaderCompiler::compile(FunctionType stage, const std::string& source,
                                                      std::vector<ShaderDiagnostic>* diagnostics,
                                                      std::vector<BooleanBlockMember>* booleanMembers)
{
    using R = Result<std::vector<uint32_t>>;
    // A refused text does not reach glslang, and booleanMembers is then left as the caller passed
    // it.
    if (const std::optional<SourceBoundsError> refused = checkSourceBounds(source, registeredHeaderSize)) {
        if (diagnostics)
            *diagnostics = {{refused->line, refused->message}};
        return R::failure("program_source:" + std::to_string(refused->line) + ": error: " + refused->message);
    }
    std::optional<R> result;
    auto work = [&] { result.emplace(compileBounded(stage, source, diagnostics, booleanMembers)); };
    runOnCompilerStack(work);
    return std::move(*result);
}

Result<std::vector<uint32_t>> ShaderCompiler::compileBounded(FunctionType stage, const std::string& source,
                                                      std::vector<ShaderDiagnostic>* diagnostics,
                                                      std::vector<BooleanBlockMember>* booleanMembers)
{
    using R = Result<std::vector<uint32_t>>;
    initializeOnce();
    CompilerProcess& process = compilerProcess();
    std::shared_lock running(process.lock);
    // Tested once the lock is held: a compile that waited behind the exit handler must see what
    // the handler did.
    if (process.finalized || process.ending)
        return R::failure("program_source:0: error: the process is ending");
    const EShLanguage language = languageOf(stage);
    glslang::TShader shader(language);
    const char* text = source.c_str();
    const int length = int(source.size());
    const char* name = "program_source";
    // glslang keeps these pointers rather than copies, so text, length and name must stay in scope
    // until parse() returns.
    shader.setStringsWithLengthsAndNames(&text, &length, &name, 1);
    shader.setEntryPoint("main");
    shader.setSourceEntryPoint("main");
    shader.setEnvInput(glslang::EShSourceGlsl, language, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_3);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_6);
    shader.setPreamble(preambleOf(stage));
    RegistryIncluder includer;
    const EShMessages messages = EShMessages(EShMsgSpvRules | EShMsgVulkanRules);
    std::vector<ShaderDiagnostic> found;
    auto failWith = [&](const std::string& log) {
        parseLog(log, found);
        std::string error;
        for (auto& d : found)
            error += "program_source:" + std::to_string(d.line) + ": error: " + d.message + "\n";
        // A log without a parsed error, such as "SPIR-V generation failed", becomes the error text
        // as a whole, and the diagnostics come back empty.
        if (error.empty())
            error = log.empty() ? "shader compilation failed\n" : log;
        if (!error.empty() && error.back() == '\n')
            error.pop_back();
        if (diagnostics)
            *diagnostics = found;
        return R::failure(error);
    };
    // 450 applies only when the text has no #version of its own, since the force flag is false.
    if (!shader.parse(GetDefaultResources(), 450, ENoProfile, false, false, messages, includer))
        return failWith(std::string(shader.getInfoLog()));
    // Declared after the shader so that it is destroyed first: it holds a pointer to the shader.
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages))
        return failWith(std::string(program.getInfoLog()));
    std::vector<uint32_t> spirv;
    glslang::SpvOptions options;
    options.generateDebugInfo = false;
    options.disableOptimizer = true;
    // Needs the successful link() above, which builds the program's tree for the stage.
    glslang::GlslangToSpv(*program.getIntermediate(language), spirv, &options);
    if (spirv.empty())
        return failWith("SPIR-V generation failed");
    if (booleanMembers)
        findBooleanMembers(*program.getIntermediate(language), *booleanMembers);
    if (diagnostics)
        diagnostics->clear();
    return spirv;
}

} // namespace gpu
