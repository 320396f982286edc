#version 450
#extension GL_GOOGLE_include_directive : require
// Blur strips for kernels reaching at most 12 pixels.
#define TK_GAUSSIAN_REACH 12
#include "tkImageGaussianStrip.glsl"
