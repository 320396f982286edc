#pragma once

// Quartz Composer compositions for the importer's tests, built in code. The files under
// tests/fixtures/qcimport are what sampleComposition() gives, written as a binary and as an XML
// property list; QCFixturesTest checks that they still are, and writes them anew when the
// environment variable TK_WRITE_FIXTURES is set.

#include "TKValue.h"

#include <QByteArray>
#include <QPointF>
#include <QString>

#include <utility>
#include <vector>

namespace qcfixtures {

using Entries = std::vector<std::pair<QString, TKValue>>;

// The archived user information of a patch: its name and its position in the editor.
TKValue userInfo(const QString& name, QPointF position);
// A node record: {"key", "class", "state"} (with "identifier" when one is given).
TKDictionaryPtr node(const QString& key, const QString& className, const TKDictionaryPtr& state,
                     const QString& identifier = QString());
// Port states: each key with {"value": value}.
TKDictionaryPtr portStates(const Entries& values);
TKDictionaryPtr connection(const QString& sourceNode, const QString& sourcePort, const QString& destinationNode,
                           const QString& destinationPort);
// A top dictionary with the root patch holding these nodes and connections.
TKDictionaryPtr topDictionary(const TKDictionaryPtr& rootState);

// Nested macros: the outer one holds the inner one, a billboard with "inputScale", a math node
// and a node of an unknown class; the inner one holds a wave generator driving a sprite through
// two connections, and a third connection to a port the sprite does not have. A clear at the top.
TKDictionaryPtr sampleComposition();

// One node of every class the importer rewrites or tells apart by "identifier" (a seed of the
// importer's fuzz corpus).
TKDictionaryPtr rewrittenClassesComposition();

// patches nodes spread evenly over macros at the top, of classes that translate (wave generator,
// sprite, billboard, clear, gradient, iterator in turn), each with input values under Quartz
// Composer keys, user information when asked (name and position), and two connections ending
// at it from a wave generator of its macro. Each iterator holds a sprite besides.
TKDictionaryPtr largeComposition(int patches, int macros, bool withUserInfo);

// Nodes as their authors' files store them: an interpolation on its parent's time driving a
// sphere's X, a math node with a stored "inputValue" of 768 and one operation, a math node of 257
// operations, a sphere sized by "inputScale" 0.5 with "slices" 12 and "stacks" 6, and a macro
// whose user information holds a zoom factor, two points (scrolling, position) and its name
// "Bouncing".
TKDictionaryPtr authoredComposition();

// A script node "LUA_1" of class "QCLUAPlugIn" whose state holds, under "plugInState", its "code":
// the script as a keyed archive of a mutable string (binary property list), as Quartz Composer
// stores it; its input A holds 2.
TKDictionaryPtr scriptComposition(const QString& script);
// An image rendered in a Render In Image (64 x 32 pixels: a clear and a white sprite of 1 x 0.5
// units in the middle) blurred by "CIGaussianBlur" (inputRadius 2, which grows it to 72 x 40),
// cropped by "CICrop" to the rectangle (20, 12, 32, 16) around the blurred sprite, and drawn by a
// billboard at the root after a clear.
TKDictionaryPtr imageFilterComposition();

// An image rendered in a Render In Image (64 x 32 pixels: a clear and a white sprite of 1 x 0.5
// units in the middle) through a "QCImageKernel" node whose state holds the kernel under
// "sourceCode" and drawn by a billboard at the root after a clear.
TKDictionaryPtr imageKernelComposition(const QString& kernel);

// The kernel of imageKernelWithHelpersComposition(): two helper functions before the function
// marked kernel, spotlight(sampler src, float sigma_c, vec2 center), which gives the picture
// times sigma_c within 6 pixels of center (image space, y upwards) and opaque blue elsewhere.
QString spotlightKernel();
// The Render In Image of imageKernelComposition() through a "QCImageKernel" node "ImageKernel_1"
// running spotlightKernel(), as Quartz Composer stores it: the text under "sourceCode", the port
// states of "sigma_c" (0.5), "center_X" (30) and "center_Y" (14) under "customInputPortStates",
// "center_X" and "center_Y" fed by two LFOs of amplitude 0 and offsets 32 and 16 ("LFO_1",
// "LFO_2"), the image on "src", "outputImage" drawn by a billboard after a clear.
TKDictionaryPtr imageKernelWithHelpersComposition();

// A "QCGLSLShader" node "GLSLShader_1" holding the two programs under "vertexShader" and
// "fragmentShader", with a sprite inside, after a clear.
TKDictionaryPtr glslShaderComposition(const QString& vertex, const QString& fragment);

// An image rendered in a Render In Image (64 x 32 pixels) measured by an Image Dimensions node,
// whose unit width and height size a sprite: three connections.
TKDictionaryPtr imageDimensionsComposition();

// A "QCImageFilter" node "Monochrome_1" naming "CIColorMonochrome" with its colour (0.2, 0.5, 0.9,
// 1) and intensity 0.6 under "customInputPortStates", the colour as Quartz Composer stores one: a
// dictionary of its "red", "green", "blue" and "alpha".
TKDictionaryPtr colorMonochromeComposition();

// A "QCImageFilter" node "Dissolve_1" naming "CIDissolveTransition" with its time 0.3 under
// "customInputPortStates".
TKDictionaryPtr dissolveTransitionComposition();
// Two "QCImageFilter" nodes in a chain: "Bloom_1" naming "CIBloom" (radius 2, intensity 0.8) and
// "UnsharpMask_1" naming "CIUnsharpMask" (radius 1.5, intensity 1.2), the bloom's "outputImage"
// connected to the unsharp mask's "inputImage".
TKDictionaryPtr bloomUnsharpMaskComposition();

QByteArray binary(const TKDictionaryPtr& top);
QByteArray xml(const TKDictionaryPtr& top);

// tests/fixtures/qcimport/<name>.
QString fixturePath(const QString& name);
QByteArray readFixture(const QString& name);

} // namespace qcfixtures
