// The irradiance-map file: a 16-byte header ("KIRM", format version and
// sample count as little-endian 32- and 64-bit words) and the samples, 40
// bytes each: position and normal (six floats), footprint (float), the
// packed colour (four bytes) and the key (64 bits), little-endian.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kalo/irradiancemap.h"

namespace KUtils {
namespace irradiancemap {

// The samples of a file's bytes; false and a message for bytes that are
// not a whole map of this format.
bool parseMap(const unsigned char* data, std::size_t size, std::vector<IrradianceMapSample>& out, std::string& error);
void encodeMap(const std::vector<IrradianceMapSample>& samples, std::vector<unsigned char>& out);

// A regular file only (a FIFO or a device is refused, not read from).
bool readMapFile(const char* path, std::vector<IrradianceMapSample>& out, std::string& error);
// Through a temporary beside the file, renamed on success.
bool writeMapFile(const char* path, const std::vector<IrradianceMapSample>& samples, std::string& error);

}  // namespace irradiancemap
}  // namespace KUtils
