/*
 * Turns a font name into a face Qt can select and lists the installed families with their faces. A
 * name is tried as a family Qt knows, then as a PostScript name, then as a fontconfig alias, and
 * the first hit wins. Answers for names are cached, while the family list is asked of fontconfig
 * anew on each call. Both public functions hold one mutex around their fontconfig work; the
 * helpers take no lock themselves and rely on the caller holding it.
 */
#include "TKFontCatalog.h"

#include <QFontDatabase>
#include <QHash>
#include <QMap>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <mutex>
#include <tuple>

namespace {

std::mutex& fontCatalogMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString fontconfigString(FcPattern* pattern, const char* object, int index = 0)
{
    // The string stays the property of the pattern: it is not freed here, and it is copied into
    // the QString before the pattern can be destroyed.
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, index, &value) != FcResultMatch || !value)
        return {};
    return QString::fromUtf8(reinterpret_cast<const char*>(value));
}

int fontconfigInteger(FcPattern* pattern, const char* object)
{
    int value = 0;
    // The result is ignored on purpose of the default: a property that is missing or not a number
    // leaves value at 0.
    FcPatternGetInteger(pattern, object, 0, &value);
    return value;
}

// The family list fontconfig makes of a requested family: the name, its aliases, then the
// generic and default families.
QStringList substitutedFamilies(const QString& family)
{
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return {};
    const QByteArray name = family.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    QStringList families;
    for (int i = 0;; ++i) {
        const QString value = fontconfigString(pattern, FC_FAMILY, i);
        // An index past the last family yields an empty string, which is what ends this loop.
        if (value.isEmpty())
            break;
        families << value;
    }
    FcPatternDestroy(pattern);
    return families;
}

// Lists the fonts matching pattern (taken) with the objects asked for; calls visit for each.
template <typename Visit>
void listFonts(FcPattern* pattern, std::initializer_list<const char*> objects, Visit&& visit)
{
    FcObjectSet* objectSet = FcObjectSetCreate();
    for (const char* object : objects)
        FcObjectSetAdd(objectSet, object);
    if (FcFontSet* fonts = pattern && objectSet ? FcFontList(nullptr, pattern, objectSet) : nullptr) {
        // The patterns handed to visit belong to the font set, which is destroyed right after the
        // loop, so visit must copy whatever it keeps.
        for (int i = 0; i < fonts->nfont; ++i)
            visit(fonts->fonts[i]);
        FcFontSetDestroy(fonts);
    }
    if (objectSet)
        FcObjectSetDestroy(objectSet);
    if (pattern)
        FcPatternDestroy(pattern);
}

// Qt's spelling of an installed family, or empty. Qt names a family that several foundries make
// "Family [foundry]".
QString installedFamily(const QString& name)
{
    const QStringList families = QFontDatabase::families();
    for (const QString& family : families) {
        // "Example [abc]" has its bracket at 7 and is compared as "Example" too. The full spelling
        // is what gets returned, since that is the name Qt knows; with several foundries the first
        // one listed wins.
        const qsizetype bracket = family.indexOf(QLatin1String(" ["));
        const QStringView plain = bracket > 0 && family.endsWith(QLatin1Char(']')) ? QStringView(family).left(bracket)
                                                                                   : QStringView(family);
        if (family.compare(name, Qt::CaseInsensitive) == 0 || plain.compare(name, Qt::CaseInsensitive) == 0)
            return family;
    }
    return {};
}

std::optional<TKFontCatalog::Face> lookUpFace(const QString& name)
{
    if (name.isEmpty())
        return std::nullopt;
    // A family match leaves the style empty; only a PostScript name settles a style.
    if (const QString family = installedFamily(name); !family.isEmpty())
        return TKFontCatalog::Face{family, {}};

    std::optional<TKFontCatalog::Face> face;
    FcPattern* pattern = FcPatternCreate();
    const QByteArray postScriptName = name.toUtf8();
    if (pattern)
        FcPatternAddString(pattern, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(postScriptName.constData()));
    // Takes over the pattern and destroys it. If the pattern could not be made, nothing is visited
    // and face stays empty.
    listFonts(pattern, {FC_FAMILY, FC_STYLE}, [&](FcPattern* font) {
        if (!face)
            face = TKFontCatalog::Face{fontconfigString(font, FC_FAMILY), fontconfigString(font, FC_STYLE)};
    });
    if (face && !face->family.isEmpty()) {
        // Prefers Qt's spelling of the family, but keeps fontconfig's when Qt lists no such
        // family.
        if (const QString family = installedFamily(face->family); !family.isEmpty())
            face->family = family;
        return face;
    }

    // Aliases: the families fontconfig puts after the name and before the run of defaults it
    // gives any name it does not know.
    static const QStringList defaults = substitutedFamilies(QStringLiteral("tk-no-such-font-family")).mid(1, 3);
    const QStringList substitutes = substitutedFamilies(name);
    // With substitutes X, A, D1, D2, D3 and defaults D1, D2, D3, the loop tries A at i = 1 and
    // stops at i = 2. Without that stop, an unknown name would resolve to a default font instead
    // of to none.
    for (qsizetype i = 1; i < substitutes.size(); ++i) {
        // The whole run is compared, so one default family appearing alone among the aliases does
        // not end the search. With no defaults known, the substitutes are tried to the end.
        if (!defaults.isEmpty() && substitutes.mid(i, defaults.size()) == defaults)
            break;
        if (const QString family = installedFamily(substitutes[i]); !family.isEmpty())
            return TKFontCatalog::Face{family, {}};
    }
    return std::nullopt;
}

} // namespace

std::optional<TKFontCatalog::Face> TKFontCatalog::face(const QString& name)
{
    std::lock_guard lock(fontCatalogMutex());
    // Misses are stored as well, so a name that once failed keeps failing even if its font is
    // installed later. Keys are case-sensitive: two spellings of a name are looked up separately.
    static QHash<QString, std::optional<Face>> faces;
    auto it = faces.find(name);
    if (it == faces.end())
        it = faces.insert(name, lookUpFace(name));
    // The copy is made before the lock is released, so a later insert that moves the table's
    // entries cannot disturb it.
    return *it;
}

std::vector<TKFontCatalog::Family> TKFontCatalog::families()
{
    struct Member {
        int weight, slant, width;
        QString postScriptName;
    };
    QMap<QString, std::vector<Member>> members;
    {
        // Held only while fontconfig is in use; the sorting below works on local data.
        std::lock_guard lock(fontCatalogMutex());
        listFonts(FcPatternCreate(), {FC_FAMILY, FC_POSTSCRIPT_NAME, FC_WEIGHT, FC_SLANT, FC_WIDTH}, [&](FcPattern* font) {
            const QString family = fontconfigString(font, FC_FAMILY);
            if (family.isEmpty())
                return;
            // Creates the entry before the PostScript name is checked, so a family without any
            // such name is still listed, with no styles.
            std::vector<Member>& list = members[family];
            const QString postScriptName = fontconfigString(font, FC_POSTSCRIPT_NAME);
            if (!postScriptName.isEmpty())
                list.push_back({fontconfigInteger(font, FC_WEIGHT), fontconfigInteger(font, FC_SLANT),
                                fontconfigInteger(font, FC_WIDTH), postScriptName});
        });
    }
    std::vector<Family> families;
    for (auto it = members.begin(); it != members.end(); ++it) {
        std::vector<Member>& list = it.value();
        std::sort(list.begin(), list.end(), [](const Member& a, const Member& b) {
            // Weight decides first: weight 80 with slant 100 comes before weight 200 with slant 0.
            return std::tie(a.weight, a.slant, a.width, a.postScriptName) <
                   std::tie(b.weight, b.slant, b.width, b.postScriptName);
        });
        Family family{it.key(), std::nullopt};
        if (!list.empty()) {
            QStringList styles;
            // A PostScript name found more than once is kept at its first place in the sorted
            // order.
            for (const Member& member : list)
                if (!styles.contains(member.postScriptName))
                    styles << member.postScriptName;
            family.styles = styles;
        }
        families.push_back(std::move(family));
    }
    // The map is ordered case-sensitively. The stable sort keeps that order for names that differ
    // only in case, so "ABC" stays before "abc".
    std::stable_sort(families.begin(), families.end(), [](const Family& a, const Family& b) {
        return a.family.compare(b.family, Qt::CaseInsensitive) < 0;
    });
    return families;
}
