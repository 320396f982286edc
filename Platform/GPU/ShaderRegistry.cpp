/*
 * Keeps libraries and header texts in two process-wide maps under one mutex; lookups return
 * copies, so a result already handed out does not change when a library registers later.
 */
#include "GPU/ShaderRegistry.h"

#include <map>
#include <mutex>

namespace gpu {

namespace {
struct Registry {
    std::mutex mutex;
    std::map<std::string, ShaderRegistry::Entry> libraries;
    std::map<std::string, std::string> headers;
};
Registry& registry()
{
    static Registry* r = new Registry; // lives for the process; static sources register into it
    return *r;
}
} // namespace

bool ShaderRegistry::registerLibrary(const char* name, const EmbeddedFunction* functions, size_t functionCount,
                                     const EmbeddedHeader* headers, size_t headerCount)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // A second registration under the same name replaces the functions. The array is copied, but
    // its elements still point at the caller's names and words, which must stay valid as long as
    // entries are used.
    Entry& entry = r.libraries[name];
    entry.name = name;
    entry.functions.assign(functions, functions + functionCount);
    for (size_t i = 0; i < headerCount; ++i) {
        std::string file = headers[i].name;
        r.headers[file] = headers[i].text;
        auto dot = file.rfind('.');
        // "tkBindings.glsl" is filed as "tkBindings" too. emplace leaves a text already held under
        // the short name, while the full name above takes the newest.
        if (dot != std::string::npos)
            r.headers.emplace(file.substr(0, dot), headers[i].text);
    }
    return true;
}

std::optional<ShaderRegistry::Entry> ShaderRegistry::library(const std::string& name)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.libraries.find(name);
    if (it == r.libraries.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::string> ShaderRegistry::libraryNames()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> names;
    for (auto& [name, entry] : r.libraries)
        names.push_back(name);
    return names;
}

std::optional<std::string> ShaderRegistry::header(const std::string& name)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.headers.find(name);
    if (it == r.headers.end())
        return std::nullopt;
    return it->second;
}

} // namespace gpu
