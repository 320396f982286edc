// Colouring a code editor's text: each language's highlighter over a 64 KiB and a 1 MiB text of
// its language (a few typical lines repeated), against one plain pass over the same text that
// counts the characters of the language's skip set. Each run formats the whole text, as the
// editor does after every change. Goals, on the medians of interleaved repetitions:
//   bench_syntax_highlighting --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
//
//   1 MiB at most 20 times 64 KiB (linear: declared names are looked up in a set)
//   64 KiB at most 10 times the plain pass

#include "Inspectors/CodeEditors/SyntaxHighlighter.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <functional>
#include <memory>

namespace {

struct Language {
    const char* name;
    std::function<std::unique_ptr<SyntaxHighlighter>()> make;
    QString lines;
};

const std::vector<Language>& languages()
{
    static const std::vector<Language> all = {
        {"metal", [] { return std::make_unique<MetalShaderSyntaxHighlighter>(); },
         QStringLiteral("float4 color = float4(1.0, 0.5, 0.25, 1.0); // tint\n"
                        "struct Vertex { float2 position; half4 tint; };\n"
                        "if (color.a > 0.5) { out.color = color * tint; } /* blend */\n"
                        "vertex Vertex shade(uint id) { return vertices[id]; }\n")},
        {"lua", [] { return std::make_unique<LUASyntaxHighlighter>(); },
         QStringLiteral("-- add the inputs\n"
                        "inA = TK_NUMBER\n"
                        "main = function()\n"
                        "\tif inA > 1 then outResult = inA * 2 end\n"
                        "\tfor k in pairs(values) do total = total + k end\n"
                        "end\n")},
        {"kernel", [] { return std::make_unique<CoreImageKernelSyntaxHighlighter>(); },
         QStringLiteral("kernel vec4 tint(sampler image, __color c) {\n"
                        "\tvec4 pixel = sample(image, samplerCoord(image)); // read\n"
                        "\tif (pixel.a > 0.0) { return pixel * c; }\n"
                        "\treturn pixel; /* fall back */\n"
                        "}\n")},
        {"expression", [] { return std::make_unique<MathematicalExpressionSyntaxHighlighter>(); },
         QStringLiteral("a * sin(b) + -c / cos(d) - 2 * e\n")},
    };
    return all;
}

// The language's lines repeated up to exactly units UTF-16 units.
QString languageText(const Language& language, qsizetype units)
{
    QString text = language.lines.repeated(units / language.lines.size() + 1);
    text.truncate(units);
    return text;
}

void BM_Highlight(benchmark::State& state, const Language* language, qsizetype units)
{
    const QString text = languageText(*language, units);
    const std::unique_ptr<SyntaxHighlighter> highlighter = language->make();
    size_t runs = 0;
    for (auto _ : state) {
        ZRAttributedText attributed{text, {}};
        highlighter->formatString(attributed);
        runs = attributed.ranges.size();
        benchmark::DoNotOptimize(attributed.ranges.data());
    }
    // It coloured: at least the default run and one rule's.
    if (runs < 2)
        state.SkipWithError("the text got no runs");
    state.counters["runs"] = static_cast<double>(runs);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * units * 2);
}

// The floor: one look at every character.
void BM_PlainPass(benchmark::State& state, const Language* language, qsizetype units)
{
    const QString text = languageText(*language, units);
    const auto highlighter = language->make();
    const CodeCharacterSet& skip = highlighter->skipCharacterSet();
    qsizetype separators = 0;
    for (auto _ : state) {
        separators = 0;
        for (const QChar character : text)
            separators += skip.contains(character.unicode()) ? 1 : 0;
        benchmark::DoNotOptimize(separators);
    }
    if (separators == 0)
        state.SkipWithError("the text has no separators");
    state.counters["separators"] = static_cast<double>(separators);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * units * 2);
}

void registerHighlightingBenchmarks()
{
    for (const Language& language : languages()) {
        for (const auto& [label, units] : {std::pair{"64KiB", qsizetype(64 * 1024)}, std::pair{"1MiB", qsizetype(1024 * 1024)}}) {
            benchmark::RegisterBenchmark((std::string("highlight/") + language.name + "/" + label).c_str(), BM_Highlight, &language, units)
                ->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark((std::string("plain_pass/") + language.name + "/64KiB").c_str(), BM_PlainPass, &language,
                                     qsizetype(64 * 1024))
            ->Unit(benchmark::kMicrosecond);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv); // the bold style is the application's font
    registerHighlightingBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
