// Rollouts generated from parameter blocks: dialog templates (DLGTEMPLATEEX
// bytes) with one row per parameter of a map, in the block's order, and the
// preparation of block descriptors for them.
#pragma once

#include "krender/api.h"
#include "max/params/iparamb2.h"

struct DLGTEMPLATE;

namespace KUtils {

// A control added below the generated rows. Kinds: button, status text,
// custom button.
class KRENDER_API Pb2ExtraControl {
 public:
  enum Kind { kButton = 1, kStatus = 3, kCustButton = 4 };
  virtual ~Pb2ExtraControl();
  virtual int getKind() = 0;
  virtual const MCHAR* getCaption() = 0;
  virtual int getId() = 0;
};

class KRENDER_API Pb2ButtonControl : public Pb2ExtraControl {
 public:
  Pb2ButtonControl(const MCHAR* caption, int id) : caption(caption), id(id) {}
  int getKind() override { return kButton; }
  const MCHAR* getCaption() override { return caption.data(); }
  int getId() override { return id; }

 private:
  MSTR caption;
  int id;
};

class KRENDER_API Pb2StatusControl : public Pb2ExtraControl {
 public:
  Pb2StatusControl(const MCHAR* caption, int id) : caption(caption), id(id) {}
  int getKind() override { return kStatus; }
  const MCHAR* getCaption() override { return caption.data(); }
  int getId() override { return id; }

 private:
  MSTR caption;
  int id;
};

class KRENDER_API Pb2CustButtonControl : public Pb2ExtraControl {
 public:
  Pb2CustButtonControl(const MCHAR* caption, int id) : caption(caption), id(id) {}
  int getKind() override { return kCustButton; }
  const MCHAR* getCaption() override { return caption.data(); }
  int getId() override { return id; }

 private:
  MSTR caption;
  int id;
};

class KRENDER_API Pb2TemplateGenerator {
 public:
  // Label ids are the row's first control id plus this.
  static constexpr int kLabelIdOffset = 4000;

  // The template of map 0 of the block (or of map mapId) of width `width`
  // dialog units; null for a block without a descriptor. Release it with
  // ReleaseDlgTemplate.
  static DLGTEMPLATE* GenerateTemplate(IParamBlock2* pblock, const MCHAR* title, int width);
  static DLGTEMPLATE* GenerateTemplate(MapID mapId, IParamBlock2* pblock, const MCHAR* title, int width);
  // Extra controls go below the rows, in the order given.
  static DLGTEMPLATE* GenerateTemplateEx(IParamBlock2* pblock, const MCHAR* title, int width, Pb2ExtraControl** extra,
                                         int count, MapID mapId = 0);
  // The same from a descriptor alone.
  static DLGTEMPLATE* GenerateTemplateFromDesc(ParamBlockDesc2* desc, MapID mapId, const MCHAR* title, int width,
                                               Pb2ExtraControl** extra = nullptr, int count = 0);
  static void ReleaseDlgTemplate(DLGTEMPLATE* tmpl);
};

// Prepares a block descriptor for generated rollouts, once per descriptor
// per process (later calls do nothing): checks that the control ids of its
// parameters are unique and reports duplicates to the renderer's log.
// Returns 1 when the descriptor is usable, 0 for a null descriptor or
// duplicate ids. It allocates no ids.
KRENDER_API int initPBlockDesc(ParamBlockDesc2* desc);

// Button texts of map slots: no map, map off, map on.
KRENDER_API extern const MCHAR* externShortcutTexts[3];

}  // namespace KUtils
