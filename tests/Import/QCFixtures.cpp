/*
 * Builds Quartz Composer compositions in memory for the import tests, as nested dictionaries, and
 * turns them into property list bytes. Small helpers shape the common parts: node makes a patch
 * record, portStates wraps input values, connection links two nodes by key, and topDictionary puts
 * a root state inside the outermost record. The composition functions fill a state through these
 * helpers, and binary or xml then writes the result out. Keys and port names are not checked
 * against each other, so a misspelt one goes into the data unnoticed. Fixtures on disk are reached
 * through fixturePath and readFixture.
 */
#include "QCFixtures.h"

#include "Format/TKTypedStreamTestWriter.h"
#include "TKCompositionConstants.h"
#include "TKPropertyList.h"

#include <QFile>

using C = TKCompositionConstants;

namespace qcfixtures {

// The name and position go in as one archived value, not as a plain dictionary, so a reader has to
// unpack the archive before it sees either.
TKValue userInfo(const QString& name, QPointF position)
{
    return TKTypedStreamTestWriter::archive(TKDictionary::make({{QStringLiteral("name"), name}, {QStringLiteral("position"), position}}));
}

// A patch record holds its key among its siblings, its class, an optional identifier and a state
// with everything specific to it. A macro is an ordinary record whose state has a node list of its
// own.
TKDictionaryPtr node(const QString& key, const QString& className, const TKDictionaryPtr& state, const QString& identifier)
{
    const TKDictionaryPtr record = TKDictionary::make({{C::TKCompositionPatchNodeKeyKey, key}, {C::TKCompositionPatchClassKey, className}});
    // Without an identifier the entry is left out altogether instead of being stored as an empty
    // string. It matters where one class stands for several patches, as QCImageFilter does for
    // CIBloom and CICrop.
    if (!identifier.isEmpty())
        record->insert(C::TKCompositionPatchClassIdentifierKey, identifier);
    record->insert(C::TKCompositionPatchStateKey, state);
    return record;
}

// Each value is wrapped in a dictionary of its own under the port value key, so inputPeriod with
// 2.0 becomes inputPeriod holding a dictionary whose single entry is 2.0. No values give an empty
// dictionary, not null.
TKDictionaryPtr portStates(const Entries& values)
{
    const TKDictionaryPtr states = TKDictionary::make();
    for (const auto& [key, value] : values)
        states->insert(key, TKDictionary::make({{C::TKPortValue, value}}));
    return states;
}

// Both ends name nodes by key, so a connection belongs in the state of the macro whose node list
// holds those nodes. The source comes before the destination; all four arguments are strings, so
// swapped ones compile just as well.
TKDictionaryPtr connection(const QString& sourceNode, const QString& sourcePort, const QString& destinationNode,
                           const QString& destinationPort)
{
    return TKDictionary::make({{C::TKCompositionPatchConnectionSourceNodeKey, sourceNode},
                               {C::TKCompositionPatchConnectionSourcePortKey, sourcePort},
                               {C::TKCompositionPatchConnectionDestinationNodeKey, destinationNode},
                               {C::TKCompositionPatchConnectionDestinationPortKey, destinationPort}});
}

// The root patch is itself a node record, of class QCPatch, so the way from the top to the nodes
// leads through the root patch entry and then its state. imageKernelWithHelpersComposition takes
// that path to edit a finished composition.
TKDictionaryPtr topDictionary(const TKDictionaryPtr& rootState)
{
    return TKDictionary::make({
        {C::TKCompositionRootPatchKey, node(QStringLiteral("root"), QStringLiteral("QCPatch"), rootState)},
        {C::TKCompositionFileFrameworkVersion, QStringLiteral("154")},
    });
}

namespace {

// Taking an initializer list of TKValue lets a call pass records or plain strings, since each
// element converts on the way in.
TKArrayPtr list(std::initializer_list<TKValue> values)
{
    return std::make_shared<TKArray>(values);
}

} // namespace

// Nests two macros deep: the root holds Clear_1 and Macro_1, Macro_1 holds Macro_2, and the wave
// generator and sprite sit inside Macro_2. The innermost records are built first because a
// parent's node list takes them ready made. QCDocumentTest walks the same keys, Macro_1, Macro_2
// and LFO_1, in sample.qtz.
TKDictionaryPtr sampleComposition()
{
    const TKDictionaryPtr wave = node(QStringLiteral("LFO_1"), QStringLiteral("QCLFO"),
                                      TKDictionary::make({
                                          {C::TKCompositionPatchUserInfoKey, userInfo(QStringLiteral("Wave"), {10, 20})},
                                          {QStringLiteral("ivarInputPortStates"),
                                           portStates({{QStringLiteral("inputPeriod"), 2.0}, {QStringLiteral("inputAmplitude"), 0.5}})},
                                      }));
    // The _enable input is stored in a group of its own, systemInputPortStates, beside the ivar
    // group, so a reader has to collect inputs from both.
    const TKDictionaryPtr sprite = node(QStringLiteral("Sprite_1"), QStringLiteral("QCSprite"),
                                        TKDictionary::make({
                                            {C::TKCompositionPatchUserInfoKey, userInfo(QStringLiteral("Dot"), {200, -40})},
                                            {QStringLiteral("ivarInputPortStates"),
                                             portStates({{QStringLiteral("inputWidth"), 0.25}, {QStringLiteral("inputHeight"), 0.5}})},
                                            {QStringLiteral("systemInputPortStates"), portStates({{QStringLiteral("_enable"), true}})},
                                        }));
    // One output feeds three inputs of the sprite. inputX and inputY have no stored value there,
    // so they depend on the connection alone. inputSparkle is no input of Quartz Composer's
    // sprite, so an importer has to cope with a link that ends at an unknown port.
    const TKDictionaryPtr inner = node(
        QStringLiteral("Macro_2"), QStringLiteral("QCPatch"),
        TKDictionary::make({
            {C::TKCompositionPatchUserInfoKey, userInfo(QStringLiteral("Inner"), {30, -20})},
            {C::TKCompositionPatchNodesKey, list({wave, sprite})},
            {C::TKCompositionPatchConnectionsKey,
             TKDictionary::make({
                 {QStringLiteral("connection_1"),
                  connection(QStringLiteral("LFO_1"), QStringLiteral("outputValue"), QStringLiteral("Sprite_1"), QStringLiteral("inputX"))},
                 {QStringLiteral("connection_2"),
                  connection(QStringLiteral("LFO_1"), QStringLiteral("outputValue"), QStringLiteral("Sprite_1"), QStringLiteral("inputY"))},
                 {QStringLiteral("connection_3"), connection(QStringLiteral("LFO_1"), QStringLiteral("outputValue"),
                                                             QStringLiteral("Sprite_1"), QStringLiteral("inputSparkle"))},
             })},
        }));
    const TKDictionaryPtr billboard = node(QStringLiteral("Billboard_1"), QStringLiteral("QCBillboard"),
                                           TKDictionary::make({
                                               {C::TKCompositionPatchUserInfoKey, userInfo(QStringLiteral("Board"), {-50, 70})},
                                               {QStringLiteral("ivarInputPortStates"), portStates({{QStringLiteral("inputScale"), 0.75}})},
                                           }));
    // Operations are numbered from 1 up to numberOfOperations, each with an operation and an
    // operand entry. How many of these inputs there are follows from the count, so a reader needs
    // that setting before it can place the values in customInputPortStates.
    const TKDictionaryPtr math = node(QStringLiteral("Math_1"), QStringLiteral("QCMath"),
                                      TKDictionary::make({
                                          {QStringLiteral("numberOfOperations"), 2},
                                          {QStringLiteral("customInputPortStates"),
                                           portStates({{QStringLiteral("operation_1"), 0},
                                                       {QStringLiteral("operand_1"), 3.0},
                                                       {QStringLiteral("operation_2"), 5},
                                                       {QStringLiteral("operand_2"), 2.0}})},
                                      }));
    // Quartz Composer has no such class. The record carries one setting and no user info, port
    // states or connections, so a reader has nothing but the class name and that setting to keep.
    const TKDictionaryPtr unknown = node(QStringLiteral("Mystery_1"), QStringLiteral("QCMysteryPatch"),
                                         TKDictionary::make({{QStringLiteral("mysterySetting"), 7}}));
    const TKDictionaryPtr outer = node(QStringLiteral("Macro_1"), QStringLiteral("QCPatch"),
                                       TKDictionary::make({
                                           {C::TKCompositionPatchUserInfoKey, userInfo(QStringLiteral("Outer"), {100, 50})},
                                           {C::TKCompositionPatchNodesKey, list({inner, billboard, math, unknown})},
                                       }));
    // The two buffer switches are plain settings in the state, not port states, so they are not
    // wrapped in a value dictionary as an input such as inputWidth is.
    const TKDictionaryPtr clear = node(QStringLiteral("Clear_1"), QStringLiteral("QCClear"),
                                       TKDictionary::make({{C::TKCompositionPatchUserInfoKey, userInfo(QStringLiteral("Clear"), {0, 0})},
                                                          {QStringLiteral("clearDepthBuffer"), true},
                                                          {QStringLiteral("clearColorBuffer"), true}}));
    return topDictionary(TKDictionary::make({{C::TKCompositionPatchNodesKey, list({clear, outer})}}));
}

// Gathers records that the class name alone does not settle: ten need their identifier as well,
// and the Math record needs its operation count. There are no connections, so each node can be
// checked by itself.
TKDictionaryPtr rewrittenClassesComposition()
{
    const auto nodes = std::make_shared<TKArray>();
    // Class and identifier pairs. QCStructureMember appears three times, as index, key and
    // keyAtIndex, so a mapping by class alone would merge them. The last pair gives a patch class,
    // QCSprite, as the identifier of a plug-in record.
    const std::vector<std::pair<const char*, const char*>> identified = {
        {"QCColorFromComponents", "rgb"}, {"QCColorFromComponents", "hsl"}, {"QCColorToComponents", "rgb"},
        {"QCColorToComponents", "hsl"},   {"QCStructureMember", "index"},   {"QCStructureMember", "key"},
        {"QCStructureMember", "keyAtIndex"}, {"QCImageFilter", "CIGaussianBlur"}, {"QCImageFilter", "CIBloom"},
        {"QCPlugInPatch", "QCSprite"},
    };
    int serial = 0;
    // serial is raised before use, so the keys run from Node_1 to Node_10 in table order, and
    // inserting a pair shifts the keys after it. The identifier doubles as the patch's name in the
    // user info.
    for (const auto& [className, identifier] : identified)
        nodes->push_back(node(QStringLiteral("Node_%1").arg(++serial), QString::fromUtf8(className),
                              TKDictionary::make({{C::TKCompositionPatchUserInfoKey, userInfo(QString::fromUtf8(identifier), {1, 2})}}),
                              QString::fromUtf8(identifier)));
    // Three operations are counted but operand_2 is not stored, so a reader has to supply that
    // operand itself and must not move operand_3 into the gap.
    nodes->push_back(node(QStringLiteral("Math_1"), QStringLiteral("QCMath"),
                          TKDictionary::make({{QStringLiteral("numberOfOperations"), 3},
                                              {QStringLiteral("customInputPortStates"),
                                               portStates({{QStringLiteral("operation_1"), 6},
                                                           {QStringLiteral("operand_1"), 1.5},
                                                           {QStringLiteral("operation_2"), 4},
                                                           {QStringLiteral("operation_3"), 1},
                                                           {QStringLiteral("operand_3"), 2.0}})}})));
    return topDictionary(TKDictionary::make({{C::TKCompositionPatchNodesKey, nodes}}));
}

// Makes a composition of a chosen size: the patches are spread over the macros and cycle through
// six kinds. Sprites inside iterators come on top of the count, so 12 patches in one macro hold
// two more. With no macros the loop does not run, so nothing is divided by zero and the root's
// node list is empty.
TKDictionaryPtr largeComposition(int patches, int macros, bool withUserInfo)
{
    // What is stored for one class: inputs become port states, settings go straight into the
    // state, and the targets receive the connections made in the loop.
    struct Kind {
        QString className;
        Entries inputs;
        QString firstTarget, secondTarget; // inputs the two connections end at
        Entries settings;
    };
    // The order carries meaning. Index 0 has to stay the wave generator, because the first patch
    // of each group of six is the source whose outputValue gets connected. Index 1 has to stay the
    // sprite, because iterators borrow it for their inner node.
    const std::vector<Kind> kinds = {
        {"QCLFO", {{"inputPeriod", 2.0}, {"inputAmplitude", 0.5}}, "inputPhase", "inputOffset", {}},
        {"QCSprite", {{"inputWidth", 0.1}, {"inputHeight", 0.1}}, "inputX", "inputY", {{"antialiasing", false}}},
        {"QCBillboard", {{"inputScale", 0.5}}, "inputX", "inputY", {{"sizeMode", "autoHeight"}}},
        {"QCClear", {{"_enable", true}}, "_enable", "inputColor", {{"clearDepthBuffer", true}, {"clearColorBuffer", true}}},
        {"QCGradient", {{"inputDirection", 1}}, "inputDirection", "_enable", {{"numberOfPoints", 2}}},
        {"QCIterator", {{"inputCount", 3}}, "inputCount", "_enable", {}},
    };
    const int kindCount = int(kinds.size());
    const auto rootNodes = std::make_shared<TKArray>();
    for (int m = 0; m < macros; ++m) {
        // Rounding both bounds down the same way makes the shares meet without gap or overlap and
        // add up to patches. For 10 patches in 3 macros, first is 0, 3 and 6, and count is 3, 3
        // and 4.
        const int first = patches * m / macros;
        const int count = patches * (m + 1) / macros - first;
        const auto nodes = std::make_shared<TKArray>();
        const TKDictionaryPtr connections = TKDictionary::make();
        // The number passed in runs across the whole composition, as first + k, so the keys stay
        // unique between macros too.
        auto id = [](int index) { return QStringLiteral("Patch_%1").arg(index); };
        for (int k = 0; k < count; ++k) {
            // k starts from 0 in each macro, so the first patch of a macro is a wave generator
            // however the shares fall.
            const Kind& kind = kinds[size_t(k % kindCount)];
            const TKDictionaryPtr state = TKDictionary::make();
            for (const auto& [key, value] : kind.settings)
                state->insert(key, value);
            state->insert(QStringLiteral("ivarInputPortStates"), portStates(kind.inputs));
            // Patches are laid out ten to a row, 40 apart, with each row 30 lower: k = 23 lands at
            // (120, -60). The name uses the number across the composition, while the position
            // starts again in each macro.
            if (withUserInfo)
                state->insert(C::TKCompositionPatchUserInfoKey,
                              userInfo(QStringLiteral("Patch %1").arg(first + k), QPointF(40.0 * (k % 10), -30.0 * (k / 10))));
            // An iterator holds a sprite, which gives it its "Enable" input.
            if (kind.className == QLatin1String("QCIterator")) {
                // This state repeats the antialiasing setting by hand and takes only the inputs
                // from the sprite kind, so a change to that kind's settings does not reach it. No
                // connection refers to the inner sprite.
                const TKDictionaryPtr inner = TKDictionary::make({{QStringLiteral("ivarInputPortStates"), portStates(kinds[1].inputs)},
                                                                  {QStringLiteral("antialiasing"), false}});
                if (withUserInfo)
                    inner->insert(C::TKCompositionPatchUserInfoKey, userInfo(QStringLiteral("Inner %1").arg(first + k), QPointF(0, 0)));
                state->insert(C::TKCompositionPatchNodesKey,
                              std::make_shared<TKArray>(TKArray{node(id(first + k) + QStringLiteral("_sprite"), kinds[1].className, inner)}));
            }
            nodes->push_back(node(id(first + k), kind.className, state));
            // The wave generator of this patch's group drives it; a wave generator is driven by the
            // one of the group before (the last group's for the first).
            int source = k - k % kindCount;
            // A wave generator is the start of its own group and would otherwise drive itself. k =
            // 8 keeps source 6; k = 6 moves to 0; k = 0 in a macro of 20 moves to 19 / 6 * 6 = 18.
            // The generators of a macro with more than six patches therefore form a ring, and
            // following the connections backwards there does not end.
            if (source == k)
                source = k >= kindCount ? k - kindCount : (count - 1) / kindCount * kindCount;
            // This remains true only for k = 0 in a macro of six patches or fewer, which has no
            // other wave generator. That patch gets no connections.
            if (source == k)
                continue;
            // The patch number and the target are both part of the connection's key, which keeps
            // the two links of a patch apart from each other and from the rest. The source may be
            // a node not built yet, as 18 is while k is 0; that works because a connection holds
            // only keys.
            for (const QString& target : {kind.firstTarget, kind.secondTarget})
                connections->insert(QStringLiteral("connection_%1_%2").arg(first + k).arg(target),
                                    connection(id(first + source), QStringLiteral("outputValue"), id(first + k), target));
        }
        // A macro without patches is still written, with an empty node list and empty connections.
        // With 2 patches in 3 macros the shares are 0, 1 and 1.
        const TKDictionaryPtr macroState = TKDictionary::make({{C::TKCompositionPatchNodesKey, nodes},
                                                               {C::TKCompositionPatchConnectionsKey, connections}});
        if (withUserInfo)
            macroState->insert(C::TKCompositionPatchUserInfoKey, userInfo(QStringLiteral("Macro %1").arg(m), QPointF(100.0 * m, 0)));
        rootNodes->push_back(node(QStringLiteral("Macro_%1").arg(m), QStringLiteral("QCPatch"), macroState));
    }
    return topDictionary(TKDictionary::make({{C::TKCompositionPatchNodesKey, rootNodes}}));
}

// Puts five nodes directly in the root, with one connection from the interpolation to the sphere.
// The other inputs keep their stored values, which are spread over the custom and ivar groups
// depending on the patch.
TKDictionaryPtr authoredComposition()
{
    // Accepts C string keys, which keeps the records below short. Nothing ties these keys to
    // TKCompositionConstants, so entries such as userInfo and nodes have to be spelled as a reader
    // expects them.
    const auto state = [](std::initializer_list<std::pair<const char*, TKValue>> entries) {
        const TKDictionaryPtr made = TKDictionary::make();
        for (const auto& [key, value] : entries)
            made->insert(QString::fromUtf8(key), value);
        return made;
    };
    // The timebase is a setting with a text value, while the two end values and the duration are
    // inputs in the custom group.
    const TKDictionaryPtr interpolation =
        node(QStringLiteral("Interpolation_1"), QStringLiteral("QCInterpolation"),
             state({{"timebase", "parent"},
                    {"customInputPortStates",
                     portStates({{"inputValue1", 0.0}, {"inputValue2", 10.0}, {"inputDuration", 1.0}})}}));
    // inputValue is stored as the integer 768 and operand_1 as the floating-point 2.0, so a reader
    // has to accept both kinds of number. The two also sit in different groups of the same patch.
    const TKDictionaryPtr math = node(QStringLiteral("Math_1"), QStringLiteral("QCMath"),
                                      state({{"numberOfOperations", 1},
                                             {"customInputPortStates", portStates({{"operation_1", 0}, {"operand_1", 2.0}})},
                                             {"ivarInputPortStates", portStates({{"inputValue", 768}})}}));
    // The count says 257 operations but only the first is stored, so a reader has to find values
    // for the other 256 itself.
    const TKDictionaryPtr deepMath = node(QStringLiteral("Math_2"), QStringLiteral("QCMath"),
                                          state({{"numberOfOperations", 257},
                                                 {"customInputPortStates", portStates({{"operation_1", 0}, {"operand_1", 2.0}})}}));
    const TKDictionaryPtr sphere = node(QStringLiteral("Sphere_1"), QStringLiteral("QCSphere"),
                                        state({{"ivarInputPortStates", portStates({{"inputScale", 0.5}})},
                                               {"slices", 12},
                                               {"stacks", 6}}));
    // Archived here directly because userInfo writes only a name and a position, while this macro
    // also has a zoom factor and a scrolling offset.
    const TKValue macroInfo = TKTypedStreamTestWriter::archive(TKDictionary::make({
        {QStringLiteral("zoomFactor"), 1.25},
        {QStringLiteral("scrolling"), QPointF(-212, 10)},
        {QStringLiteral("position"), QPointF(320, -352)},
        {QStringLiteral("name"), QStringLiteral("Bouncing")},
    }));
    // The node list is present but empty, which is not the same record as one without a nodes
    // entry.
    const TKDictionaryPtr macro = node(QStringLiteral("Macro_1"), QStringLiteral("QCPatch"),
                                       state({{"userInfo", macroInfo}, {"nodes", list({})}}));
    return topDictionary(TKDictionary::make({
        {C::TKCompositionPatchNodesKey, list({interpolation, math, deepMath, sphere, macro})},
        {C::TKCompositionPatchConnectionsKey,
         TKDictionary::make({{QStringLiteral("connection_1"), connection(QStringLiteral("Interpolation_1"), QStringLiteral("outputValue"),
                                                                         QStringLiteral("Sphere_1"), QStringLiteral("inputX"))}})},
    }));
}

// Wraps the script in a keyed archive, since the code entry holds archived bytes and not plain
// text. The archive becomes a binary property list of its own, and the composition carries those
// bytes as data, so a reader has to parse twice to reach the script.
TKDictionaryPtr scriptComposition(const QString& script)
{
    // Objects refer to each other by their index in $objects, which fixes the order of that list.
    // The root is 1, the string object; its $class is 2, the class record; index 0 is the $null
    // entry that a keyed archive starts with. Moving an element means changing these numbers.
    const TKValue archive(TKDictionary::make({
        {QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
        {QStringLiteral("$version"), int64_t(100000)},
        {QStringLiteral("$top"), TKValue(TKDictionary::make({{QStringLiteral("root"), int64_t(1)}}))},
        {QStringLiteral("$objects"),
         TKValue(list({QStringLiteral("$null"),
                       TKValue(TKDictionary::make({{QStringLiteral("$class"), int64_t(2)}, {QStringLiteral("NS.string"), script}})),
                       TKValue(TKDictionary::make({{QStringLiteral("$classname"), QStringLiteral("NSMutableString")},
                                                   {QStringLiteral("$classes"),
                                                    TKValue(list({QStringLiteral("NSMutableString"), QStringLiteral("NSString"),
                                                                  QStringLiteral("NSObject")}))}}))}))},
    }));
    // If the archive cannot be written, code holds empty bytes and the composition is returned all
    // the same. The value for A is stored whatever the script says, so a caller that wants the 2.0
    // used has to pass a script with an input of that name.
    const TKDictionaryPtr state = TKDictionary::make({
        {QStringLiteral("plugInState"),
         TKValue(TKDictionary::make({{QStringLiteral("code"), TKPropertyList::writeBinary(archive).value_or(QByteArray())}}))},
        {QStringLiteral("customInputPortStates"), TKValue(portStates({{QStringLiteral("A"), 2.0}}))},
    });
    return topDictionary(TKDictionary::make(
        {{C::TKCompositionPatchNodesKey, list({node(QStringLiteral("LUA_1"), QStringLiteral("QCLUAPlugIn"), state)})}}));
}

// A straight image chain: a 64 by 32 picture goes through a blur and a crop to a billboard. Both
// filters have the class QCImageFilter, so only their identifiers tell a reader which filter to
// make.
TKDictionaryPtr imageFilterComposition()
{
    // Makes a whole state out of one port state group, so it suits only patches that store nothing
    // else.
    const auto states = [](const char* group, const Entries& values) {
        return TKDictionary::make({{QString::fromUtf8(group), portStates(values)}});
    };
    const TKDictionaryPtr innerClear = node(QStringLiteral("Clear_2"), QStringLiteral("QCClear"), TKDictionary::make());
    const TKDictionaryPtr sprite = node(QStringLiteral("Sprite_1"), QStringLiteral("QCSprite"),
                                        states("ivarInputPortStates", {{QStringLiteral("inputWidth"), 1.0},
                                                                       {QStringLiteral("inputHeight"), 0.5}}));
    // The inner clear and sprite are in this patch's own node list, so they draw into its image
    // and not with the root's patches.
    const TKDictionaryPtr renderInImage = node(
        QStringLiteral("RenderInImage_1"), QStringLiteral("QCRenderInImage"),
        TKDictionary::make({
            {C::TKCompositionPatchNodesKey, list({innerClear, sprite})},
            {QStringLiteral("ivarInputPortStates"),
             portStates({{QStringLiteral("inputWidth"), 64}, {QStringLiteral("inputHeight"), 32}})},
        }));
    const TKDictionaryPtr blur = node(QStringLiteral("Blur_1"), QStringLiteral("QCImageFilter"),
                                      states("customInputPortStates", {{QStringLiteral("inputRadius"), 2.0}}),
                                      QStringLiteral("CIGaussianBlur"));
    // CICrop takes a single rectangle, stored here as four inputs: X and Y for the origin, Z for
    // the width and W for the height. The window runs from 20 to 52 across and from 12 to 28
    // upwards, which lies within the 64 by 32 image.
    const TKDictionaryPtr crop = node(QStringLiteral("Crop_1"), QStringLiteral("QCImageFilter"),
                                      states("customInputPortStates", {{QStringLiteral("inputRectangle_X"), 20.0},
                                                                       {QStringLiteral("inputRectangle_Y"), 12.0},
                                                                       {QStringLiteral("inputRectangle_Z"), 32.0},
                                                                       {QStringLiteral("inputRectangle_W"), 16.0}}),
                                      QStringLiteral("CICrop"));
    const TKDictionaryPtr billboard = node(QStringLiteral("Billboard_1"), QStringLiteral("QCBillboard"), TKDictionary::make());
    const TKDictionaryPtr clear = node(QStringLiteral("Clear_1"), QStringLiteral("QCClear"), TKDictionary::make());
    // The connections set the order of the filters, not the node list. With the two filters
    // swapped, the blur would spread past the crop's rectangle and the billboard would get a
    // larger image.
    return topDictionary(TKDictionary::make({
        {C::TKCompositionPatchNodesKey, list({clear, renderInImage, blur, crop, billboard})},
        {C::TKCompositionPatchConnectionsKey,
         TKDictionary::make({
             {QStringLiteral("connection_1"), connection(QStringLiteral("RenderInImage_1"), QStringLiteral("outputImage"),
                                                         QStringLiteral("Blur_1"), QStringLiteral("inputImage"))},
             {QStringLiteral("connection_2"), connection(QStringLiteral("Blur_1"), QStringLiteral("outputImage"),
                                                         QStringLiteral("Crop_1"), QStringLiteral("inputImage"))},
             {QStringLiteral("connection_3"), connection(QStringLiteral("Crop_1"), QStringLiteral("outputImage"),
                                                         QStringLiteral("Billboard_1"), QStringLiteral("inputImage"))},
         })},
    }));
}

// The filter has no image stored or connected, so this composition exercises the reading of its
// inputs and gives it no picture to work on.
TKDictionaryPtr colorMonochromeComposition()
{
    // A colour is a dictionary of components, which portStates then wraps in the value dictionary,
    // so a reader has to go down two levels. The four components all differ, so a swapped pair
    // would show.
    const TKDictionaryPtr color = TKDictionary::make({{QStringLiteral("red"), 0.2},
                                                      {QStringLiteral("green"), 0.5},
                                                      {QStringLiteral("blue"), 0.9},
                                                      {QStringLiteral("alpha"), 1.0}});
    const TKDictionaryPtr monochrome =
        node(QStringLiteral("Monochrome_1"), QStringLiteral("QCImageFilter"),
             TKDictionary::make({{QStringLiteral("customInputPortStates"),
                                  portStates({{QStringLiteral("inputColor"), TKValue(color)},
                                              {QStringLiteral("inputIntensity"), 0.6}})}}),
             QStringLiteral("CIColorMonochrome"));
    return topDictionary(TKDictionary::make({{C::TKCompositionPatchNodesKey, list({monochrome})}}));
}

// Only the time is stored. The two images that a dissolve blends are neither stored nor connected,
// so a reader has to know those inputs from the identifier. At 0.3 the blend is uneven, so
// swapping the images would change the result, which it would not at 0.5.
TKDictionaryPtr dissolveTransitionComposition()
{
    const TKDictionaryPtr dissolve =
        node(QStringLiteral("Dissolve_1"), QStringLiteral("QCImageFilter"),
             TKDictionary::make({{QStringLiteral("customInputPortStates"),
                                  portStates({{QStringLiteral("inputTime"), 0.3}})}}),
             QStringLiteral("CIDissolveTransition"));
    return topDictionary(TKDictionary::make({{C::TKCompositionPatchNodesKey, list({dissolve})}}));
}

TKDictionaryPtr bloomUnsharpMaskComposition()
{
    const TKDictionaryPtr bloom =
        node(QStringLiteral("Bloom_1"), QStringLiteral("QCImageFilter"),
             TKDictionary::make({{QStringLiteral("customInputPortStates"),
                                  portStates({{QStringLiteral("inputRadius"), 2.0}, {QStringLiteral("inputIntensity"), 0.8}})}}),
             QStringLiteral("CIBloom"));
    const TKDictionaryPtr unsharpMask =
        node(QStringLiteral("UnsharpMask_1"), QStringLiteral("QCImageFilter"),
             TKDictionary::make({{QStringLiteral("customInputPortStates"),
                                  portStates({{QStringLiteral("inputRadius"), 1.5}, {QStringLiteral("inputIntensity"), 1.2}})}}),
             QStringLiteral("CIUnsharpMask"));
    return topDictionary(TKDictionary::make({
        {C::TKCompositionPatchNodesKey, list({bloom, unsharpMask})},
        {C::TKCompositionPatchConnectionsKey,
         TKDictionary::make({{QStringLiteral("connection_1"),
                              connection(QStringLiteral("Bloom_1"), QStringLiteral("outputImage"),
                                         QStringLiteral("UnsharpMask_1"), QStringLiteral("inputImage"))}})},
    }));
}

// Passes a 64 by 32 image through the given kernel to a billboard. The first connection ends at an
// input called image, so the kernel must give its sampler that name, or the caller must redirect
// the link as imageKernelWithHelpersComposition does. The text is stored unchecked, so a kernel
// that does not compile can be passed too.
TKDictionaryPtr imageKernelComposition(const QString& kernel)
{
    const TKDictionaryPtr sprite =
        node(QStringLiteral("Sprite_1"), QStringLiteral("QCSprite"),
             TKDictionary::make({{QStringLiteral("ivarInputPortStates"),
                                  portStates({{QStringLiteral("inputWidth"), 1.0}, {QStringLiteral("inputHeight"), 0.5}})}}));
    const TKDictionaryPtr renderInImage = node(
        QStringLiteral("RenderInImage_1"), QStringLiteral("QCRenderInImage"),
        TKDictionary::make({
            {C::TKCompositionPatchNodesKey,
             list({node(QStringLiteral("Clear_2"), QStringLiteral("QCClear"), TKDictionary::make()), sprite})},
            {QStringLiteral("ivarInputPortStates"),
             portStates({{QStringLiteral("inputWidth"), 64}, {QStringLiteral("inputHeight"), 32}})},
        }));
    // The state holds the source alone and lists no inputs, so a reader has to work them out from
    // the kernel's parameters.
    const TKDictionaryPtr imageKernel = node(QStringLiteral("ImageKernel_1"), QStringLiteral("QCImageKernel"),
                                             TKDictionary::make({{QStringLiteral("sourceCode"), kernel}}));
    const TKDictionaryPtr billboard = node(QStringLiteral("Billboard_1"), QStringLiteral("QCBillboard"), TKDictionary::make());
    const TKDictionaryPtr clear = node(QStringLiteral("Clear_1"), QStringLiteral("QCClear"), TKDictionary::make());
    // Callers find ImageKernel_1 by its key and add nodes to this list, such as LFO_1 and
    // GLSLShader_1, so a new node here must not take one of those keys.
    return topDictionary(TKDictionary::make({
        {C::TKCompositionPatchNodesKey, list({clear, renderInImage, imageKernel, billboard})},
        {C::TKCompositionPatchConnectionsKey,
         TKDictionary::make({
             {QStringLiteral("connection_1"), connection(QStringLiteral("RenderInImage_1"), QStringLiteral("outputImage"),
                                                         QStringLiteral("ImageKernel_1"), QStringLiteral("image"))},
             {QStringLiteral("connection_2"), connection(QStringLiteral("ImageKernel_1"), QStringLiteral("outputImage"),
                                                         QStringLiteral("Billboard_1"), QStringLiteral("inputImage"))},
         })},
    }));
}

// step gives 1 once its second argument reaches the first, so inside is 1 up to and including the
// radius. Around a centre of (32, 16), the point (35, 20) is 5 away, within 6.0, and gets the
// dimmed pixel; (39, 16) is 7 away and turns blue. tinted scales the colour and leaves alpha
// alone. The helpers stand ahead of the kernel, so a reader that took the first function for the
// kernel would find the wrong parameters.
QString spotlightKernel()
{
    // imageKernelWithHelpersComposition stores or connects values for src, sigma_c and center by
    // name, the last split into center_X and center_Y because it is a vec2. Renaming a parameter
    // here means changing it there too.
    return QStringLiteral("// Within a radius of a point the picture, dimmed; elsewhere blue.\n"
                          "float inside(vec2 p, vec2 c, float r)\n"
                          "{\n"
                          "  return step(length(p - c), r);\n"
                          "}\n"
                          "\n"
                          "vec4 tinted(vec4 pixel, float amount)\n"
                          "{\n"
                          "  return vec4(pixel.rgb * amount, pixel.a);\n"
                          "}\n"
                          "\n"
                          "kernel vec4 spotlight(sampler src, float sigma_c, vec2 center)\n"
                          "{\n"
                          "  vec4 pixel = sample(src, samplerCoord(src));\n"
                          "  return inside(destCoord(), center, 6.0) > 0.5 ? tinted(pixel, sigma_c) : vec4(0.0, 0.0, 1.0, 1.0);\n"
                          "}\n");
}

// Edits a finished imageKernelComposition in place and relies on the pointers taken from top
// reaching the nested containers themselves. The centre is given twice, stored as (30, 14) and
// connected as (32, 16), so a reader that ignored the connections would put the spot 2 off on each
// axis.
TKDictionaryPtr imageKernelWithHelpersComposition()
{
    const TKDictionaryPtr top = imageKernelComposition(spotlightKernel());
    const TKDictionaryPtr root = top->value(C::TKCompositionRootPatchKey).dictionary()->value(C::TKCompositionPatchStateKey).dictionary();
    const TKArrayPtr nodes = root->value(C::TKCompositionPatchNodesKey).array();
    const TKDictionaryPtr connections = root->value(C::TKCompositionPatchConnectionsKey).dictionary();
    // Nodes are kept in a list, so the kernel's record has to be found by its key. The generators
    // are appended after this search.
    for (size_t i = 0; i < nodes->size(); ++i) {
        const TKDictionaryPtr record = (*nodes)[i].dictionary();
        if (record->value(C::TKCompositionPatchNodeKeyKey).string() == QStringLiteral("ImageKernel_1"))
            record->value(C::TKCompositionPatchStateKey)
                .dictionary()
                ->insert(QStringLiteral("customInputPortStates"),
                         portStates({{QStringLiteral("sigma_c"), 0.5}, {QStringLiteral("center_X"), 30.0},
                                     {QStringLiteral("center_Y"), 14.0}}));
    }
    // The middle of the 64 by 32 image, with the suffix of the kernel input that each half belongs
    // to.
    const std::pair<const char*, double> offsets[] = {{"X", 32.0}, {"Y", 16.0}};
    for (int i = 0; i < 2; ++i) {
        const QString key = QStringLiteral("LFO_%1").arg(i + 1);
        // With an amplitude of 0 the wave adds nothing, so each generator gives its offset at
        // every moment and the picture does not depend on the time it is rendered.
        nodes->push_back(TKValue(node(key, QStringLiteral("QCLFO"),
                                      TKDictionary::make({{QStringLiteral("ivarInputPortStates"),
                                                           portStates({{QStringLiteral("inputAmplitude"), 0.0},
                                                                       {QStringLiteral("inputOffset"), offsets[i].second}})}}))));
        // The base composition already uses connection_1 and connection_2, so these become
        // connection_3 to center_X and connection_4 to center_Y. The insert after the loop reuses
        // connection_1 so that the link to image gives way to one ending at src.
        connections->insert(QStringLiteral("connection_%1").arg(i + 3),
                            connection(key, QStringLiteral("outputValue"), QStringLiteral("ImageKernel_1"),
                                       QStringLiteral("center_") + QLatin1String(offsets[i].first)));
    }
    // The image reaches the kernel's sampler under its own name.
    connections->insert(QStringLiteral("connection_1"),
                        connection(QStringLiteral("RenderInImage_1"), QStringLiteral("outputImage"),
                                   QStringLiteral("ImageKernel_1"), QStringLiteral("src")));
    return top;
}

// The shader is a macro, and the sprite in its node list is what its two programs are applied to.
// Both texts are stored unchecked, so one that does not compile can be passed. The key
// GLSLShader_1 does not occur in imageKernelComposition, which lets a test move this record into
// that one's node list.
TKDictionaryPtr glslShaderComposition(const QString& vertex, const QString& fragment)
{
    const TKDictionaryPtr sprite = node(QStringLiteral("Sprite_1"), QStringLiteral("QCSprite"), TKDictionary::make());
    const TKDictionaryPtr shader = node(QStringLiteral("GLSLShader_1"), QStringLiteral("QCGLSLShader"),
                                        TKDictionary::make({{QStringLiteral("vertexShader"), vertex},
                                                            {QStringLiteral("fragmentShader"), fragment},
                                                            {C::TKCompositionPatchNodesKey, list({sprite})}}));
    const TKDictionaryPtr clear = node(QStringLiteral("Clear_1"), QStringLiteral("QCClear"), TKDictionary::make());
    return topDictionary(TKDictionary::make({{C::TKCompositionPatchNodesKey, list({clear, shader})}}));
}

// Sends the measured size of a 64 by 32 image to a sprite. The sprite stores no width or height of
// its own, so its size shows whether the values came through the connections.
TKDictionaryPtr imageDimensionsComposition()
{
    const TKDictionaryPtr renderInImage = node(
        QStringLiteral("RenderInImage_1"), QStringLiteral("QCRenderInImage"),
        TKDictionary::make({
            {C::TKCompositionPatchNodesKey, list({node(QStringLiteral("Clear_2"), QStringLiteral("QCClear"), TKDictionary::make())})},
            {QStringLiteral("ivarInputPortStates"),
             portStates({{QStringLiteral("inputWidth"), 64}, {QStringLiteral("inputHeight"), 32}})},
        }));
    const TKDictionaryPtr dimensions =
        node(QStringLiteral("ImageDimensions_1"), QStringLiteral("QCImageDimensions"), TKDictionary::make());
    const TKDictionaryPtr sprite = node(QStringLiteral("Sprite_1"), QStringLiteral("QCSprite"), TKDictionary::make());
    // The two sizes differ, so crossing the width and height connections would change the sprite's
    // shape.
    return topDictionary(TKDictionary::make({
        {C::TKCompositionPatchNodesKey, list({renderInImage, dimensions, sprite})},
        {C::TKCompositionPatchConnectionsKey,
         TKDictionary::make({
             {QStringLiteral("connection_1"), connection(QStringLiteral("RenderInImage_1"), QStringLiteral("outputImage"),
                                                         QStringLiteral("ImageDimensions_1"), QStringLiteral("inputImage"))},
             {QStringLiteral("connection_2"), connection(QStringLiteral("ImageDimensions_1"), QStringLiteral("outputWidth"),
                                                         QStringLiteral("Sprite_1"), QStringLiteral("inputWidth"))},
             {QStringLiteral("connection_3"), connection(QStringLiteral("ImageDimensions_1"), QStringLiteral("outputHeight"),
                                                         QStringLiteral("Sprite_1"), QStringLiteral("inputHeight"))},
         })},
    }));
}

// A failed write gives empty bytes and no error, so a caller that has to know must test for
// emptiness.
QByteArray binary(const TKDictionaryPtr& top)
{
    return TKPropertyList::writeBinary(TKValue(top)).value_or(QByteArray());
}

// Writes the same structure as binary in the other property list format, and a failure again shows
// only as empty bytes.
QByteArray xml(const TKDictionaryPtr& top)
{
    return TKPropertyList::writeXML(TKValue(top)).value_or(QByteArray());
}

// TK_FIXTURES_DIR has to be a string literal, because the compiler joins it with the one that
// follows, which already brings the separating slash. The path is returned whether or not the file
// exists.
QString fixturePath(const QString& name)
{
    return QStringLiteral(TK_FIXTURES_DIR "/qcimport/") + name;
}

// A missing or unreadable fixture gives the same empty bytes as an empty file, so a test has to
// rule that out before it relies on a comparison.
QByteArray readFixture(const QString& name)
{
    QFile file(fixturePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace qcfixtures
