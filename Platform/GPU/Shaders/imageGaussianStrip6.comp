#version 450
#extension GL_GOOGLE_include_directive : require
// Blur strips for kernels reaching at most 6 pixels.
#define TK_GAUSSIAN_REACH 6
#include "tkImageGaussianStrip.glsl"
