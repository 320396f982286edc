// Images of partial alpha (white text-like strokes with soft edges, a half-transparent red, a fully
// transparent edge) drawn by every drawing patch that samples an image, straight from the picture
// and through a blur, over a known clear colour: each pixel is the premultiplied "over" of the
// image's pixel on the clear colour (the patches that draw with the frame's own pipeline replace
// it), its alpha applied once.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Geometry/TKPatchCube.h"
#include "Patches/Geometry/TKPatchPrimitive.h"
#include "Patches/Geometry/TKPatchSphere.h"
#include "Patches/Geometry/TKPatchSprite.h"
#include "Patches/Image/TKPatchGausianBlur.h"
#include "Patches/Image/TKPatchImageWithString.h"
#include "Patches/Particles/TKPatchParticleEmitter.h"
#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Render/TKPatchLighting.h"
#include "Patches/Render/TKPatchMeshLoader.h"
#include "Patches/Render/TKPatchStereoscope.h"
#include "TKPatchManager.h"
#include "TKPortImage.h"

#include "GPU/Texture.h"

#include <QColor>

#include <chrono>
#include <cmath>
#include <functional>
#include <sstream>
#include <thread>

// Named: its helpers share a unity batch with other tests' helpers of the same names.
namespace tkpremultipliedtest {

using namespace tkpatchtest;
using namespace std::chrono_literals;

// The clear colour: the blue of the viewer's background in the report of dark outlines.
const Pixel kBackground{0, 158, 255, 255};
const TKColor kBackgroundColor{0, 158.0 / 255.0, 1, 1};

// How a patch puts its fragments on the target.
enum class Blend { over, replace };

// The 8-bit result of a premultiplied source on the background.
Pixel blended(const Pixel& source, Blend blend)
{
    if (blend == Blend::replace)
        return source;
    const auto over = [&](int s, int b) { return int(std::lround(s + (255 - source.a) * b / 255.0)); };
    return {over(source.r, kBackground.r), over(source.g, kBackground.g), over(source.b, kBackground.b),
            over(source.a, kBackground.a)};
}

// A 64 x 64 picture, the same mirrored either way (so the faces' orientations play no part): a
// band of white strokes whose alpha falls off over a few pixels as text's edges do, bands of a
// half-transparent red above and below it, and a fully transparent edge (its straight colour
// green, which no pixel may show).
QImage partialAlphaPicture()
{
    QImage picture(64, 64, QImage::Format_RGBA8888);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const double dx = std::abs(x - 31.5), dy = std::abs(y - 31.5);
            QColor color(255, 0, 0, 128);
            if (dx > 27 || dy > 27) {
                color = QColor(0, 255, 0, 0);
            } else if (dy < 10) {
                const double distance = std::abs(std::fmod(dx + 0.5, 8.0) - 4.0);
                color = QColor(255, 255, 255, int(std::clamp(std::lround((3.5 - distance) * 100), 0L, 255L)));
            }
            picture.setPixelColor(x, y, color);
        }
    }
    return picture;
}

// One colour all over: the sources of the shapes whose texture coordinates are not the target's
// pixels.
struct UniformSource {
    const char* name;
    QColor color;
};
const UniformSource kUniformSources[] = {
    {"text edge", QColor(255, 255, 255, 90)},
    {"half-transparent red", QColor(255, 0, 0, 128)},
    {"transparent", QColor(0, 255, 0, 0)},
};

// The patch that samples the image, where it lies, and what the root holds after the Clear.
struct Drawing {
    TKPatchPtr top;
    TKPatchPtr container; // null: the root
    TKPatchPtr patch;
    QString imageKey;
};

template <typename PatchClass>
std::shared_ptr<PatchClass> makeWith(const std::vector<std::pair<QString, TKValue>>& values)
{
    auto patch = makePatch<PatchClass>();
    for (const auto& [key, value] : values) {
        EXPECT_TRUE(patch->getPortForInputKey(key)) << key.toStdString();
        patch->setValueForInputKey(value, key);
    }
    return patch;
}

Drawing alone(const TKPatchPtr& patch, const QString& imageKey = QStringLiteral("Image"))
{
    return {patch, nullptr, patch, imageKey};
}

TKPatchPtr makeShape(const QString& identifier)
{
    TKComposerCore::shared();
    const TKPatchClass* record = TKPatchManager::shared().nodeClass(identifier);
    TKPatchPtr shape = record ? record->create() : nullptr;
    if (shape)
        shape->generatePorts();
    return shape;
}

// The drawings whose quad covers the 64 x 64 target exactly: image pixel (x, y) lands on target
// pixel (x, y).
struct CoveringCase {
    const char* name;
    std::function<Drawing()> make;
};
const CoveringCase kCoveringCases[] = {
    {"Billboard", [] {
         auto billboard = makePatch<TKPatchBillboard>();
         billboard->setSizeMode(TKBillboardSizeMode::realSize);
         return alone(billboard);
     }},
    {"Sprite", [] { return alone(makeWith<TKPatchSprite>({{"Width", 2.0}, {"Height", 2.0}})); }},
    // Its front face in the plane z = 0; the back face there too, culled.
    {"Cube", [] {
         return alone(makeWith<TKPatchCube>({{"Width", 2.0}, {"Height", 2.0}, {"Depth", 0.0}}), TKPatchCube::FrontImageInputPortKey);
     }},
};

// The drawings of one colour seen somewhere in the middle of the target.
struct ShapeCase {
    const char* name;
    std::function<Drawing()> make;
    Blend blend = Blend::over;
    // The channels the drawing keeps (the left eye of a stereoscope sees red only).
    bool redOnly = false;
};

std::vector<ShapeCase> shapeCases()
{
    std::vector<ShapeCase> cases;
    for (const char* shape : {"sphere", "capsule", "hemisphere", "icosahedron", "cone", "cylinder"})
        cases.push_back({shape, [shape] { return alone(makeShape(QStringLiteral("teskComposer.patch.") + shape)); }});
    // Ambient light white, diffuse black: the light multiplies by one.
    cases.push_back({"sphere under a light", [] {
                         auto lighting = makeWith<TKPatchLighting>({{TKPatchLighting::AmbientLightColorInputPortKey, TKColor(1, 1, 1, 1)},
                                                                    {TKPatchLighting::DiffuseLightColorInputPortKey, TKColor(0, 0, 0, 1)}});
                         auto sphere = makePatch<TKPatchSphere>();
                         addAll(lighting, {sphere});
                         return Drawing{lighting, lighting, sphere, QStringLiteral("Image")};
                     }});
    // The first frame is the left eye's.
    cases.push_back({"sprite in a stereoscope",
                     [] {
                         auto stereoscope = makeWith<TKPatchStereoscope>({{TKPatchStereoscope::EyeDistanceInputPortKey, 0.0}});
                         auto sprite = makePatch<TKPatchSprite>();
                         addAll(stereoscope, {sprite});
                         return Drawing{stereoscope, stereoscope, sprite, QStringLiteral("Image")};
                     },
                     Blend::over, true});
    cases.push_back({"particle", [] {
                         using P = TKPatchParticleEmitter;
                         return alone(makeWith<P>({{P::NewParticleCountMinInputPortKey, int64_t(1)},
                                                   {P::NewParticleCountMaxInputPortKey, int64_t(1)},
                                                   {P::ParticleLifeInputPortKey, 100.0},
                                                   {P::ParticleSizeMinInputPortKey, 1.0},
                                                   {P::ParticleSizeMaxInputPortKey, 1.0},
                                                   {P::ColorInputPortKey, TKColor::white()}}));
                     }});
    // The model draws with the frame's pipeline, which does not blend.
    cases.push_back({"mesh loader",
                     [] {
                         auto loader = makePatch<TKPatchMeshLoader>();
                         loader->setMeshPath(modelFixture("cube.obj"));
                         return alone(loader);
                     },
                     Blend::replace});
    return cases;
}

class TKPremultipliedDrawingTest : public TKPatchRenderTest {
protected:
    // Renders the Clear and the drawing, the image given to the drawing straight or through a
    // blur that keeps its size; the frame, and in source the pixels the drawing sampled.
    QImage render(const Drawing& drawing, const QImage& picture, bool blurred, QImage& source)
    {
        const TKMetalImagePtr image = TKMetalImage::fromImage(picture);
        const TKPatchPtr container = drawing.container ? drawing.container : nullptr;
        std::shared_ptr<TKPatchGausianBlur> blur;
        if (blurred) {
            blur = makeWith<TKPatchGausianBlur>({{TKPatchGausianBlur::RadiusInputPortKey, 2.0},
                                                 {TKPatchGausianBlur::KeepImageSizeInputPortKey, true}});
            blur->imageInputPort()->setValue(TKValue(image));
        } else {
            drawing.patch->setValueForInputKey(TKValue(image), drawing.imageKey);
        }
        auto composition = makeComposition({makeClear(kBackgroundColor), drawing.top});
        if (blur) {
            const TKPatchPtr owner = container ? container : composition->rootPatch();
            addAll(owner, {blur});
            connect(owner, blur, TKPatchGausianBlur::ImageOutputPortKey, drawing.patch, drawing.imageKey);
        }
        auto renderer = TKRenderer::make(composition);
        QImage frame = renderFrame(renderer, 0);
        // A model is read off the frames: drawn once it is there.
        if (const auto loader = std::dynamic_pointer_cast<TKPatchMeshLoader>(drawing.patch)) {
            const auto deadline = std::chrono::steady_clock::now() + 120s;
            while (loader->loadState() == TKPatchMeshLoader::LoadState::loading && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(2ms);
            EXPECT_EQ(loader->loadState(), TKPatchMeshLoader::LoadState::loaded);
            frame = renderFrame(renderer, 1);
        }
        source = image->pixels();
        if (blur) {
            const TKMetalImagePtr output = blur->imageOutputPort()->getImageValue();
            const gpu::TexturePtr texture = output ? output->metalTexture() : nullptr;
            auto read = texture ? texture->toImage() : gpu::Result<QImage>::failure("the blur made no texture");
            EXPECT_TRUE(read) << read.error();
            source = read ? read.value() : QImage();
        }
        return frame;
    }
};

// Pixel by pixel, the picture's pixel on the background: the soft edges of the strokes come out
// as light as they are (no dark outline), the red half-transparent, the edge not at all.
TEST_F(TKPremultipliedDrawingTest, CoveringDrawingsPutEachPixelOverTheBackgroundOnce)
{
    const QImage picture = partialAlphaPicture();
    for (const CoveringCase& c : kCoveringCases) {
        for (const bool blurred : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (blurred ? ", blurred" : ""));
            QImage source;
            const QImage frame = render(c.make(), picture, blurred, source);
            ASSERT_EQ(frame.size(), QSize(64, 64));
            ASSERT_EQ(source.size(), QSize(64, 64));
            int wrong = 0;
            std::ostringstream first;
            for (int y = 0; y < 64; ++y) {
                for (int x = 0; x < 64; ++x) {
                    const Pixel expected = blended(pixelAt(source, x, y), Blend::over);
                    if (!near(pixelAt(frame, x, y), expected, 2) && wrong++ < 4)
                        first << " (" << x << ", " << y << "): " << pixelAt(frame, x, y) << " for " << expected;
                }
            }
            EXPECT_EQ(wrong, 0) << first.str();
            if (!blurred) {
                // The middle of a stroke is white, the red half way to the background (not a
                // quarter), the edge the background.
                EXPECT_TRUE(near(pixelAt(frame, 35, 31), kWhite, 0)) << pixelAt(frame, 35, 31);
                EXPECT_TRUE(near(pixelAt(frame, 31, 12), Pixel{128, 79, 127, 255}, 1)) << pixelAt(frame, 31, 12);
                EXPECT_TRUE(near(pixelAt(frame, 1, 1), kBackground, 0)) << pixelAt(frame, 1, 1);
            }
        }
    }
}

// Each pixel of a shape of one colour is that colour on the background (or the background where
// the shape is not), and the shape is there.
TEST_F(TKPremultipliedDrawingTest, ShapesPutTheirColourOverTheBackgroundOnce)
{
    for (const ShapeCase& c : shapeCases()) {
        for (const UniformSource& s : kUniformSources) {
            for (const bool blurred : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", " + s.name + (blurred ? ", blurred" : ""));
                QImage picture(16, 16, QImage::Format_RGBA8888);
                picture.fill(s.color);
                QImage sourceImage;
                const QImage frame = render(c.make(), picture, blurred, sourceImage);
                ASSERT_EQ(frame.size(), QSize(64, 64));
                Pixel source = pixelAt(sourceImage, 8, 8);
                if (c.redOnly)
                    source.g = source.b = 0;
                const Pixel expected = blended(source, c.blend);
                int drawn = 0, wrong = 0;
                std::ostringstream first;
                for (int y = 0; y < 64; ++y) {
                    for (int x = 0; x < 64; ++x) {
                        const Pixel p = pixelAt(frame, x, y);
                        if (near(p, expected, 2))
                            ++drawn;
                        else if (!near(p, kBackground, 0) && wrong++ < 4)
                            first << " (" << x << ", " << y << "): " << p;
                    }
                }
                EXPECT_EQ(wrong, 0) << "neither " << expected << " nor the background:" << first.str();
                EXPECT_GE(drawn, 40) << expected;
            }
        }
    }
}

// Text drawn by Image With String, white with soft edges, on a Billboard across the target:
// every pixel lies on the way from the background to white (its green and blue follow its red as
// "over" puts a white of that alpha on the background), so no edge comes out darker than the
// background, straight or blurred.
TEST_F(TKPremultipliedDrawingTest, TextKeepsItsEdgesLight)
{
    ensureGuiApplication();
    for (const bool blurred : {false, true}) {
        SCOPED_TRACE(blurred ? "blurred" : "straight");
        auto text = makeWith<TKPatchImageWithString>({{TKPatchImageWithString::StringInputPortKey, QStringLiteral("Hi")},
                                                      {TKPatchImageWithString::FontNameInputPortKey, QStringLiteral("Nimbus Sans")},
                                                      {TKPatchImageWithString::FontSizeInputPortKey, 0.8}});
        auto billboard = makeWith<TKPatchBillboard>({{TKPatchBillboard::WidthInputPortKey, 2.0}});
        auto composition = makeComposition({makeClear(kBackgroundColor), text, billboard});
        TKPatchPtr source = text;
        if (blurred) {
            auto blur = makeWith<TKPatchGausianBlur>({{TKPatchGausianBlur::RadiusInputPortKey, 2.0}});
            addAll(composition->rootPatch(), {blur});
            connect(composition->rootPatch(), text, TKPatchImageWithString::ImageOutputPortKey, blur,
                    TKPatchGausianBlur::ImageInputPortKey);
            source = blur;
        }
        connect(composition->rootPatch(), source, QStringLiteral("Image"), billboard, TKPatchBillboard::ImageInputPortKey);
        const QImage frame = renderOnce(composition);
        ASSERT_EQ(frame.size(), QSize(64, 64));
        int wrong = 0, inked = 0;
        std::ostringstream first;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const Pixel p = pixelAt(frame, x, y);
                const double green = kBackground.g + p.r * (255.0 - kBackground.g) / 255.0;
                if ((std::abs(p.g - green) > 2 || p.b < 253 || p.a != 255) && wrong++ < 4)
                    first << " (" << x << ", " << y << "): " << p;
                inked += p.r > 128 ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0) << first.str();
        EXPECT_GT(inked, 20) << "the text is drawn";
    }
}

} // namespace tkpremultipliedtest
