// Ptex: per-face textures. A stand-in of our own for the library the Ptex
// texture links: it reads and writes the published file layout as the
// library itself writes it (quad and triangle meshes, every data type,
// constant and tiled faces, every reduced level, small and large meta data),
// keeps opened files in a cache with a memory limit and filters one face at
// a time at level 0 with the library's eight filter kinds. Files are checked
// before they are believed: every size and offset against the file's length,
// every decompressed block against the size it must have.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Ptex {

enum MeshType : int { mt_triangle = 0, mt_quad = 1 };
enum DataType : int { dt_uint8 = 0, dt_uint16 = 1, dt_half = 2, dt_float = 3 };
enum MetaDataType { mdt_string = 0, mdt_int8, mdt_int16, mdt_int32, mdt_float, mdt_double };

// Bytes of one channel value of type dt.
int dataSize(DataType dt);

// A face's resolution as log2 of its texel counts along u and v.
struct Res {
  std::int8_t ulog2 = 0, vlog2 = 0;
  Res() = default;
  Res(int u, int v) : ulog2(std::int8_t(u)), vlog2(std::int8_t(v)) {}
  int u() const { return 1 << ulog2; }
  int v() const { return 1 << vlog2; }
  int size() const { return u() * v(); }
};

struct FaceInfo {
  Res res;
  std::uint8_t adjedges = 0;
  std::uint8_t flags = 0;  // 1: constant
  std::int32_t adjfaces[4] = {-1, -1, -1, -1};
  enum { flag_constant = 1 };
  bool isConstant() const { return (flags & flag_constant) != 0; }
};

class PtexMetaData {
 public:
  virtual ~PtexMetaData() = default;
  virtual int numKeys() = 0;
  // Values under key: false (v null, count 0) when it is absent or holds
  // another type.
  virtual bool getValue(const char* key, const float*& v, int& count) = 0;
  virtual bool getValue(const char* key, const double*& v, int& count) = 0;
  virtual bool getValue(const char* key, const std::int8_t*& v, int& count) = 0;
  virtual bool getValue(const char* key, const std::int16_t*& v, int& count) = 0;
  virtual bool getValue(const char* key, const std::int32_t*& v, int& count) = 0;
  virtual bool getValue(const char* key, const char*& v) = 0;
  virtual void release() = 0;
};

// An open file; handed out by the cache, given back with release().
class PtexTexture {
 public:
  virtual const char* path() = 0;
  virtual MeshType meshType() = 0;
  virtual DataType dataType() = 0;
  virtual int alphaChannel() = 0;
  virtual int numChannels() = 0;
  virtual int numFaces() = 0;
  virtual bool hasMipMaps() = 0;
  virtual const FaceInfo& getFaceInfo(int faceid) = 0;
  // Texel (u, v) of a face as floats (integer types scaled to 0..1),
  // channels firstchan .. firstchan + nchannels - 1; zeros outside.
  virtual void getPixel(int faceid, int u, int v, float* result, int firstchan, int nchannels) = 0;
  // Null when the file has no meta data.
  virtual PtexMetaData* getMetaData() = 0;
  virtual void release() = 0;

 protected:
  virtual ~PtexTexture() = default;
};

class PtexInputHandler;  // the library's file access; the default is used
class PtexErrorHandler;

// Opened files by path, shared by every thread. A file stays in memory while
// a holder has it or while the memory limit leaves room for it; above the
// limit files no one holds are dropped, oldest first.
class PtexCache {
 public:
  static PtexCache* create(int maxFiles, std::size_t maxMem, bool premultiply = false,
                           PtexInputHandler* handler = nullptr, PtexErrorHandler* errorHandler = nullptr);
  // The file at path, or null with the reason in error ("Can't find ptex
  // file: " + path for a missing one).
  virtual PtexTexture* get(const char* path, std::string& error) = 0;
  virtual std::size_t maxMem() const = 0;
  // Bytes of the files held now.
  virtual std::size_t memUsed() = 0;
  virtual void release() = 0;

 protected:
  virtual ~PtexCache() = default;
};

// One filter per thread over one shared texture.
class PtexFilter {
 public:
  enum FilterType : int {
    f_point = 0,
    f_bilinear,
    f_box,
    f_gaussian,
    f_bicubic,
    f_bspline,
    f_catmullrom,
    f_mitchell,
  };
  struct Options {
    int __structSize = sizeof(Options);
    FilterType filter = f_box;
    bool lerp = false;
    float sharpness = 0.0f;
    bool noedgeblend = false;
  };
  // Null for a null texture or an unknown filter kind.
  static PtexFilter* getFilter(PtexTexture* tex, const Options& opts);
  // The filtered value of channels firstchan .. firstchan + nchannels - 1 at
  // (u, v) of faceid, over the footprint spanned by (uw1, vw1) and (uw2,
  // vw2) scaled by width, widened by blur. A face outside the texture gives
  // zeros.
  virtual void eval(float* result, int firstchan, int nchannels, int faceid, float u, float v, float uw1, float vw1,
                    float uw2, float vw2, float width = 1.0f, float blur = 0.0f) = 0;
  virtual void release() = 0;

 protected:
  virtual ~PtexFilter() = default;
};

// What parse makes of a file's bytes (also what the writer takes): faces'
// level-0 texels in the file's data type, interleaved per face as in memory
// (channel fastest, then u, then v). A constant face holds one texel.
struct PtexData {
  MeshType meshType = mt_quad;
  DataType dataType = dt_uint8;
  int alphaChannel = -1;
  int numChannels = 0;
  int numLevels = 1;  // as read
  std::vector<FaceInfo> faces;
  // Per face res.size() * numChannels * dataSize bytes, or one texel for a
  // constant face (the writer takes either for a face flagged constant).
  std::vector<std::vector<std::uint8_t>> texels;
  // As read, ignored by the writer (which makes its own): per face one texel,
  // a constant face's value or the mean of a face's smallest level; and the
  // reduced levels, reductions[l - 1][face] the face halved l times (empty
  // for a face the level does not hold).
  std::vector<std::uint8_t> constData;
  std::vector<std::vector<std::vector<std::uint8_t>>> reductions;
  struct Meta {
    std::string key;
    MetaDataType type = mdt_string;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Meta> meta;
  std::size_t bytes() const;
};

// Reads a whole file's bytes; false with the reason in error.
bool parse(const std::uint8_t* data, std::size_t size, PtexData& out, std::string& error);
// The file's bytes for d (constant faces where every texel is the same);
// false with the reason (faces whose texels do not match their size).
bool serialize(const PtexData& d, std::vector<std::uint8_t>& out, std::string& error);
// serialize, then replaces path (through a temporary beside it).
bool writeFile(const char* path, const PtexData& d, std::string& error);

// Helpers of the writer's callers. Values of more than 1024 bytes are
// written as large meta data.
void addMeta(PtexData& d, const std::string& key, const float* v, int count);
void addMeta(PtexData& d, const std::string& key, const std::int32_t* v, int count);
void addMeta(PtexData& d, const std::string& key, const std::string& text);

}  // namespace Ptex
