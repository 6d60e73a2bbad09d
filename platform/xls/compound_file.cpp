/*
 * Wraps one stream in a compound file without seeking back. PlanLayout settles every sector's
 * position from the declared stream size, so the header can go out first with final numbers.
 * WriteCompoundFile must then emit the parts in the order Layout assumes: stream, directory,
 * allocation table, extra table sectors. Pieces go straight to the sink, so the stream is never
 * held here.
 */
#include "platform/xls/compound_file.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kEntriesPerSector = kSectorSize / 4;
constexpr uint32_t kHeaderDifatEntries = 109;
constexpr uint32_t kMinStreamSize = 4096;  // below this a stream would live in the mini stream

constexpr uint32_t kDifSect = 0xFFFFFFFC;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
// Same value as kNoStream, but this one marks sectors in the tables, while the other marks absent
// links between directory entries.
constexpr uint32_t kFreeSect = 0xFFFFFFFF;
constexpr uint32_t kNoStream = 0xFFFFFFFF;

// Overwrites bytes in place; the string must already be long enough.
void PutU16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
void PutU32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Where everything lies: stream sectors first, then one directory sector,
// the allocation table sectors, and the extra table sectors.
struct Layout {
  // Sector numbers leave out the header, so sector n begins at byte 512 * (n + 1) and the stream
  // starts at sector 0.
  uint32_t streamSectors = 0;
  uint32_t directorySector = 0;
  uint32_t fatSectors = 0;
  uint32_t difatSectors = 0;
  uint32_t FirstFat() const { return directorySector + 1; }
  uint32_t FirstDifat() const { return FirstFat() + fatSectors; }
};

Layout PlanLayout(uint64_t paddedStreamSize) {
  const uint64_t sectors = (paddedStreamSize + kSectorSize - 1) / kSectorSize;
  if (sectors > 0x00FFFFFFu) throw std::length_error("workbook stream too large for the file container");
  Layout layout;
  layout.streamSectors = static_cast<uint32_t>(sectors);
  layout.directorySector = layout.streamSectors;
  // The tables must also map their own sectors: grow until they fit.
  for (;;) {
    // Rounds up the table sectors that don't fit in the header, at 127 per extra sector, since the
    // last of the 128 entries links to the next one. With 110 table sectors, (1 + 126) / 127 gives
    // 1.
    const uint32_t difat = layout.fatSectors > kHeaderDifatEntries
                               ? (layout.fatSectors - kHeaderDifatEntries + kEntriesPerSector - 2) / (kEntriesPerSector - 1)
                               : 0;
    const uint64_t used = uint64_t{layout.streamSectors} + 1 + layout.fatSectors + difat;
    // Each added table sector brings 128 entries and uses up far fewer, so the loop ends. A stream
    // of 126 sectors needs one table sector (126 + 1 + 1 = 128 entries, exactly full); 127 sectors
    // need two.
    if (uint64_t{layout.fatSectors} * kEntriesPerSector >= used && difat == layout.difatSectors) break;
    layout.difatSectors = difat;
    if (uint64_t{layout.fatSectors} * kEntriesPerSector < used) ++layout.fatSectors;
  }
  return layout;
}

std::string Header(const Layout& layout) {
  std::string h(kSectorSize, '\0');
  static const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  for (size_t i = 0; i < 8; ++i) h[i] = static_cast<char>(kSignature[i]);
  PutU16(h, 0x18, 0x003E);  // minor version
  PutU16(h, 0x1A, 0x0003);  // major version 3
  PutU16(h, 0x1C, 0xFFFE);  // little-endian
  PutU16(h, 0x1E, 9);       // 512-byte sectors
  PutU16(h, 0x20, 6);       // 64-byte mini sectors
  PutU32(h, 0x2C, layout.fatSectors);
  PutU32(h, 0x30, layout.directorySector);
  PutU32(h, 0x38, kMinStreamSize);
  PutU32(h, 0x3C, kEndOfChain);  // no mini allocation table
  PutU32(h, 0x44, layout.difatSectors ? layout.FirstDifat() : kEndOfChain);
  PutU32(h, 0x48, layout.difatSectors);
  // The header lists the first 109 table sectors; WriteDifat carries on from there.
  for (uint32_t i = 0; i < kHeaderDifatEntries; ++i)
    PutU32(h, 0x4C + 4 * i, i < layout.fatSectors ? layout.FirstFat() + i : kFreeSect);
  return h;
}

void PutDirectoryEntry(std::string& sector, size_t at, std::u16string_view name, uint8_t type, uint32_t child,
                       uint32_t start, uint64_t size) {
  // The name field is 64 bytes, and 31 units leave room for the terminating zero, which comes from
  // the zero-filled sector.
  if (name.size() > 31) throw std::invalid_argument("compound file entry name too long");
  for (size_t i = 0; i < name.size(); ++i) PutU16(sector, at + 2 * i, static_cast<uint16_t>(name[i]));
  // Length in bytes with the terminator counted: "Workbook" gives (8 + 1) * 2 = 18.
  PutU16(sector, at + 0x40, static_cast<uint16_t>((name.size() + 1) * 2));
  sector[at + 0x42] = static_cast<char>(type);
  sector[at + 0x43] = 1;  // black: a tree of one node
  PutU32(sector, at + 0x44, kNoStream);
  PutU32(sector, at + 0x48, kNoStream);
  PutU32(sector, at + 0x4C, child);
  PutU32(sector, at + 0x74, start);
  PutU32(sector, at + 0x78, static_cast<uint32_t>(size));
}

// One sector holds four 128-byte entries. The root names entry 1 as its child, and entry 1 is the
// stream, starting at sector 0.
std::string Directory(std::u16string_view streamName, uint64_t streamSize) {
  std::string d(kSectorSize, '\0');
  PutDirectoryEntry(d, 0, u"Root Entry", 5, 1, kEndOfChain, 0);
  PutDirectoryEntry(d, 128, streamName, 2, kNoStream, 0, streamSize);
  for (size_t entry = 2; entry < 4; ++entry) {
    // A zero link would point at entry 0, so the unused entries need explicit "none" links.
    PutU32(d, entry * 128 + 0x44, kNoStream);
    PutU32(d, entry * 128 + 0x48, kNoStream);
    PutU32(d, entry * 128 + 0x4C, kNoStream);
  }
  return d;
}

// One table sector at a time, so the tables of a large file never sit whole
// in memory.
void WriteFat(const Layout& layout, const ByteSink& out) {
  // Entry i names the sector that follows sector i. For an 8-sector stream, entries 0 to 6 hold 1
  // to 7, entry 7 ends the chain, 8 is the directory, 9 the table itself and the rest are free.
  // The buffer can be reused because each slot is rewritten before the sector goes out.
  std::string sector(kSectorSize, '\0');
  const uint32_t total = layout.fatSectors * kEntriesPerSector;
  for (uint32_t index = 0; index < total; ++index) {
    uint32_t value = kFreeSect;
    if (index < layout.streamSectors) value = index + 1 == layout.streamSectors ? kEndOfChain : index + 1;
    else if (index == layout.directorySector) value = kEndOfChain;
    else if (index < layout.FirstDifat()) value = kFatSect;
    else if (index < layout.FirstDifat() + layout.difatSectors) value = kDifSect;
    PutU32(sector, 4 * (index % kEntriesPerSector), value);
    if ((index + 1) % kEntriesPerSector == 0) out(sector);
  }
}

void WriteDifat(const Layout& layout, const ByteSink& out) {
  // Runs on across the sectors, starting after the entries the header already holds.
  uint32_t fatIndex = kHeaderDifatEntries;
  for (uint32_t d = 0; d < layout.difatSectors; ++d) {
    std::string sector(kSectorSize, '\0');
    for (uint32_t i = 0; i + 1 < kEntriesPerSector; ++i, ++fatIndex)
      PutU32(sector, 4 * i, fatIndex < layout.fatSectors ? layout.FirstFat() + fatIndex : kFreeSect);
    const bool last = d + 1 == layout.difatSectors;
    PutU32(sector, 4 * (kEntriesPerSector - 1), last ? kEndOfChain : layout.FirstDifat() + d + 1);
    out(sector);
  }
}

}  // namespace

void WriteCompoundFile(std::u16string_view streamName, uint64_t streamSize,
                       const std::function<void(const ByteSink&)>& writeStream, const ByteSink& out) {
  // Decides the sector count and the size in the directory, whereas the writer is still held to
  // streamSize.
  const uint64_t padded = std::max<uint64_t>(streamSize, kMinStreamSize);
  if (padded >= 0x80000000u) throw std::length_error("workbook stream too large for the file container");
  const Layout layout = PlanLayout(padded);
  out(Header(layout));
  uint64_t written = 0;
  writeStream([&](std::string_view piece) {
    written += piece.size();
    out(piece);
  });
  // Can only be noticed after the bytes have gone out, so on this throw the sink is left with an
  // incomplete file that the caller must discard.
  if (written != streamSize) throw std::logic_error("workbook stream size differs from its plan");
  // Fills up the last sector and, for short streams, the 4096-byte minimum: 5000 bytes take 10
  // sectors and 120 zeros, 1000 bytes take 3096 zeros.
  const uint64_t fill = uint64_t{layout.streamSectors} * kSectorSize - streamSize;
  out(std::string(static_cast<size_t>(fill), '\0'));
  // Records the padded size, since readers look for anything below 4096 in the mini stream, which
  // this file lacks.
  out(Directory(streamName, padded));
  WriteFat(layout, out);
  WriteDifat(layout, out);
}
