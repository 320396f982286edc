/*
 * Splits one GLSL text into functions at its marker lines and compiles each to SPIR-V with
 * reflection, without needing a device. The sections step finds and checks the markers; compile
 * then builds a text per function from the shared head and that function's own lines, and takes it
 * through the compiler, the reflection and a correction of bool members. Lines keep their
 * positions throughout, so errors can name lines of the whole text. Both steps stop at the first
 * failure.
 */
#include "GPU/LibrarySource.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace gpu {

namespace {

// A line feed at the very end adds no empty line: "a\nb\n" gives two lines, and an empty text
// gives none.
std::vector<std::string> splitLines(const std::string& source)
{
    std::vector<std::string> lines;
    std::istringstream in(source);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::string lineError(size_t line, const std::string& message)
{
    return "program_source:" + std::to_string(line) + ": error: " + message;
}

// Replaces whatever diagnostics held with this single entry and returns the same message as a
// failure. The line counts from 1.
template <typename T>
Result<T> failAt(size_t line, const std::string& message, std::vector<ShaderDiagnostic>* diagnostics)
{
    if (diagnostics)
        *diagnostics = {{int(line), message}};
    return Result<T>::failure(lineError(line, message));
}

// SPIR-V keeps a bool member of a block as a uint; the compiler's tree knows which were bool.
void markBooleans(ShaderReflection& reflection, const std::vector<BooleanBlockMember>& booleans)
{
    for (ShaderArgument& argument : reflection.arguments) {
        if (argument.kind != ArgumentKind::Buffer)
            continue;
        for (ShaderMember& member : argument.members) {
            // Block and member name must both match, since two blocks may each have a member of
            // the same name. A member that is not a uint is left alone.
            const bool isBoolean = member.type == DataType::UInt &&
                                   std::find(booleans.begin(), booleans.end(),
                                             BooleanBlockMember{argument.blockName, member.name}) != booleans.end();
            if (isBoolean)
                member.type = DataType::Bool;
        }
        // A buffer with a single member takes that member's type as its own, so this has to follow
        // the marking above.
        if (argument.members.size() == 1)
            argument.dataType = argument.members[0].type;
    }
}

} // namespace

Result<std::vector<LibrarySection>> LibrarySource::sections(const std::string& source,
                                                             std::vector<ShaderDiagnostic>* diagnostics)
{
    using R = std::vector<LibrarySection>;
    const std::vector<std::string> lines = splitLines(source);
    std::vector<LibrarySection> sections;
    std::set<std::string> names;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::istringstream words(lines[i]);
        std::string hash, pragma, stage, name, extra;
        words >> hash;
        if (hash == "#pragma")
            words >> pragma;
        else if (hash == "#")
            words >> pragma >> pragma;
        if (!(hash == "#pragma" && pragma == "function"))
            continue;
        words >> stage >> name >> extra;
        FunctionType type;
        if (stage == "vertex")
            type = FunctionType::Vertex;
        else if (stage == "fragment")
            type = FunctionType::Fragment;
        else if (stage == "kernel" || stage == "compute")
            type = FunctionType::Kernel;
        else
            return failAt<R>(i + 1, "unknown function stage '" + stage + "'", diagnostics);
        if (name.empty())
            return failAt<R>(i + 1, "function without a name", diagnostics);
        if (!names.insert(name).second)
            return failAt<R>(i + 1, "function '" + name + "' is defined twice", diagnostics);
        // i is the marker's index counted from 0, which makes it the exclusive end of the section
        // before.
        if (!sections.empty())
            sections.back().endLine = i;
        sections.push_back({name, type, i + 1, i + 1, lines.size()});
    }
    if (sections.empty())
        return failAt<R>(1, "no function; mark each with '#pragma function <stage> <name>'", diagnostics);
    return sections;
}

// The sections must have been found in this same text, since they hold positions in it.
Result<CompiledLibrary> LibrarySource::compile(const std::string& source, const std::vector<LibrarySection>& sections,
                                               const std::string& label, std::vector<ShaderDiagnostic>* diagnostics)
{
    using R = CompiledLibrary;
    const std::vector<std::string> lines = splitLines(source);
    const size_t sharedEnd = sections.empty() ? 0 : sections.front().markerLine - 1;
    CompiledLibrary library;
    library.label = label;
    for (const LibrarySection& section : sections) {
        // Every line stays in place so that line numbers stay those of the whole text.
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i) {
            // Markers and the lines of other functions fail this test and are left empty, so the
            // GLSL compiler does not see them.
            if (i < sharedEnd || (i >= section.firstLine && i < section.endLine))
                text += lines[i];
            text += '\n';
        }
        std::vector<BooleanBlockMember> booleans;
        auto spirv = ShaderCompiler::compile(section.type, text, diagnostics, &booleans);
        if (!spirv)
            return Result<R>::failure(spirv.error());
        auto reflection = ShaderReflection::reflect(spirv.value(), section.type);
        if (!reflection)
            return failAt<R>(section.markerLine, "function '" + section.name + "': " + reflection.error(), diagnostics);
        // Has to run before the reflection is moved into the library.
        markBooleans(reflection.value(), booleans);
        library.functions.push_back(
            {section.name, section.type, section.markerLine, std::move(spirv.value()), std::move(reflection.value())});
    }
    return library;
}

Result<CompiledLibrary> LibrarySource::compile(const std::string& source, const std::string& label,
                                               std::vector<ShaderDiagnostic>* diagnostics)
{
    auto found = sections(source, diagnostics);
    if (!found)
        return Result<CompiledLibrary>::failure(found.error());
    return compile(source, found.value(), label, diagnostics);
}

} // namespace gpu
