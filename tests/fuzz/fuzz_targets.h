#pragma once
// Fuzz targets of the parsers that read what clients and files send: each
// takes any bytes and must neither crash nor hang, and aborts when one of the
// properties it checks does not hold. Run by libFuzzer (make fuzz) and, for a
// few seconds each, by a seeded random-input test in make test.
#include <cstddef>
#include <cstdint>

int FuzzRequestParser(const uint8_t* data, size_t size);
int FuzzParameterParser(const uint8_t* data, size_t size);
int FuzzIniReader(const uint8_t* data, size_t size);
int FuzzCsvSplitter(const uint8_t* data, size_t size);
int FuzzLogText(const uint8_t* data, size_t size);
