// Fixture of the rendering tests that use the GPU: the shared GPU test set-up (the default device
// with validation on; any validation message during a test fails it).
#pragma once

#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/Device.h"
#include "GPU/Texture.h"

#include "Support/TKGPUTestFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

class TKRenderingGPUTest : public tkgputest::TKGPUTest {
protected:
    // RGBA bytes of a pixel of a tightly packed 4-byte-per-pixel readback.
    static std::array<int, 4> pixel(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t x, uint32_t y)
    {
        return tkgputest::packedPixel(bytes, width, x, y);
    }
};
