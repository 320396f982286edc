/*
 * Builds the themes of the four languages and the highlighter that the editors of each one share.
 * Each constructor fills a local Theme, three of them starting from codeTheme(), and calls
 * setTheme() last, because setTheme() resolves the style names against theme.fonts at once. The
 * shared() methods make their highlighter on the first call, through sharedHighlighter().
 */
#include "SyntaxHighlighter.h"

#include <QGuiApplication>

namespace {

// The nine named styles; "bold" is the application's bold font at boldPointSize.
QHash<QString, FontAttribute> themeStyles(qreal boldPointSize)
{
    // Read when a highlighter is made and then copied into its run styles, so a later change of
    // the application font does not reach an existing highlighter.
    QFont bold = QGuiApplication::font();
    bold.setPointSizeF(boldPointSize);
    bold.setBold(true);
    return {
        {QStringLiteral("black"), FontAttribute::color(QColor::fromRgbF(0, 0, 0, 1))},
        {QStringLiteral("red"), FontAttribute::color(QColor::fromRgbF(1, 0, 0, 1))},
        {QStringLiteral("green"), FontAttribute::color(QColor::fromRgbF(0, 1, 0, 1))},
        {QStringLiteral("blue"), FontAttribute::color(QColor::fromRgbF(0, 0, 1, 1))},
        {QStringLiteral("yellow"), FontAttribute::color(QColor::fromRgbF(1, 1, 0, 1))},
        {QStringLiteral("turquois"), FontAttribute::color(QColor::fromRgbF(0, 1, 1, 1))},
        {QStringLiteral("purple"), FontAttribute::color(QColor::fromRgbF(1, 0, 1, 1))},
        {QStringLiteral("gray"), FontAttribute::color(QColor::fromRgbF(0.5, 0.5, 0.5, 1))},
        {QStringLiteral("bold"), FontAttribute::font(bold)},
    };
}

// Space, line breaks, tab, punctuation, assignment, arithmetic and brackets.
const QString kCodeSkipCharacters = QStringLiteral(" \r\n\t;:,.=+-~/*(){}[]");
// The expression's operators are words of their own.
const QString kExpressionSkipCharacters = QStringLiteral(" \r\n\t;:,.()");

// The common start of the three code languages. The caller adds keywords and declaring words; a
// comment token left unset makes formatString() pass over that kind of comment.
Theme codeTheme()
{
    Theme theme;
    theme.skipCharacterSet = CodeCharacterSet(kCodeSkipCharacters);
    theme.fonts = themeStyles(10);
    theme.defaultFontAttributes = {QStringLiteral("black")};
    theme.commentAttributes = {QStringLiteral("green")};
    return theme;
}

} // namespace

MetalShaderSyntaxHighlighter::MetalShaderSyntaxHighlighter()
{
    Theme theme = codeTheme();
    const QStringList redBold{QStringLiteral("red"), QStringLiteral("bold")};
    const QStringList blueBold{QStringLiteral("blue"), QStringLiteral("bold")};
    // A keyword must equal a whole word between skip characters. The # is not one of them, so
    // #include arrives as a single word and matches, while if( yields just if.
    theme.keywordsAndAttributes = {
        {QStringLiteral("if"), redBold},
        {QStringLiteral("vertex"), blueBold},
        {QStringLiteral("fragment"), blueBold},
        {QStringLiteral("#include"), {QStringLiteral("purple"), QStringLiteral("bold")}},
        {QStringLiteral("struct"), {QStringLiteral("turquois"), QStringLiteral("bold")}},
    };
    // Slash and star are skip characters for the word passes; the comment passes scan without a
    // skip set, so they still find these tokens.
    theme.singleLineCommentToken = QStringLiteral("//");
    theme.multiLineCommentStartToken = QStringLiteral("/*");
    theme.multiLineCommentEndToken = QStringLiteral("*/");
    // The word after one of these is recorded as a variable name: float4 tint = base; records
    // tint, and a second pass turns each tint in the text red.
    theme.variableKeywords = {"int", "float", "float2", "float3", "float4", "half", "half2", "half3", "half4"};
    theme.variableAttributes = {QStringLiteral("red")};
    setTheme(theme);
}

LUASyntaxHighlighter::LUASyntaxHighlighter()
{
    Theme theme = codeTheme();
    const QStringList blueBold{QStringLiteral("blue"), QStringLiteral("bold")};
    theme.keywordsAndAttributes = {
        {QStringLiteral("if"), {QStringLiteral("red"), QStringLiteral("bold")}},
        {QStringLiteral("main"), blueBold},
        {QStringLiteral("function"), blueBold},
    };
    // A prefix styles the whole word and runs after the keywords, so input turns purple from its
    // first letter to its last.
    theme.prefixAndAttributes = {{QStringLiteral("in"), {QStringLiteral("purple")}}};
    theme.singleLineCommentToken = QStringLiteral("--");
    theme.variableKeywords = {"in", "float", "float2", "float3", "float4", "half", "half2", "half3", "half4"};
    theme.variableAttributes = {QStringLiteral("red")};
    setTheme(theme);
}

CoreImageKernelSyntaxHighlighter::CoreImageKernelSyntaxHighlighter()
{
    Theme theme = codeTheme();
    theme.keywordsAndAttributes = {
        {QStringLiteral("if"), {QStringLiteral("red"), QStringLiteral("bold")}},
        {QStringLiteral("kernel"), {QStringLiteral("red")}},
        {QStringLiteral("return"), {QStringLiteral("green")}},
    };
    // These types are declaring words too, further down: in vec4 pixel the type turns blue and
    // pixel becomes a variable name.
    for (const char* type : {"vec2", "vec3", "vec4", "float", "float2", "float3", "float4", "sampler", "__color"})
        theme.keywordsAndAttributes.insert(QLatin1String(type), {QStringLiteral("blue")});
    theme.singleLineCommentToken = QStringLiteral("//");
    theme.multiLineCommentStartToken = QStringLiteral("/*");
    theme.multiLineCommentEndToken = QStringLiteral("*/");
    theme.variableKeywords = {"int", "float", "float2", "float3", "float4", "vec2", "vec3", "vec4", "sampler", "__color"};
    theme.variableAttributes = {QStringLiteral("black")};
    setTheme(theme);
}

MathematicalExpressionSyntaxHighlighter::MathematicalExpressionSyntaxHighlighter()
{
    Theme theme;
    theme.skipCharacterSet = CodeCharacterSet(kExpressionSkipCharacters);
    theme.fonts = themeStyles(12);
    theme.defaultFontAttributes = {QStringLiteral("black")};
    const QStringList blueBold{QStringLiteral("blue"), QStringLiteral("bold")};
    const QStringList purpleBold{QStringLiteral("purple"), QStringLiteral("bold")};
    for (const char* operation : {"-", "+", "*", "/"})
        theme.keywordsAndAttributes.insert(QLatin1String(operation), blueBold);
    theme.keywordsAndAttributes.insert(QStringLiteral("sin"), purpleBold);
    theme.keywordsAndAttributes.insert(QStringLiteral("cos"), purpleBold);
    // Applied after the keyword rules, and later runs win: a lone - is first blue and then red,
    // while -x, which equals no keyword, turns red as a whole.
    theme.prefixAndAttributes = {{QStringLiteral("-"), {QStringLiteral("red")}}};
    theme.variableAttributes = {QStringLiteral("red")};
    setTheme(theme);
}

namespace {

// Made on first use; kept until the process ends.
template <typename Highlighter>
Highlighter& sharedHighlighter()
{
    static Highlighter* const instance = new Highlighter();
    return *instance;
}

} // namespace

MetalShaderSyntaxHighlighter& MetalShaderSyntaxHighlighter::shared()
{
    return sharedHighlighter<MetalShaderSyntaxHighlighter>();
}

LUASyntaxHighlighter& LUASyntaxHighlighter::shared()
{
    return sharedHighlighter<LUASyntaxHighlighter>();
}

CoreImageKernelSyntaxHighlighter& CoreImageKernelSyntaxHighlighter::shared()
{
    return sharedHighlighter<CoreImageKernelSyntaxHighlighter>();
}

// This theme has no declaring words, so sharing the instance carries no variable names from one
// expression to another.
MathematicalExpressionSyntaxHighlighter& MathematicalExpressionSyntaxHighlighter::shared()
{
    return sharedHighlighter<MathematicalExpressionSyntaxHighlighter>();
}
