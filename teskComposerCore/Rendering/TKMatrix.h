#pragma once

#include "TKSimd.h"

// Matrix helpers. Angles are in radians; every result is built column by column.

TKFloat4x4 matrix_identity();
TKFloat4x4 matrix_translation(TKFloat3 t);
TKFloat4x4 matrix_scale(TKFloat3 s);
TKFloat4x4 matrix_uniform_scale(float s);
// Rotation about an axis used as given (not normalised). It turns the other way from the usual
// right-handed rotation: about (0, 0, 1) a positive angle turns the x axis towards -y.
TKFloat4x4 matrix_rotation(TKFloat3 axis, float angle);
// Perspective with the y scale multiplied by the aspect; depth -near..-far maps to -1..1.
TKFloat4x4 matrix_perspective_projection(float aspect, float fovy, float nearZ, float farZ);
// The camera of every frame, for a render target of that pixel size: a perspective of 60 degrees
// (near 0.01, far 100 behind the origin) looking down -z from tan(60 degrees) in front of the
// origin. The renderer hands it to the patches as the frame's projection; a patch that draws with
// a projection of its own (the FPS display) takes the same one.
TKFloat4x4 matrix_frame_projection(float width, float height);
// Orthographic projection of the box left..right, bottom..top, near..far onto -1..1 in x and y and
// 1..-1 in z. Equal bounds give infinite or undefined entries.
TKFloat4x4 matrix_orthographic(float left, float right, float bottom, float top, float nearZ, float farZ);

// General inverse; the identity when the matrix is singular.
TKFloat4x4 matrix_inverse(const TKFloat4x4& m);

template <typename T>
constexpr T clamp(T value, T low, T high)
{
    const T raised = value < low ? low : value;
    return high < raised ? high : raised;
}

// Hermite smooth step between two edges.
float smoothStep(float edge0, float edge1, float x);
