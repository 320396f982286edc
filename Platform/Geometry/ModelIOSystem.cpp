/*
 * Answers the importer's requests for files from the model's own descriptor or from descriptors
 * the caller's opener supplies. Names other than the model's are first brought to one clean path
 * below its folder, and that path is the key under which failed opens and element counts are
 * remembered. A descriptor becomes a stream only after its type, its size and the declared total
 * of the files counted so far have been checked. A failure ends either in a refusal, which blocks
 * later opens, or in a note, after which the importer goes on without the file.
 */
#include "Geometry/ModelIOSystem.h"

#include <assimp/IOStream.hpp>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace geometry {

namespace {

// A read-only file on a descriptor, which it closes. Reads at its own position, so that streams
// on duplicates of one descriptor do not move each other.
class FileStream : public Assimp::IOStream {
public:
    // The size is the one fstat gave when the file was checked, so FileSize() stays the same for
    // the stream's whole life.
    FileStream(int descriptor, size_t size) : m_descriptor(descriptor), m_size(size) {}
    ~FileStream() override { ::close(m_descriptor); }

    size_t Read(void* buffer, size_t size, size_t count) override
    {
        if (size == 0 || count == 0)
            return 0;
        const size_t wanted = size * count;
        // A product that wrapped around does not divide back to count; such a request reads
        // nothing.
        if (wanted / size != count)
            return 0;
        size_t done = 0;
        auto* bytes = static_cast<char*>(buffer);
        // pread may deliver less than was asked for, so it is repeated until the request is
        // filled, the file ends or an error occurs.
        while (done < wanted && m_position <= size_t(LLONG_MAX)) {
            const ssize_t got = ::pread(m_descriptor, bytes + done, wanted - done, off_t(m_position));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += size_t(got);
            m_position += size_t(got);
        }
        // Whole items are reported, as fread does: 10 bytes read with a size of 4 give 2, though
        // the position has moved by 10.
        return done / size;
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    aiReturn Seek(size_t offset, aiOrigin origin) override
    {
        const size_t base = origin == aiOrigin_SET ? 0 : origin == aiOrigin_CUR ? m_position : m_size;
        // Compared with the room left above base, so that the sum cannot overflow. A failed seek
        // leaves the position alone; one past the end succeeds, and reads there return 0.
        if (offset > size_t(LLONG_MAX) - base)
            return aiReturn_FAILURE;
        m_position = base + offset;
        return aiReturn_SUCCESS;
    }
    size_t Tell() const override { return m_position; }
    size_t FileSize() const override { return m_size; }
    void Flush() override {}

private:
    int m_descriptor;
    size_t m_size;
    size_t m_position = 0;
};

// "r" and "rb" pass; "w", "a", "r+" and a null mode do not.
bool readOnly(const char* mode)
{
    return mode && !std::strpbrk(mode, "wa+");
}

// Rounds down: 1500000 bytes are shown as 1 MB.
std::string megabytes(uint64_t bytes)
{
    return std::to_string(bytes >> 20) + " MB";
}

} // namespace

ModelIOSystem::ModelIOSystem(int modelDescriptor, std::string modelPath, ModelFile::ReferenceOpener openReference,
                             uint64_t maximumFileSize, uint64_t parsingBudget)
    : m_modelDescriptor(modelDescriptor),
      m_modelPath(std::move(modelPath)),
      m_openReference(std::move(openReference)),
      m_maximumFileSize(maximumFileSize),
      m_parsingBudget(parsingBudget)
{
    // The slash is kept, so that the prefix "/a/b/" does not match a file in "/a/bc/".
    const size_t slash = m_modelPath.find_last_of('/');
    m_folderPrefix = slash == std::string::npos ? std::string("/") : m_modelPath.substr(0, slash + 1);
}

std::string ModelIOSystem::referencePath(const std::string& file, std::string& reason) const
{
    // The importer joins the folder and the name as written: an absolute name shows as a second
    // slash after the folder, or (without the folder) as a path elsewhere.
    const std::string relative =
        file.compare(0, m_folderPrefix.size(), m_folderPrefix) == 0 ? file.substr(m_folderPrefix.size()) : file;
    if (relative.empty() || relative[0] == '/') {
        reason = "it is named outside the model's folder";
        return {};
    }
    std::string path = m_folderPrefix;
    size_t start = 0;
    bool first = true;
    // With the folder "/a/", the name "/a/./x//b.mtl" becomes "/a/x/b.mtl". The last component
    // sets start to size + 1, which ends the loop.
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        const std::string component = relative.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".")
            continue;
        // Refused rather than resolved, even where it would stay inside, as in "x/../b.mtl".
        if (component == "..") {
            reason = "it is named outside the model's folder";
            return {};
        }
        if (!first)
            path += '/';
        path += component;
        first = false;
    }
    if (first) {
        reason = "it names no file";
        return {};
    }
    return path;
}

// Judges by the name alone, without touching the disk: a name inside the folder answers true even
// if there is no such file.
bool ModelIOSystem::Exists(const char* file) const
{
    if (!file)
        return false;
    if (m_modelPath == file)
        return true;
    // Whether it can be read is for Open to find out.
    std::string reason;
    return !referencePath(file, reason).empty();
}

Assimp::IOStream* ModelIOSystem::refuse(const std::string& reason)
{
    if (m_refusal.empty())
        m_refusal = reason;
    return nullptr;
}

Assimp::IOStream* ModelIOSystem::leaveOut(const std::string& note)
{
    // A name outside the folder is never put into m_unopened, so each new try comes here again;
    // the comparison keeps it to one note.
    for (const std::string& noted : m_refusedReferences) {
        if (noted == note)
            return nullptr;
    }
    m_refusedReferences.push_back(note);
    return nullptr;
}

Assimp::IOStream* ModelIOSystem::Open(const char* file, const char* mode)
{
    // After a refusal nothing more is read: the model fails as a whole.
    if (!file || !readOnly(mode) || !m_refusal.empty())
        return nullptr;
    std::string reason;
    const std::string path = m_modelPath == file ? m_modelPath : referencePath(file, reason);
    if (path.empty())
        return leaveOut(std::string(file) + ": " + reason);
    // A reference may also clean up to the model's own path; it is then served from the model's
    // descriptor, not by the opener.
    if (path == m_modelPath) {
        // The stream closes its descriptor, so it gets a duplicate and the caller's stays open.
        const int descriptor = ::fcntl(m_modelDescriptor, F_DUPFD_CLOEXEC, 0);
        if (descriptor < 0)
            return refuse(std::string("the file: ") + std::strerror(errno));
        return checkedStream(descriptor, path, true);
    }
    // Calling an empty std::function would throw.
    if (!m_openReference)
        return leaveOut(path + ": no file beside the model is read");
    // The importer tries a name again after it failed: the opener is asked once.
    if (m_unopened.count(path))
        return nullptr;
    std::string refusal;
    const int descriptor = m_openReference(path, refusal);
    if (descriptor < 0) {
        m_unopened.insert(path);
        // Without a reason the file is merely missing: no note is made, but the path is remembered
        // all the same.
        return refusal.empty() ? nullptr : leaveOut(refusal);
    }
    Assimp::IOStream* stream = checkedStream(descriptor, path, false);
    if (!stream)
        m_unopened.insert(path);
    return stream;
}

// Owns the descriptor from here on: it is closed on each refusal or handed to the stream.
Assimp::IOStream* ModelIOSystem::checkedStream(int descriptor, const std::string& path, bool isModel)
{
    const auto fail = [&](const std::string& reason) {
        ::close(descriptor);
        return isModel ? refuse("the file " + reason) : leaveOut(path + " " + reason);
    };
    struct stat status;
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return fail("is not a regular file");
    if (uint64_t(status.st_size) > m_maximumFileSize)
        return fail("is larger than the " + megabytes(m_maximumFileSize) + " a model file may have");

    if (!m_declared.count(path)) {
        DeclaredElements elements;
        std::string error;
        // Counting reads from the current offset, which a duplicate shares with its original. The
        // offset is left at the end afterwards, which does not affect streams that read with
        // pread.
        if (::lseek(descriptor, 0, SEEK_SET) != 0)
            return fail(std::string("cannot be read: ") + std::strerror(errno));
        if (!DeclaredElements::count(descriptor, elements, error))
            return fail("cannot be read: " + error);
        // Entered before the total is taken, so that the total includes this file.
        m_declared.emplace(path, elements);
        const DeclaredElements total = declaredElements();
        // With a budget of 1 GB, 29127 materials alone still fit and 29128 do not. This calls
        // refuse() directly, as fail() would only leave out a material library and let the model
        // go on.
        if (total.parsingBytes() > m_parsingBudget) {
            ::close(descriptor);
            return refuse("the model declares more than can be read (" + std::to_string(total.faces) + " faces, " +
                          std::to_string(total.vertexRecords) + " vertex records, " + std::to_string(total.materials) +
                          " materials: about " + megabytes(total.parsingBytes()) + ", at most " +
                          megabytes(m_parsingBudget) + ")");
        }
    }
    return new FileStream(descriptor, size_t(status.st_size));
}

// Deleting the stream also closes its descriptor.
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
