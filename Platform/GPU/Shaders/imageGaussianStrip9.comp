#version 450
#extension GL_GOOGLE_include_directive : require
// Blur strips for kernels reaching at most 9 pixels.
#define TK_GAUSSIAN_REACH 9
#include "tkImageGaussianStrip.glsl"
