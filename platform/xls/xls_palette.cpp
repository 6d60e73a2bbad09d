/*
 * Maps any RGB colour to the fixed palette by comparing it with every entry.
 */
#include "platform/xls/xls_palette.h"

namespace {

// Position decides the index: entry i is colour 8 + i, so the order must not change. Some colours
// appear twice.
constexpr uint32_t kPalette[kXlsPaletteSize] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333,
};

}  // namespace

uint16_t NearestXlsPaletteIndex(uint32_t rgb) {
  const int r = static_cast<int>((rgb >> 16) & 0xFF), g = static_cast<int>((rgb >> 8) & 0xFF),
            b = static_cast<int>(rgb & 0xFF);
  int best = 0;
  // Negative means nothing compared yet, so the first entry is always taken.
  long bestDistance = -1;
  for (int i = 0; i < kXlsPaletteSize; ++i) {
    const int dr = r - static_cast<int>((kPalette[i] >> 16) & 0xFF);
    const int dg = g - static_cast<int>((kPalette[i] >> 8) & 0xFF);
    const int db = b - static_cast<int>(kPalette[i] & 0xFF);
    const long distance = long{dr} * dr + long{dg} * dg + long{db} * db;
    // The strict comparison keeps the earlier of equal entries: 0x0000FF gives 12, not its
    // duplicate at 39.
    if (bestDistance < 0 || distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return static_cast<uint16_t>(kXlsPaletteFirst + best);
}
