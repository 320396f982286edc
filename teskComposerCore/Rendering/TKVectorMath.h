#pragma once

#include "TKSimd.h"

#include <cmath>
#include <numbers>

// Arithmetic on the shader-layout vectors for patches that build geometry on the CPU: component
// by component, in the order written (no fused operations), so results match the formulas.

constexpr TKFloat2 operator+(TKFloat2 a, TKFloat2 b) { return {a.x + b.x, a.y + b.y}; }
constexpr TKFloat2 operator-(TKFloat2 a, TKFloat2 b) { return {a.x - b.x, a.y - b.y}; }
constexpr TKFloat2 operator*(float s, TKFloat2 a) { return {s * a.x, s * a.y}; }

constexpr TKFloat3 operator+(TKFloat3 a, TKFloat3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr TKFloat3 operator-(TKFloat3 a, TKFloat3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr TKFloat3 operator-(TKFloat3 a) { return {-a.x, -a.y, -a.z}; }
constexpr TKFloat3 operator*(float s, TKFloat3 a) { return {s * a.x, s * a.y, s * a.z}; }
constexpr TKFloat3 operator*(TKFloat3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
// Component by component (a scale).
constexpr TKFloat3 operator*(TKFloat3 a, TKFloat3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
constexpr TKFloat3 operator/(TKFloat3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }

namespace TKVectorMath {

constexpr float radians(float degrees) { return (degrees * std::numbers::pi_v<float>) / 180.0f; }
constexpr TKFloat3 radians(TKFloat3 degrees) { return {radians(degrees.x), radians(degrees.y), radians(degrees.z)}; }

// a (1 - t) + b t, t not clamped.
constexpr float mix(float a, float b, float t) { return a * (1 - t) + b * t; }
constexpr TKFloat3 mix(TKFloat3 a, TKFloat3 b, float t) { return {mix(a.x, b.x, t), mix(a.y, b.y, t), mix(a.z, b.z, t)}; }

constexpr float dot(TKFloat2 a, TKFloat2 b) { return a.x * b.x + a.y * b.y; }
constexpr float dot(TKFloat3 a, TKFloat3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float length(TKFloat2 a) { return std::sqrt(dot(a, a)); }
inline float length(TKFloat3 a) { return std::sqrt(dot(a, a)); }

} // namespace TKVectorMath
