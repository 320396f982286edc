// The one set-up of the tests that draw on the GPU: the default device with the validation layer
// on (any validation message fails the test), offscreen targets, read-back of their pixels and
// pixel comparison within a tolerance. Compiled into each test executable that draws.
#pragma once

#include "GPU/Device.h"
#include "GPU/OffscreenLayer.h"
#include "GPU/Texture.h"

#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tkgputest {

// Red, green, blue and alpha, 0...255; -1 each for a pixel that is not there.
using RGBA = std::array<int, 4>;

// The validation messages since the last call (the fixture fails a test on those left at its end).
std::vector<std::string> takeValidationMessages();

// The components of a pixel as the image stores them (premultiplied stays premultiplied).
RGBA storedPixel(const QImage& image, int x, int y);
// A pixel of a tightly packed read-back of 4 bytes a pixel, in the texture's component order.
RGBA packedPixel(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t x, uint32_t y);
// Component by component within the tolerance.
bool withinTolerance(const RGBA& actual, const RGBA& expected, int tolerance);
::testing::AssertionResult nearPixel(const RGBA& actual, const RGBA& expected, int tolerance);

class TKGPUTest : public ::testing::Test {
protected:
    // The default device; a test without one fails.
    void SetUp() override;
    // Waits for the work committed so far, then fails the test on every validation message.
    void TearDown() override;

    // A layer whose drawables are offscreen targets of the size, presented in turn.
    std::shared_ptr<gpu::OffscreenLayer> makeOffscreenLayer(uint32_t width, uint32_t height,
                                                            gpu::PixelFormat format = gpu::PixelFormat::BGRA8Unorm,
                                                            uint32_t drawables = 3) const;
    // The texture's pixels; a null image (and a failure) when it cannot be read.
    static QImage readBack(const gpu::TexturePtr& texture);

    gpu::DevicePtr device;
};

} // namespace tkgputest
