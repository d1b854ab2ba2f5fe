#pragma once

#include <QtGlobal>

namespace corvana {

// A colour as 32-bit ARGB, the form scenes store and the theme paints with.
using Argb = quint32;

// The one dark palette every screen uses.
namespace palette {
inline constexpr Argb ink = 0xFF0F172A;
inline constexpr Argb panel = 0xFF1E293B;
inline constexpr Argb rule = 0xFF2A3A52;
inline constexpr Argb textPrimary = 0xFFE2E8F0;
inline constexpr Argb textSecondary = 0xFF94A3B8;
inline constexpr Argb textMuted = 0xFF64748B;
inline constexpr Argb cyan = 0xFF22D3EE;
inline constexpr Argb violet = 0xFFA78BFA;
inline constexpr Argb amber = 0xFFF59E0B;
inline constexpr Argb green = 0xFF34D399;
inline constexpr Argb slate = 0xFF334155;
inline constexpr Argb slateDim = 0xFF475569;
} // namespace palette

} // namespace corvana
