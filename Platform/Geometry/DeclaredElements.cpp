/*
 * Counts the elements that OBJ and material text declares without building any of them. A scanner
 * takes the text character by character and keeps its state between chunks, so a keyword split
 * across two reads is still counted once. The first token of a line picks the element, and the
 * later tokens of a face line count as corners. The scanner has to be finished after the last
 * chunk, because the text need not end in a newline or blank.
 */
#include "Geometry/DeclaredElements.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace geometry {

namespace {

// A line scanner that can be fed a file in pieces.
class Scanner {
public:
    explicit Scanner(DeclaredElements& elements) : m_elements(elements) {}

    void feed(const char* text, size_t length)
    {
        for (size_t i = 0; i < length; ++i)
            take(text[i]);
    }
    void finish() { endToken(); }

private:
    enum class Element { none, vertex, face, material };

    void take(char c)
    {
        if (c == '\n' || c == '\r') {
            endToken();
            // A line whose last token ends in a backslash goes on on the next line.
            m_continuing = m_lastTokenContinues;
            if (!m_continuing)
                m_element = Element::none;
            m_lastTokenContinues = false;
            m_tokenIndex = 0;
            return;
        }
        if (c == ' ' || c == '\t') {
            endToken();
            return;
        }
        // Characters beyond the buffer are dropped but still counted, so "newmtl_extra" keeps 8
        // characters with a length of 12 and matches no keyword.
        if (m_tokenLength < sizeof m_token)
            m_token[m_tokenLength] = c;
        ++m_tokenLength;
        m_tokenEndsWithBackslash = c == '\\';
    }

    void endToken()
    {
        // Repeated blanks end no token. Returning here leaves m_lastTokenContinues as the last
        // real token set it, so blanks after a backslash do not undo the continuation.
        if (m_tokenLength == 0)
            return;
        // A backslash on its own is no corner: "f 1 2 \" counts two corners, "f 1 2 3\" counts
        // three.
        const bool onlyBackslash = m_tokenLength == 1 && m_tokenEndsWithBackslash;
        if (!onlyBackslash) {
            // m_tokenIndex restarts on a continued line; without m_continuing its first index
            // would be taken for a keyword instead of a corner.
            if (m_tokenIndex == 0 && !m_continuing)
                startElement(keyword());
            else if (m_element == Element::face)
                ++m_elements.corners;
            ++m_tokenIndex;
        }
        m_lastTokenContinues = m_tokenEndsWithBackslash;
        m_tokenLength = 0;
        m_tokenEndsWithBackslash = false;
    }

    void startElement(Element element)
    {
        m_element = element;
        switch (element) {
        case Element::vertex: ++m_elements.vertexRecords; break;
        case Element::face: ++m_elements.faces; break;
        case Element::material: ++m_elements.materials; break;
        case Element::none: break;
        }
    }

    Element keyword() const
    {
        const auto is = [this](const char* word) {
            const size_t length = std::strlen(word);
            return m_tokenLength == length && std::memcmp(m_token, word, length) == 0;
        };
        if (is("v") || is("vt") || is("vn") || is("vp"))
            return Element::vertex;
        if (is("f") || is("l") || is("p"))
            return Element::face;
        if (is("newmtl"))
            return Element::material;
        return Element::none;
    }

    DeclaredElements& m_elements;
    Element m_element = Element::none;
    // The first characters of the token being read (keywords are short).
    char m_token[8] = {};
    size_t m_tokenLength = 0;
    bool m_tokenEndsWithBackslash = false;
    uint64_t m_tokenIndex = 0;
    bool m_lastTokenContinues = false;
    bool m_continuing = false;
};

} // namespace

// One triangle with three positions comes to 256 + 3 * 16 + 3 * 48 = 448 bytes.
uint64_t DeclaredElements::parsingBytes() const
{
    return faces * kBytesPerFace + corners * kBytesPerCorner + vertexRecords * kBytesPerVertexRecord +
           materials * kBytesPerMaterial;
}

DeclaredElements& DeclaredElements::operator+=(const DeclaredElements& other)
{
    vertexRecords += other.vertexRecords;
    faces += other.faces;
    corners += other.corners;
    materials += other.materials;
    return *this;
}

// Adds to what elements already holds; after a failed read the counts made so far stay in it.
bool DeclaredElements::count(int descriptor, DeclaredElements& elements, std::string& error)
{
    Scanner scanner(elements);
    std::vector<char> buffer(size_t(1) << 16);
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
        if (got < 0) {
            // A read interrupted by a signal is tried again.
            if (errno == EINTR)
                continue;
            error = std::strerror(errno);
            return false;
        }
        if (got == 0)
            break;
        scanner.feed(buffer.data(), size_t(got));
    }
    scanner.finish();
    return true;
}

DeclaredElements DeclaredElements::count(const char* text, size_t length)
{
    DeclaredElements elements;
    Scanner scanner(elements);
    scanner.feed(text, length);
    scanner.finish();
    return elements;
}

} // namespace geometry
