/*
 * Stores and restores a MtlBase's name, flags and G-buffer ID, and gives shading code its mono
 * average and coordinate space conversions. Save writes one chunk per value and Load picks them
 * out by chunk ID. In ShadeContext the point and vector conversions go through cameraTo, which
 * builds a camera-to-frame matrix that the From variants invert; the NoScale variants then restore
 * the input's length.
 */
#include "max/io/isave.h"
#include "max/scene/inode.h"
#include "max/shading/imtl.h"

namespace {
constexpr USHORT MTLBASE_NAME_CHUNK = 0x1000;
constexpr USHORT MTLBASE_FLAGS_CHUNK = 0x1001;
constexpr USHORT MTLBASE_GBUF_CHUNK = 0x1002;
}  // namespace

MtlBase::MtlBase() = default;
MtlBase::~MtlBase() = default;

IOResult MtlBase::Save(ISave* isave) {
  ULONG n = 0;
  // The chunk is closed before the result is tested, so a failed write still leaves BeginChunk and
  // EndChunk paired.
  isave->BeginChunk(MTLBASE_NAME_CHUNK);
  IOResult r = isave->WriteWString(name_.data());
  isave->EndChunk();
  if (r != IO_OK) return r;
  isave->BeginChunk(MTLBASE_FLAGS_CHUNK);
  r = isave->Write(&mtlFlags_, sizeof mtlFlags_, &n);
  isave->EndChunk();
  if (r != IO_OK) return r;
  isave->BeginChunk(MTLBASE_GBUF_CHUNK);
  // The 32-bit local fixes the size in the file, whatever type gbufID_ has; Load reads through the
  // same type.
  const std::int32_t g = gbufID_;
  r = isave->Write(&g, sizeof g, &n);
  isave->EndChunk();
  return r;
}

IOResult MtlBase::Load(ILoad* iload) {
  IOResult r;
  ULONG n = 0;
  // Chunks may come in any order or be absent, in which case the member keeps its value. Unknown
  // IDs are skipped by closing them unread.
  while ((r = iload->OpenChunk()) == IO_OK) {
    IOResult rr = IO_OK;
    switch (iload->CurChunkID()) {
      case MTLBASE_NAME_CHUNK: rr = iload->ReadWStringChunk(name_); break;
      case MTLBASE_FLAGS_CHUNK: rr = iload->Read(&mtlFlags_, sizeof mtlFlags_, &n); break;
      case MTLBASE_GBUF_CHUNK: {
        std::int32_t g = 0;
        rr = iload->Read(&g, sizeof g, &n);
        gbufID_ = g;
        break;
      }
      default: break;
    }
    if (iload->CloseChunk() != IO_OK || rr != IO_OK) return IO_ERROR;
  }
  // IO_END is the normal way out of the loop, so it counts as success; other codes go to the
  // caller.
  return r == IO_END ? IO_OK : r;
}

MtlBase& MtlBase::operator=(const MtlBase& m) {
  name_ = m.name_;
  mtlFlags_ = m.mtlFlags_;
  gbufID_ = m.gbufID_;
  return *this;
}

MSTR MtlBase::GetFullName() {
  MSTR cls;
  GetClassName(cls);
  MSTR s;
  s.printf(u"%s (%s)", name_.data(), cls.data());
  return s;
}

void MtlBase::EnumAuxFiles(AssetEnumCallback&, DWORD) {}

void* MtlBase::GetInterface(ULONG id) {
  if (id == I_SUBMAP) return static_cast<ISubMap*>(this);
  return ReferenceTarget::GetInterface(id);
}

float Texmap::EvalMono(ShadeContext& sc) {
  const AColor c = EvalColor(sc);
  return (c.r + c.g + c.b) / 3.0f;
}

ShadeContext::~ShadeContext() = default;

int ShadeContext::NodeID() {
  // No node and a render ID of 0xFFFF both give -1.
  if (!node_ || node_->GetRenderID() == 0xFFFF) return -1;
  return node_->GetRenderID();
}

void ShadeContext::SetNode(INode* node) {
  node_ = node;
  out.gbufId = node ? static_cast<int>(node->GetGBufID()) : 0;
}

// Needs a node set beforehand, unlike SetNode, which accepts null and then uses ID 0.
void ShadeContext::takeNodeGBufferId() { out.gbufId = static_cast<int>(node_->GetGBufID()); }

Matrix3 ShadeContext::cameraTo(RefFrame frame) {
  switch (frame) {
    case REF_WORLD: return camToWorld_;
    // Points are row vectors, so the left matrix applies first: camera to world, then world to
    // object. Without a node, object space falls back to world space.
    case REF_OBJECT: return node_ ? camToWorld_ * node_->GetObjectTM(CurTime()).Inverse() : camToWorld_;
    default: return Matrix3();
  }
}

Point3 ShadeContext::PointTo(const Point3& p, RefFrame ito) { return cameraTo(ito).PointTransform(p); }
Point3 ShadeContext::PointFrom(const Point3& p, RefFrame ifrom) { return cameraTo(ifrom).Inverse().PointTransform(p); }
Point3 ShadeContext::VectorTo(const Point3& v, RefFrame ito) { return cameraTo(ito).VectorTransform(v); }
Point3 ShadeContext::VectorFrom(const Point3& v, RefFrame ifrom) {
  return cameraTo(ifrom).Inverse().VectorTransform(v);
}
BaseInterface* ShadeContext::GetInterface(Interface_ID id) { return InterfaceServer::GetInterface(id); }

Point3 ShadeContext::VectorToNoScale(const Point3& p, RefFrame ito) {
  const Point3 v = VectorTo(p, ito);
  const float l = v.Length(), lp = p.Length();
  // Rescales to the input's length: if a vector of length 1 comes out with length 4, it is
  // multiplied by 1/4. A zero result is returned as is, which avoids dividing by zero.
  return l > 0.0f ? v * (lp / l) : v;
}

Point3 ShadeContext::VectorFromNoScale(const Point3& p, RefFrame ifrom) {
  const Point3 v = VectorFrom(p, ifrom);
  const float l = v.Length(), lp = p.Length();
  return l > 0.0f ? v * (lp / l) : v;
}

// Without a render context there are no render elements and no lights.
int ShadeContext::NRenderElements() { return 0; }
IRenderElement* ShadeContext::GetRenderElement(int) { return nullptr; }
Color ShadeContext::DiffuseIllum() { return Color(0.0f, 0.0f, 0.0f); }
