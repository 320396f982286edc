// One execute of each string patch on texts of 1 Ki, 64 Ki and 1 Mi UTF-16 units, against the
// bare ICU operation on the same buffer:
//
//   Patch/<op>/<units>      the patch's execute(), its inputs set once beforehand
//   Reference/<op>/<units>  ICU alone: a grapheme walk for the patches that count characters,
//                           u_strToUpper, lowercase + NFC + code point compare, fold + search +
//                           replace, search + split
//
// The texts mix ASCII words, accented letters precomposed and decomposed, and emoji sequences
// (a flag, a skin tone, a ZWJ family), with a few CR LF line ends. Goals: each patch within 2x its
// reference at 64 Ki and 1 Mi, and 1 Mi within 20x 64 Ki.
//
// Run with --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true and compare the
// medians.

#include "Patches/String/TKPatchStringCase.h"
#include "Patches/String/TKPatchStringCompare.h"
#include "Patches/String/TKPatchStringComponents.h"
#include "Patches/String/TKPatchStringLength.h"
#include "Patches/String/TKPatchStringReplace.h"
#include "Patches/String/TKPatchStringSubRange.h"
#include "Patches/String/TKPatchStringTruncate.h"
#include "TKComposerCore.h"
#include "TKPatchManager.h"
#include "TKText.h"

#include <benchmark/benchmark.h>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace {

// Times string patches and plain ICU loops over the same generated texts, so that their figures
// can be set side by side. A text is built once per size and kept; patches get their inputs before
// the timed loop, and the ICU loops allocate their large work buffers and open their iterators
// there too. Both kinds report throughput from the real length of the text at two bytes a unit.
// The benchmarks are registered from a table at run time, which main has to do before it runs
// them.
constexpr int64_t kSizes[] = {1 << 10, 1 << 16, 1 << 20};

// Points into the string's own buffer without a copy, so the pointer holds only while the string
// lives and stays unchanged.
const UChar* icu(const QString& text)
{
    return reinterpret_cast<const UChar*>(text.utf16());
}

// ICU takes 32-bit lengths; the largest text here, a little over 1 Mi units, is far below that
// limit.
int32_t icuLength(const QString& text)
{
    return static_cast<int32_t>(text.size());
}

// A text of at least `units` UTF-16 units, the same for every run.
const QString& mixedText(int64_t units)
{
    // The returned reference stays valid when other sizes are added, since a std::map does not
    // move its elements. The key is the size asked for, not the length reached.
    static std::map<int64_t, QString> texts;
    QString& text = texts[units];
    if (!text.isEmpty())
        return text;
    const QString tokens[] = {
        QStringLiteral("The"), QStringLiteral("quick"), QStringLiteral("brown"), QStringLiteral("fox"),
        QStringLiteral("caf\u00E9"), QStringLiteral("cafe\u0301"), QStringLiteral("na\u00EFve"), QStringLiteral("\u00C9L\u00C8VE"),
        QStringLiteral("jumps"), QStringLiteral("\U0001F1E9\U0001F1EA"), QStringLiteral("over"), QStringLiteral("\U0001F44D\U0001F3FD"),
        QStringLiteral("the"), QStringLiteral("lazy"), QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"),
        QStringLiteral("Fox"), QStringLiteral("dog."), QStringLiteral("r\u00E9sum\u00E9"), QStringLiteral("FOX"),
    };
    // A fixed seed with unsigned wrap-around gives the same sequence each time. The low bits of
    // such a generator repeat quickly, so the picks use higher ones. The first state is 87628868:
    // shifted by 8 it is 342300, which modulo 19 picks token 15, "Fox"; shifted by 20 it is 83,
    // which modulo 16 is 3, so a space follows.
    uint32_t state = 12345;
    // Whole tokens are added, so the text can pass the size asked for. The longest step is the
    // 8-unit family emoji with CR LF, 10 units: a request for 1024 ends between 1024 and 1033.
    // Callers therefore report text.size() and not the requested size.
    while (text.size() < units) {
        state = state * 1664525u + 1013904223u;
        text += tokens[(state >> 8) % std::size(tokens)];
        text += ((state >> 20) % 16 == 0) ? QStringLiteral("\r\n") : QStringLiteral(" ");
    }
    return text;
}

// Each pair is key first, then value, the reverse of the order setValueForInputKey takes. The
// identifier must be one the patch manager knows, as the class found is used directly.
TKPatchPtr makePatch(const QString& identifier, std::initializer_list<std::pair<QString, TKValue>> inputs)
{
    TKComposerCore::shared();
    const TKPatchPtr patch = TKPatchManager::shared().nodeClass(identifier)->create();
    patch->generatePorts();
    for (const auto& [key, value] : inputs)
        patch->setValueForInputKey(value, key);
    return patch;
}

// The patch arrives with its inputs set, so building it is not timed. Time moves on by a second
// per execute while the inputs stay as they are. Here units is the length of the text, used for
// the byte count alone.
void runPatch(benchmark::State& state, const TKPatchPtr& patch, int64_t units)
{
    const TKFrameArguments arguments = TKDictionary::make();
    double time = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(patch->execute(time += 1.0, 0, arguments));
    state.SetBytesProcessed(int64_t(state.iterations()) * units * 2);
}

// ---- Patches

void PatchLength(benchmark::State& state)
{
    const QString& text = mixedText(state.range(0));
    runPatch(state, makePatch(TKPatchStringLength::patchTypeIdentifier(), {{TKPatchStringLength::StringInputPortKey, text}}), text.size());
}

void PatchSubrangeNearEnd(benchmark::State& state)
{
    const QString& text = mixedText(state.range(0));
    // The index is in characters, which are fewer than UTF-16 units in these texts, so it cannot
    // be derived from text.size(). Starting 10 before the end and taking 5 keeps the range inside
    // the text. This count runs before the timed loop.
    const int64_t characters = TKText::characterCount(text);
    runPatch(state,
             makePatch(TKPatchStringSubRange::patchTypeIdentifier(), {{TKPatchStringSubRange::StringInputPortKey, text},
                                                                      {TKPatchStringSubRange::IndexInputPortKey, characters - 10},
                                                                      {TKPatchStringSubRange::LengthInputPortKey, 5}}),
             text.size());
}

// The middle cut with a limit past the text's length: the walk that finds the length goes over
// the whole text.
void truncateMiddle(benchmark::State& state, int64_t units)
{
    const QString& text = mixedText(state.range(0));
    // The units parameter goes to the patch's Units input and is no text length, unlike the one of
    // runPatch. Neither characters nor words can outnumber UTF-16 units, so twice text.size() is
    // past the length in both settings.
    runPatch(state,
             makePatch(TKPatchStringTruncate::patchTypeIdentifier(), {{TKPatchStringTruncate::StringInputPortKey, text},
                                                                      {TKPatchStringTruncate::DirectionInputPortKey, 1},
                                                                      {TKPatchStringTruncate::UnitsInputPortKey, units},
                                                                      {TKPatchStringTruncate::MaximumLengthInputPortKey, 2.0 * double(text.size())}}),
             text.size());
}

void PatchTruncateMiddleCharacters(benchmark::State& state)
{
    truncateMiddle(state, 0);
}

void PatchTruncateMiddleWords(benchmark::State& state)
{
    truncateMiddle(state, 1);
}

void PatchCaseUpper(benchmark::State& state)
{
    const QString& text = mixedText(state.range(0));
    runPatch(state,
             makePatch(TKPatchStringCase::patchTypeIdentifier(),
                       {{TKPatchStringCase::StringInputPortKey, text}, {TKPatchStringCase::ModeInputPortKey, 1}}),
             text.size());
}

// Equal texts leave no early difference to stop at. The copy is built from pointer and length
// because a plain QString copy would share the buffer, and a comparison could then end on equal
// pointers.
void PatchCompareEqual(benchmark::State& state)
{
    const QString& text = mixedText(state.range(0));
    const QString copy(text.constData(), text.size()); // equal, in a buffer of its own
    runPatch(state,
             makePatch(TKPatchStringCompare::patchTypeIdentifier(),
                       {{TKPatchStringCompare::String1InputPortKey, text}, {TKPatchStringCompare::String2InputPortKey, copy}}),
             text.size());
}

// Three of the 19 tokens match once case is ignored: "fox", "Fox" and "FOX". The replacement has
// the same length, so the result is as long as the input.
void PatchReplaceIgnoringCase(benchmark::State& state)
{
    const QString& text = mixedText(state.range(0));
    runPatch(state,
             makePatch(TKPatchStringReplace::patchTypeIdentifier(), {{TKPatchStringReplace::StringInputPortKey, text},
                                                                     {TKPatchStringReplace::SearchStringInputPortKey, "fox"},
                                                                     {TKPatchStringReplace::ReplaceStringInputPortKey, "cat"},
                                                                     {TKPatchStringReplace::CaseSensitiveInputPortKey, false}}),
             text.size());
}

void components(benchmark::State& state, const QString& separator)
{
    const QString& text = mixedText(state.range(0));
    runPatch(state,
             makePatch(TKPatchStringComponents::patchTypeIdentifier(),
                       {{TKPatchStringComponents::StringInputPortKey, text}, {TKPatchStringComponents::SeparatorInputPortKey, separator}}),
             text.size());
}

void PatchComponentsSpace(benchmark::State& state)
{
    components(state, QStringLiteral(" "));
}

void PatchComponentsCharacters(benchmark::State& state)
{
    components(state, QString(QLatin1String("")));
}

// ---- ICU alone

// A character break iterator, opened once per benchmark.
struct Walker {
    // Opened without text; the benchmarks attach it with ubrk_setText. The struct owns the
    // iterator and closes it, so a copy would close it twice.
    Walker()
    {
        UErrorCode status = U_ZERO_ERROR;
        iterator = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    }
    ~Walker() { ubrk_close(iterator); }
    UBreakIterator* iterator = nullptr;
};

void ReferenceGraphemeWalk(benchmark::State& state)
{
    const QString& text = mixedText(state.range(0));
    Walker walker;
    for (auto _ : state) {
        UErrorCode status = U_ZERO_ERROR;
        // Attaching the text again puts the iterator back at the start; after the previous pass it
        // stands at the end, and the walk would count nothing.
        ubrk_setText(walker.iterator, icu(text), icuLength(text), &status);
        int64_t count = 0;
        // Each call gives the next boundary after the start, so the calls before UBRK_DONE equal
        // the number of characters. "fox" with CR LF has boundaries 1, 2, 3 and 5 and counts 4.
        while (ubrk_next(walker.iterator) != UBRK_DONE)
            ++count;
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}

void ReferenceToUpper(benchmark::State& state)
{
    const QString& text = mixedText(state.range(0));
    // Full case mapping can turn one UTF-16 unit into at most three, so the result fits whatever
    // the text holds. Allocated outside the loop to keep the allocation out of the timing.
    std::vector<UChar> upper(size_t(text.size()) * 3);
    for (auto _ : state) {
        UErrorCode status = U_ZERO_ERROR;
        benchmark::DoNotOptimize(u_strToUpper(upper.data(), int32_t(upper.size()), icu(text), icuLength(text), "", &status));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}

void ReferenceLowerNormalizeCompare(benchmark::State& state)
{
    const QString& text = mixedText(state.range(0));
    const QString copy(text.constData(), text.size());
    UErrorCode status = U_ZERO_ERROR;
    // A shared instance that belongs to ICU and must not be closed.
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    const size_t capacity = size_t(text.size()) * 3;
    std::vector<UChar> lower1(capacity), lower2(capacity), normal1(capacity), normal2(capacity);
    for (auto _ : state) {
        // ICU calls do nothing when entered with a failure status, so the four calls below can
        // share one status, but it has to be reset for each pass.
        status = U_ZERO_ERROR;
        const int32_t l1 = u_strToLower(lower1.data(), int32_t(capacity), icu(text), icuLength(text), "", &status);
        const int32_t l2 = u_strToLower(lower2.data(), int32_t(capacity), icu(copy), icuLength(copy), "", &status);
        // Normalizing comes after lowercasing and takes the length that step returned. Here "cafe"
        // with a combining accent, 5 units, becomes the 4-unit precomposed form.
        const int32_t n1 = unorm2_normalize(nfc, lower1.data(), l1, normal1.data(), int32_t(capacity), &status);
        const int32_t n2 = unorm2_normalize(nfc, lower2.data(), l2, normal2.data(), int32_t(capacity), &status);
        // The last argument asks for code point order. Plain unit order would place surrogate
        // pairs, such as those of the emoji, before U+E000 to U+FFFF.
        benchmark::DoNotOptimize(u_strCompare(normal1.data(), n1, normal2.data(), n2, true));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}

// Matches are found in the folded copy but cut from the original text by the same offsets. That
// holds because folding keeps the length of each token in mixedText; a token with a sharp s, which
// folds to "ss", would shift the offsets after it.
void ReferenceFoldSearchReplace(benchmark::State& state)
{
    const QString& text = mixedText(state.range(0));
    const QString search = QStringLiteral("fox");
    const QString replacement = QStringLiteral("cat");
    std::vector<UChar> folded(size_t(text.size()) * 3 + 1);
    UChar foldedSearch[8];
    for (auto _ : state) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = u_strFoldCase(folded.data(), int32_t(folded.size()), icu(text), icuLength(text), U_FOLD_CASE_DEFAULT, &status);
        const int32_t searchLength = u_strFoldCase(foldedSearch, 8, icu(search), icuLength(search), U_FOLD_CASE_DEFAULT, &status);
        QString result;
        result.reserve(text.size());
        int32_t copied = 0;
        // For "Fox the fox " the first match is at 0, which appends "cat" and sets copied to 3.
        // The next is at 8, which appends " the " and "cat" and sets copied to 11. No third match
        // is found, and the last space is added after the loop.
        for (const UChar* at = u_strFindFirst(folded.data(), length, foldedSearch, searchLength); at;
             at = u_strFindFirst(folded.data() + copied, length - copied, foldedSearch, searchLength)) {
            const int32_t offset = int32_t(at - folded.data());
            result.append(QStringView(text).sliced(copied, offset - copied));
            result.append(replacement);
            copied = offset + searchLength;
        }
        result.append(QStringView(text).sliced(copied));
        benchmark::DoNotOptimize(result.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}

void ReferenceSplitSpace(benchmark::State& state)
{
    const QString& text = mixedText(state.range(0));
    const UChar space = u' ';
    for (auto _ : state) {
        QStringList parts;
        int32_t start = 0;
        // CR LF is no separator here, so words joined by a line end stay in one part. "Fox the "
        // gives "Fox" and "the", then start equals the length and the tail adds an empty part.
        for (const UChar* at = u_strFindFirst(icu(text), icuLength(text), &space, 1); at;
             at = u_strFindFirst(icu(text) + start, icuLength(text) - start, &space, 1)) {
            const int32_t offset = int32_t(at - icu(text));
            parts.append(text.sliced(start, offset - start));
            start = offset + 1;
        }
        parts.append(text.sliced(start));
        benchmark::DoNotOptimize(parts.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}

void ReferenceSplitCharacters(benchmark::State& state)
{
    const QString& text = mixedText(state.range(0));
    Walker walker;
    for (auto _ : state) {
        UErrorCode status = U_ZERO_ERROR;
        ubrk_setText(walker.iterator, icu(text), icuLength(text), &status);
        QStringList parts;
        int32_t start = 0;
        // The step sets start to the old end before it moves end on, so the parts touch without
        // gaps or overlap and together make up the text. Building a string for each character is
        // part of what is timed.
        for (int32_t end = ubrk_next(walker.iterator); end != UBRK_DONE; start = end, end = ubrk_next(walker.iterator))
            parts.append(text.sliced(start, end - start));
        benchmark::DoNotOptimize(parts.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}

void registerAll()
{
    const struct {
        const char* name;
        void (*function)(benchmark::State&);
    } benchmarks[] = {
        {"Patch/Length", PatchLength},
        {"Patch/SubrangeNearEnd", PatchSubrangeNearEnd},
        {"Patch/TruncateMiddleCharacters", PatchTruncateMiddleCharacters},
        {"Patch/TruncateMiddleWords", PatchTruncateMiddleWords},
        {"Patch/CaseUpper", PatchCaseUpper},
        {"Patch/CompareEqual", PatchCompareEqual},
        {"Patch/ReplaceIgnoringCase", PatchReplaceIgnoringCase},
        {"Patch/ComponentsSpace", PatchComponentsSpace},
        {"Patch/ComponentsCharacters", PatchComponentsCharacters},
        {"Reference/GraphemeWalk", ReferenceGraphemeWalk},
        {"Reference/ToUpper", ReferenceToUpper},
        {"Reference/LowerNormalizeCompare", ReferenceLowerNormalizeCompare},
        {"Reference/FoldSearchReplace", ReferenceFoldSearchReplace},
        {"Reference/SplitSpace", ReferenceSplitSpace},
        {"Reference/SplitCharacters", ReferenceSplitCharacters},
    };
    for (const auto& b : benchmarks) {
        benchmark::internal::Benchmark* registered = benchmark::RegisterBenchmark(b.name, b.function);
        // Each size is appended to the name, as in Patch/Length/1024, and reaches the function as
        // state.range(0). The 15 functions at 3 sizes give 45 benchmarks.
        for (const int64_t size : kSizes)
            registered->Arg(size);
        registered->Unit(benchmark::kMicrosecond);
    }
}

} // namespace

// Registration has to come before the run, since no BENCHMARK macro registers anything here.
// Initialize takes the library's own flags, such as the repetition count, out of the arguments.
int main(int argc, char** argv)
{
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
