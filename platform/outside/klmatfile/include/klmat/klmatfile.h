#pragma once
// The renderer's material file (.klmat): named materials, each a surface of
// one kind with its colours and, optionally, a PNG preview. The layout is
// told in README.md of this folder; reading checks every size against the
// bytes it holds and refuses a damaged file with a message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KLmat {

constexpr std::uint32_t kFileVersion = 1;
// Limits of what a reader accepts.
constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;
constexpr std::uint32_t kMaxMaterials = 65536;
constexpr std::uint32_t kMaxNameBytes = 1023;
constexpr std::uint32_t kMaxThumbnailBytes = 16u << 20;

enum class Kind : std::uint8_t {
  diffuse = 0,  // a Lambert surface of `color`
  plastic = 1,  // a glossy coat of `coat` over a Lambert base of `color`
  metal = 2,    // a glossy reflection of `coat`
  mirror = 3,   // a sharp reflection of `coat`
  glass = 4,    // a refraction of index `ior`, tinted by `color`
};
constexpr int kKindCount = 5;

struct Material {
  std::string name;  // UTF-8, 1 to kMaxNameBytes bytes, no zero byte
  Kind kind = Kind::diffuse;
  float color[3] = {0.5f, 0.5f, 0.5f};  // each in [0, 1]
  float coat[3] = {1.0f, 1.0f, 1.0f};   // each in [0, 1]
  float glossiness = 0.8f;              // [0, 1]
  float ior = 1.5f;                     // [1, 10]
  std::vector<std::uint8_t> thumbnail;  // a PNG file, or empty
};

// Reads a file's bytes into materials. False with a message in error when
// the bytes are not a material file of a version this reader knows, or are
// damaged or cut; materials is then left empty.
bool parse(const std::uint8_t* data, std::size_t size, std::vector<Material>& materials, std::string& error);
// The named file (UTF-8 path; a '\' is read as '/'): only a regular file of
// at most kMaxFileBytes is read.
bool readFile(const std::string& path, std::vector<Material>& materials, std::string& error);

// The bytes of a file holding materials; false with a message when one of
// them breaks a limit above.
bool serialize(const std::vector<Material>& materials, std::vector<std::uint8_t>& out, std::string& error);
// Writes to a temporary file beside path and renames it over path once it
// is written whole.
bool writeFile(const std::string& path, const std::vector<Material>& materials, std::string& error);

// RFC 4648 base64 with '+', '/' and '=' padding, no line breaks.
std::string base64Encode(const std::uint8_t* data, std::size_t size);

}  // namespace KLmat
