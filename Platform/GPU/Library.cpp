#include "GPU/Library.h"

#include "GPU/Function.h"
#include "GPU/ShaderRegistry.h"

#include <sstream>

namespace gpu {

Result<LibraryPtr> Library::makeRegistered(const DevicePtr& device, const std::string& name)
{
    auto entry = ShaderRegistry::library(name);
    if (!entry)
        return Result<LibraryPtr>::failure("no shader library named '" + name + "'");
    LibraryPtr library(new Library());
    library->m_label = name;
    for (const EmbeddedFunction& embedded : entry->functions) {
        auto function = Function::make(device, embedded.name, embedded.type,
                                       std::vector<uint32_t>(embedded.words, embedded.words + embedded.wordCount));
        if (!function)
            return Result<LibraryPtr>::failure("library '" + name + "': " + function.error());
        library->m_names.push_back(embedded.name);
        library->m_functions[embedded.name] = function.value();
    }
    return library;
}

Result<LibraryPtr> Library::makeFromSource(const DevicePtr& device, const std::string& source, const std::string& label,
                                           std::vector<ShaderDiagnostic>* diagnostics)
{
    struct Section {
        std::string name;
        FunctionType type;
        size_t firstLine, lastLine; // 0-based, the marker line excluded
    };
    std::vector<std::string> lines;
    {
        std::istringstream in(source);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
    }
    std::vector<Section> sections;
    std::string markerError;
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
        else {
            markerError = "program_source:" + std::to_string(i + 1) + ": error: unknown function stage '" + stage + "'";
            break;
        }
        if (name.empty()) {
            markerError = "program_source:" + std::to_string(i + 1) + ": error: function without a name";
            break;
        }
        if (!sections.empty())
            sections.back().lastLine = i;
        sections.push_back({name, type, i + 1, lines.size()});
    }
    if (markerError.empty() && sections.empty())
        markerError = "program_source:1: error: no function; mark each with '#pragma function <stage> <name>'";
    if (!markerError.empty()) {
        if (diagnostics) {
            diagnostics->clear();
            diagnostics->push_back({int(std::strtol(markerError.c_str() + 15, nullptr, 10)), markerError});
        }
        return Result<LibraryPtr>::failure(markerError);
    }
    const size_t sharedEnd = sections.front().firstLine - 1;
    LibraryPtr library(new Library());
    library->m_label = label;
    for (const Section& section : sections) {
        if (library->m_functions.count(section.name))
            return Result<LibraryPtr>::failure("program_source:" + std::to_string(section.firstLine) +
                                               ": error: function '" + section.name + "' is defined twice");
        // Keep every line in place so that line numbers stay those of the whole text.
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i) {
            bool keep = i < sharedEnd || (i >= section.firstLine && i < section.lastLine);
            if (keep)
                text += lines[i];
            text += '\n';
        }
        auto spirv = ShaderCompiler::compile(section.type, text, diagnostics);
        if (!spirv)
            return Result<LibraryPtr>::failure(spirv.error());
        auto function = Function::make(device, section.name, section.type, std::move(spirv.value()));
        if (!function)
            return Result<LibraryPtr>::failure("program_source:" + std::to_string(section.firstLine) +
                                               ": error: " + function.error());
        library->m_names.push_back(section.name);
        library->m_functions[section.name] = function.value();
    }
    return library;
}

FunctionPtr Library::newFunction(const std::string& name) const
{
    auto it = m_functions.find(name);
    return it == m_functions.end() ? nullptr : it->second;
}

} // namespace gpu
