// Set-up of the image filter library's tests: the GPU fixture with a filter context, textures
// made from pixel functions, renders waited for and read back, and the dedicated filter patches
// run for comparison.
#pragma once

#include "Support/TKGPUTestFixture.h"

#include "ImageFilters/Context.h"
#include "ImageFilters/Filter.h"
#include "ImageFilters/Image.h"

#include "GPU/Types.h"

#include <QImage>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class TKPatch;

namespace imftest {

using tkgputest::RGBA;
using PixelFunction = std::function<RGBA(int x, int y)>;

// A premultiplied test pattern: colours that vary over x and y, alpha from 128 to 255.
RGBA patternPixel(int x, int y);

class ImageFilterTest : public tkgputest::TKGPUTest {
protected:
    void SetUp() override;

    // A texture of the format holding the (premultiplied) pixels, row 0 first, readable and
    // writable by kernels.
    gpu::TexturePtr makeTexture(int width, int height, const PixelFunction& pixel,
                                gpu::PixelFormat format = gpu::PixelFormat::RGBA8Unorm) const;
    // The filter with its values set (each must be accepted).
    std::shared_ptr<imf::Filter> makeFilter(const QString& name,
                                            const std::vector<std::pair<QString, imf::Value>>& values) const;
    // The output of the filter with its values set and the texture as its input image (none when
    // the filter is unknown or gives none).
    std::optional<imf::Image> filterOutput(const char* name, std::vector<std::pair<QString, imf::Value>> values,
                                           const gpu::TexturePtr& input) const;
    // Renders the image's bounds into the texture in a command buffer of its own and waits;
    // the render's success.
    bool renderInto(const imf::Image& image, const gpu::TexturePtr& target, const imf::Rect& bounds,
                    std::string* error = nullptr);
    // Renders bounds (0, 0, width, height) into a new RGBA8 texture; its pixels (null on failure).
    QImage render(const imf::Image& image, int width, int height);
    // The steps applied one after the other to the texture, each step's output rendered into a
    // float texture of its own that the next reads, the last as render() does: the unfused result.
    using Step = std::function<imf::Image(const imf::Image&)>;
    QImage renderApart(const gpu::TexturePtr& input, const std::vector<Step>& steps, int width, int height);
    // The steps applied to the texture and rendered as one: expects a single pass with no
    // intermediate and the pixels of the steps rendered apart; the fused pixels.
    QImage renderFused(const gpu::TexturePtr& input, const std::vector<Step>& steps, int width, int height);

    // Runs the dedicated patch on the image texture for one frame; its output texture's pixels.
    QImage runPatch(const std::shared_ptr<TKPatch>& patch, const gpu::TexturePtr& input,
                    const std::vector<std::pair<QString, double>>& numbers);

    std::shared_ptr<imf::Context> context;
};

// Every pixel of the region of actual at (x + dx, y + dy) against expected at (x, y).
::testing::AssertionResult regionsMatch(const QImage& actual, int dx, int dy, const QImage& expected, int x0, int y0,
                                        int width, int height, int tolerance = 1);

} // namespace imftest
