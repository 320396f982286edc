#version 450
#extension GL_GOOGLE_include_directive : require
#define TK_COLOR_MAP_OUTPUT_FORMAT rgba16f
#include "TKImageColorMap.glsl"
