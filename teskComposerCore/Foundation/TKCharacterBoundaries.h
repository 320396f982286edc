#pragma once

#include <QStringView>

#include <cstdint>

struct UBreakIterator;

// Steps through a text by user-perceived characters (extended grapheme clusters: a letter with
// its combining marks, an emoji sequence, CR LF), the one character rule of the core. Positions
// are UTF-16 offsets into the text, which is read in place: it must outlive the walker and stay
// unchanged while it is used.
//
// A walker starts at offset 0. Forward and backward steps find the same boundaries. Opening one
// is cheap: iterators are reused. Texts longer than 2^31 - 1 UTF-16 units are walked
// over that many units.
class TKCharacterBoundaries {
public:
    explicit TKCharacterBoundaries(QStringView text);
    ~TKCharacterBoundaries();
    TKCharacterBoundaries(const TKCharacterBoundaries&) = delete;
    TKCharacterBoundaries& operator=(const TKCharacterBoundaries&) = delete;

    QStringView text() const { return m_text; }
    // The offset the walker stands at.
    qsizetype position() const { return m_position; }
    // The walked length of the text (its size, up to the limit above).
    qsizetype end() const { return m_end; }

    // Moves to offset 0 / to the end.
    void toStart();
    void toEnd();
    // Moves to the first boundary after offset (which need not be a boundary itself): the new
    // offset, or -1 (and no move) when offset is at or past the end.
    qsizetype following(qsizetype offset);
    // One character forward / back: the new offset, or -1 (and no move) at the end / start.
    qsizetype next();
    qsizetype previous();
    // Up to count characters forward / back; the number of characters stepped (fewer than count
    // when the text ends first; 0 for a count of 0 or less).
    int64_t advance(int64_t count);
    int64_t retreat(int64_t count);

private:
    QStringView m_text;
    UBreakIterator* m_iterator = nullptr;
    qsizetype m_position = 0;
    qsizetype m_end = 0;
};
