#pragma once
// The compound file container (version 3, 512-byte sectors) around one
// stream, written front to back: header, the stream's sectors, then the
// directory and the allocation tables, with extra table sectors (DIFAT) once
// the file needs more than 109 allocation sectors.
#include <cstdint>
#include <functional>
#include <string_view>

using ByteSink = std::function<void(std::string_view)>;

// Writes a container holding the stream `streamName` of `streamSize` bytes;
// `writeStream` must hand exactly that many bytes to the sink it is given.
// Streams shorter than 4096 bytes are padded to 4096 so that no mini stream
// is needed.
void WriteCompoundFile(std::u16string_view streamName, uint64_t streamSize,
                       const std::function<void(const ByteSink&)>& writeStream, const ByteSink& out);
