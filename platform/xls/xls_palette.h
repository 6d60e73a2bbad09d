#pragma once
// The standard 56-colour palette of Excel 97-2003 workbooks (indexes 8..63).
#include <cstdint>

constexpr int kXlsPaletteFirst = 8;
constexpr int kXlsPaletteSize = 56;
constexpr uint16_t kXlsAutomaticFontColour = 0x7FFF;
constexpr uint16_t kXlsAutomaticBackColour = 64;

// Index (8..63) of the palette colour nearest to 0xRRGGBB, by squared
// distance; the lowest index wins a tie.
uint16_t NearestXlsPaletteIndex(uint32_t rgb);
