#pragma once
// The raw render image (.klimg): a 32-byte file header, then tagged records
// one after another, each a 40-byte tag header and its payload, and, in a
// closed file, an index of the tags whose offset the header records. Every
// number is little-endian; records are not aligned.
#include <bit>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "raw images are read and written as little-endian memory");

namespace KImage {

constexpr int kRawHeaderSize = 32;
constexpr int kTagHeaderSize = 40;
constexpr int kInfoTagSize = 48;
constexpr int kChannelRecordSize = 80;
constexpr int kCameraRecordSize = 104;
constexpr int kRenderRegionSize = 20;
constexpr int kNotePayload = 1024;
// Names and values of the information tag are at most this long.
constexpr int kInfoStringMax = 256;
constexpr std::uint32_t kRawVersion = 1;
constexpr std::uint32_t kRawVersion2 = 3;
constexpr std::uint32_t kFlagCompressed = 1;
// Offset of the index offset in the file header.
constexpr int kIndexOffsetField = 12;

enum RawTag : std::uint32_t {
  kTagResolution = 256,
  kTagBucketInfo = 257,
  kTagData3Float = 258,
  kTagData2Float = 259,
  kTagDataFloat = 260,
  kTagDataInt = 261,
  kTagChannelList = 262,
  kTagIndex = 263,
  kTagCamera = 264,
  kTagRenderRegion = 265,
  kTagPreview = 266,
  kTagSceneInfo = 267,
  kTagStamp = 268,
  kTagNote = 269,
  kTagData4Float = 270,
  kTagStampText = 271,
  kTagOverlayTexts = 272,
  kTagRendererSettings = 273,
  kTagColorCorrections = 274,
  kTagInfoMap = 275,
};

}  // namespace KImage

struct RawImageHeader {
  char magic[4];
  std::uint32_t version;
  std::uint32_t version2;
  std::uint64_t indexOffset;
  std::uint32_t headerFlags;
  unsigned char reserved[8];

  // The 32 bytes as stored, and back.
  void store(unsigned char out[32]) const;
  void load(const unsigned char in[32]);
  bool hasMagic() const;
};

struct TagHeader {
  std::uint32_t type;
  std::uint32_t size;      // 40 + payload bytes
  std::uint32_t value[8];  // value1 .. value8
};
static_assert(sizeof(TagHeader) == 40);

struct INFOTAG {
  TagHeader header;
  std::uint64_t offset;  // of the tag header in the file
};
static_assert(sizeof(INFOTAG) == 48);

struct RawChannelRecord {
  std::int32_t index;
  std::int32_t pixelType;
  std::int32_t alias;
  std::int32_t aux;
  char name[64];

  void clear() {
    index = -1;
    pixelType = alias = aux = 0;
  }
};
static_assert(sizeof(RawChannelRecord) == 80);

// The camera of a frame: a 4 x 4 matrix row after row, the projection and
// nine lens values.
struct RawCameraInfo {
  float matrix[16];
  std::int32_t projection;
  float aperture;
  float fieldOfView;
  float targetDistance;
  float nearRange;
  float farRange;
  float nearClip;
  float farClip;
  float focalLength;
  float fNumber;
};
static_assert(sizeof(RawCameraInfo) == 104);

// True when the file can be read and starts with a raw image header.
bool isRawImageFile(const char* path);
// Bytes of one element of a channel data tag; -1 for other tags.
int regionTagElementSize(std::uint32_t tagType);
bool isRegionTag(std::uint32_t tagType);
// The tag that stores a pixel type, 0 for an unknown type.
std::uint32_t regionTagOfPixelType(int pixelType);

// transform: x axis, y axis, z axis, origin (twelve floats).
void cameraTransformToMatrix(float matrix[16], const float transform[12]);
void matrixToCameraTransform(float transform[12], const float matrix[16]);
