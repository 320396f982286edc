#include "Geometry/ModelIOSystem.h"

#include <assimp/IOStream.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace geometry {

namespace {

// A read-only file on a descriptor, which it closes.
class FileStream : public Assimp::IOStream {
public:
    FileStream(int descriptor, size_t size) : m_descriptor(descriptor), m_size(size) {}
    ~FileStream() override { ::close(m_descriptor); }

    size_t Read(void* buffer, size_t size, size_t count) override
    {
        if (size == 0 || count == 0)
            return 0;
        const size_t wanted = size * count;
        if (wanted / size != count)
            return 0;
        size_t done = 0;
        auto* bytes = static_cast<char*>(buffer);
        while (done < wanted) {
            const ssize_t got = ::read(m_descriptor, bytes + done, wanted - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += size_t(got);
        }
        return done / size;
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    aiReturn Seek(size_t offset, aiOrigin origin) override
    {
        const int whence = origin == aiOrigin_SET ? SEEK_SET : origin == aiOrigin_CUR ? SEEK_CUR : SEEK_END;
        if (offset > size_t(LLONG_MAX))
            return aiReturn_FAILURE;
        return ::lseek(m_descriptor, off_t(offset), whence) < 0 ? aiReturn_FAILURE : aiReturn_SUCCESS;
    }
    size_t Tell() const override
    {
        const off_t at = ::lseek(m_descriptor, 0, SEEK_CUR);
        return at < 0 ? 0 : size_t(at);
    }
    size_t FileSize() const override { return m_size; }
    void Flush() override {}

private:
    int m_descriptor;
    size_t m_size;
};

bool readOnly(const char* mode)
{
    return mode && !std::strpbrk(mode, "wa+");
}

// The path without symbolic links, "." and ".."; empty when it does not name an existing file.
std::string canonical(const char* path)
{
    char* resolved = ::realpath(path, nullptr);
    if (!resolved)
        return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::string megabytes(uint64_t bytes)
{
    return std::to_string(bytes >> 20) + " MB";
}

} // namespace

ModelIOSystem::ModelIOSystem(std::string modelPath, std::string folder, uint64_t maximumFileSize,
                             uint64_t parsingBudget)
    : m_modelPath(std::move(modelPath)),
      m_folderPrefix(folder == "/" ? folder : folder + "/"),
      m_maximumFileSize(maximumFileSize),
      m_parsingBudget(parsingBudget)
{
}

bool ModelIOSystem::inside(const std::string& canonicalPath) const
{
    return canonicalPath == m_modelPath || canonicalPath.compare(0, m_folderPrefix.size(), m_folderPrefix) == 0;
}

bool ModelIOSystem::Exists(const char* file) const
{
    struct stat status;
    return file && ::stat(file, &status) == 0;
}

Assimp::IOStream* ModelIOSystem::refuse(const std::string& reason)
{
    if (m_refusal.empty())
        m_refusal = reason;
    return nullptr;
}

Assimp::IOStream* ModelIOSystem::Open(const char* file, const char* mode)
{
    // After a refusal nothing more is read: the model fails as a whole.
    if (!file || !readOnly(mode) || !m_refusal.empty())
        return nullptr;
    const std::string path = canonical(file);
    if (path.empty())
        return nullptr;
    const std::string name = path == m_modelPath ? std::string("the file") : path;
    if (!inside(path))
        return refuse("it refers to " + path + ", outside the model's folder");

    // Without blocking: opening a FIFO for reading would otherwise wait for a writer. The path
    // has no symbolic link left, so none swapped in meanwhile is followed.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (descriptor < 0)
        return refuse(name + ": " + std::strerror(errno));
    struct stat status;
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return refuse(name + " is not a regular file");
    }
    if (uint64_t(status.st_size) > m_maximumFileSize) {
        ::close(descriptor);
        return refuse(name + " is larger than the " + megabytes(m_maximumFileSize) + " a model file may have");
    }

    if (!m_declared.count(path)) {
        DeclaredElements elements;
        std::string error;
        if (!DeclaredElements::count(descriptor, elements, error)) {
            ::close(descriptor);
            return refuse(name + ": " + error);
        }
        m_declared.emplace(path, elements);
        const DeclaredElements total = declaredElements();
        if (total.parsingBytes() > m_parsingBudget) {
            ::close(descriptor);
            return refuse("the model declares more than can be read (" + std::to_string(total.faces) + " faces, " +
                          std::to_string(total.vertexRecords) + " vertex records, " + std::to_string(total.materials) +
                          " materials: about " + megabytes(total.parsingBytes()) + ", at most " +
                          megabytes(m_parsingBudget) + ")");
        }
    }
    if (::lseek(descriptor, 0, SEEK_SET) != 0) {
        ::close(descriptor);
        return refuse(name + ": " + std::strerror(errno));
    }
    return new FileStream(descriptor, size_t(status.st_size));
}

void ModelIOSystem::Close(Assimp::IOStream* stream)
{
    delete stream;
}

DeclaredElements ModelIOSystem::declaredElements() const
{
    DeclaredElements total;
    for (const auto& [path, elements] : m_declared)
        total += elements;
    return total;
}

} // namespace geometry
