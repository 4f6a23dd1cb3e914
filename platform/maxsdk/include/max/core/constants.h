#pragma once
// Every numeric host constant in one place. Values the suite's code and its
// stored files rely on are fixed (and pinned by the constants table test);
// the others are this host's own.
#include "max/core/maxtypes.h"

// Super class ids.
constexpr SClass_ID GEN_DERIVOB_CLASS_ID = 0x00000002;
constexpr SClass_ID WSM_DERIVOB_CLASS_ID = 0x00000003;
constexpr SClass_ID APPDATA_OWNER_SUPER_CLASS_ID = 0x00000010;
constexpr SClass_ID CAMERA_CLASS_ID = 0x00000020;
constexpr SClass_ID LIGHT_CLASS_ID = 0x00000030;
constexpr SClass_ID GEOMOBJECT_CLASS_ID = 0x00000010;
constexpr SClass_ID HELPER_CLASS_ID = 0x00000050;
constexpr SClass_ID OSM_CLASS_ID = 0x00000810;
constexpr SClass_ID WSM_CLASS_ID = 0x00000820;
constexpr SClass_ID MATERIAL_CLASS_ID = 0x00000C00;
constexpr SClass_ID TEXMAP_CLASS_ID = 0x00000C10;
constexpr SClass_ID UVGEN_CLASS_ID = 0x00000C20;
constexpr SClass_ID RENDERER_CLASS_ID = 0x00000F00;
constexpr SClass_ID ATMOSPHERIC_CLASS_ID = 0x00001010;
constexpr SClass_ID RENDER_EFFECT_CLASS_ID = 0x00001090;
constexpr SClass_ID SHADOW_TYPE_CLASS_ID = 0x000010D0;
constexpr SClass_ID RENDER_ELEMENT_CLASS_ID = 0x00001150;
constexpr SClass_ID BAKE_ELEMENT_CLASS_ID = 0x00001151;
// Classes the host itself provides (parameter blocks, scene nodes, the scene).
constexpr SClass_ID PARAMETER_BLOCK2_CLASS_ID = 0x00000082;
constexpr SClass_ID BASENODE_CLASS_ID = 0x00000001;
constexpr SClass_ID REF_MAKER_CLASS_ID = 0x00000100;
constexpr SClass_ID REF_TARGET_CLASS_ID = 0x00000101;

// Interface ids routed by number (Animatable::GetInterface(ULONG)).
constexpr ULONG I_KALO_RENDER_MTL = 0x13072005;
constexpr ULONG I_KALO_RENDER_OBJECT = 0x20122002;
constexpr ULONG I_SUBMAP = 0x1260;

// Reference messages and results.
using RefMessage = ULONG;
using RefResult = ULONG;
using PartID = ULONG;
constexpr RefMessage REFMSG_TARGET_DELETED = 0x20;
constexpr RefMessage REFMSG_CHANGE = 0x50;
constexpr RefMessage REFMSG_BRANCHED_HISTORY_CHANGED = 0x105;
constexpr RefMessage REFMSG_0x211 = 0x211;
constexpr RefMessage REFMSG_NODE_HANDLE_CHANGED = 0x233;
constexpr RefMessage REFMSG_SUBANIM_STRUCTURE_CHANGED = 259;
constexpr RefResult REF_FAIL = 0;
constexpr RefResult REF_SUCCEED = 1;
constexpr RefResult REF_DONTCARE = 2;
constexpr RefResult REF_STOP = 3;
constexpr RefResult REF_INVALID = 4;
constexpr RefResult REF_AUTO_DELETE = 5;
constexpr PartID PART_ALL = 0x800037FF;
constexpr PartID PART_GEOM = 0x1;
constexpr PartID PART_TOPO = 0x2;
// Added by a material to the part id of a message from a foreign target.
constexpr PartID PART_FOREIGN_TARGET = 0x20000000;

// Channels of an object in the modifier pipeline: what a modifier reads
// (ChannelsUsed) and writes (ChannelsChanged), what is valid when.
using ChannelMask = ULONG;
constexpr ChannelMask TOPO_CHANNEL = 0x00000001;
constexpr ChannelMask GEOM_CHANNEL = 0x00000002;
constexpr ChannelMask TEXMAP_CHANNEL = 0x00000004;
constexpr ChannelMask MTL_CHANNEL = 0x00000008;
constexpr ChannelMask SELECT_CHANNEL = 0x00000010;
constexpr ChannelMask SUBSEL_TYPE_CHANNEL = 0x00000020;
constexpr ChannelMask DISP_ATTRIB_CHANNEL = 0x00000040;
constexpr ChannelMask VERTCOLOR_CHANNEL = 0x00000080;
constexpr ChannelMask GFX_DATA_CHANNEL = 0x00000100;
constexpr ChannelMask DISP_APPROX_CHANNEL = 0x00000200;
constexpr ChannelMask TM_CHANNEL = 0x00000400;
constexpr ChannelMask EDGEVISIBILITY_CHANNEL = 0x00000800;
constexpr ChannelMask GLOBMTL_CHANNEL = 0x00001000;
constexpr ChannelMask EXTENSION_CHANNEL = 0x00002000;
constexpr ChannelMask OBJ_CHANNELS = 0x000023FF;  // what an object-space modifier reads by default
constexpr ChannelMask ALL_CHANNELS = 0x800037FF;  // what it writes by default (also PART_ALL)
constexpr int NUM_OBJ_CHANNELS = 14;

// Save and load results.
enum IOResult : int { IO_OK = 0, IO_END = 1, IO_ERROR = 2 };

// Parameter block flags.
constexpr ULONG P_ANIMATABLE = 0x00000001;
constexpr ULONG P_TRANSIENT = 0x00000002;
constexpr ULONG P_NO_INIT = 0x00000004;
constexpr ULONG P_COMPUTED_NAME = 0x00000008;
constexpr ULONG P_INVISIBLE = 0x00000010;
constexpr ULONG P_RESET_DEFAULT = 0x00000020;
constexpr ULONG P_SUBANIM = 0x00000040;
constexpr ULONG P_TV_SHOW_ALL = 0x00000080;
constexpr ULONG P_NO_REF = 0x00000100;
constexpr ULONG P_OWNERS_REF = 0x00000200;
constexpr ULONG P_CAN_CONVERT = 0x00000400;
constexpr ULONG P_SUBTEX = 0x00000800;
constexpr ULONG P_VARIABLE_SIZE = 0x00001000;
constexpr ULONG P_NO_AUTO_LABELS = 0x00002000;
constexpr ULONG P_SHORT_LABELS = 0x00004000;
constexpr ULONG P_READ_ONLY = 0x00008000;
constexpr ULONG P_CUSTOM_PARAM = 0x40000000;
// Block-level flags.
constexpr ULONG P_CLASS_PARAMS = 0x00000001;
constexpr ULONG P_AUTO_CONSTRUCT = 0x00000002;
constexpr ULONG P_AUTO_UI = 0x00000004;
constexpr ULONG P_USE_PARAMS = 0x00000008;
constexpr ULONG P_INCLUDE_PARAMS = 0x00000010;
constexpr ULONG P_MULTIMAP = 0x00000020;
constexpr ULONG P_CALLSETS_ON_LOAD = 0x00000040;
constexpr ULONG P_HASCATEGORY = 0x00000080;
constexpr ULONG P_VERSION = 0x00000100;

// Parameter type codes.
enum ParamType2 : int {
  TYPE_FLOAT = 0,
  TYPE_INT = 1,
  TYPE_RGBA = 2,
  TYPE_POINT3 = 3,
  TYPE_BOOL = 4,
  TYPE_ANGLE = 5,
  TYPE_PCNT_FRAC = 6,
  TYPE_WORLD = 7,
  TYPE_STRING = 8,
  TYPE_FILENAME = 9,
  TYPE_HSV = 10,
  TYPE_COLOR_CHANNEL = 11,
  TYPE_TIMEVALUE = 12,
  TYPE_RADIOBTN_INDEX = 13,
  TYPE_MTL = 14,
  TYPE_TEXMAP = 15,
  TYPE_BITMAP = 16,
  TYPE_INODE = 17,
  TYPE_REFTARG = 18,
  TYPE_INDEX = 19,
  TYPE_MATRIX3 = 20,
  TYPE_PBLOCK2 = 21,
  TYPE_POINT4 = 22,
  TYPE_FRGBA = 23,
  TYPE_TAB = 0x800,
  TYPE_FLOAT_TAB = TYPE_FLOAT | TYPE_TAB,
  TYPE_INT_TAB = TYPE_INT | TYPE_TAB,
  TYPE_RGBA_TAB = TYPE_RGBA | TYPE_TAB,
  TYPE_POINT3_TAB = TYPE_POINT3 | TYPE_TAB,
  TYPE_BOOL_TAB = TYPE_BOOL | TYPE_TAB,
  TYPE_ANGLE_TAB = TYPE_ANGLE | TYPE_TAB,
  TYPE_PCNT_FRAC_TAB = TYPE_PCNT_FRAC | TYPE_TAB,
  TYPE_WORLD_TAB = TYPE_WORLD | TYPE_TAB,
  TYPE_STRING_TAB = TYPE_STRING | TYPE_TAB,
  TYPE_FILENAME_TAB = TYPE_FILENAME | TYPE_TAB,
  TYPE_TIMEVALUE_TAB = TYPE_TIMEVALUE | TYPE_TAB,
  TYPE_MTL_TAB = TYPE_MTL | TYPE_TAB,
  TYPE_TEXMAP_TAB = TYPE_TEXMAP | TYPE_TAB,
  TYPE_BITMAP_TAB = TYPE_BITMAP | TYPE_TAB,
  TYPE_INODE_TAB = TYPE_INODE | TYPE_TAB,
  TYPE_REFTARG_TAB = TYPE_REFTARG | TYPE_TAB,
  TYPE_POINT4_TAB = TYPE_POINT4 | TYPE_TAB,
  TYPE_FRGBA_TAB = TYPE_FRGBA | TYPE_TAB,
};
constexpr int base_type(int t) { return t & ~TYPE_TAB; }
constexpr bool is_tab(int t) { return (t & TYPE_TAB) != 0; }

// Parameter-map control types.
enum ControlType2 : int {
  TYPE_SPINNER = 0,
  TYPE_RADIO = 1,
  TYPE_SINGLECHEKBOX = 2,
  TYPE_MULTICHEKBOX = 3,
  TYPE_COLORSWATCH = 4,
  TYPE_EDITBOX = 5,
  TYPE_CHECKBUTTON = 6,
  TYPE_PICKNODEBUTTON = 7,
  TYPE_TEXMAPBUTTON = 8,
  TYPE_MTLBUTTON = 9,
  TYPE_BITMAPBUTTON = 10,
  TYPE_FILEOPENBUTTON = 11,
  TYPE_FILESAVEBUTTON = 12,
  TYPE_INTLISTBOX = 13,
  TYPE_INODELISTBOX = 16,
  TYPE_INTCOMBOBOX = 19,
  TYPE_SLIDER = 20,
  // TYPE_COLORSWATCH_FRGBA differs by host year: "max/core/hostversion.h".
};
constexpr int EDITTYPE_INT = 0;
constexpr int EDITTYPE_FLOAT = 1;
constexpr int EDITTYPE_UNIVERSE = 2;
constexpr int EDITTYPE_POS_FLOAT = 3;
constexpr float SPIN_AUTOSCALE = -1.0f;

// Notification codes.
constexpr int NOTIFY_UNITS_CHANGE = 1;
constexpr int NOTIFY_PRE_RENDER = 0x14;
constexpr int NOTIFY_POST_RENDER = 0x15;
constexpr int NOTIFY_PRE_RENDERFRAME = 22;
constexpr int NOTIFY_POST_RENDERFRAME = 23;
constexpr int NOTIFY_RENDER_PREEVAL = 57;
constexpr int NOTIFY_NODE_CREATED = 58;
constexpr int NOTIFY_SCENE_ADDED_NODE = 67;
constexpr int NOTIFY_SCENE_PRE_DELETED_NODE = 68;
constexpr int NOTIFY_SYSTEM_SHUTDOWN = 73;
constexpr int NOTIFY_SYSTEM_SHUTDOWN2 = 0x52;
constexpr int NOTIFY_NODE_CLONED = 107;
// A host event after which materials with viewport shading redraw.
constexpr int NOTIFY_VIEWPORT_SHADING_EVENT = 154;
constexpr int NOTIFY_KALO_RENDERER_REFRESH = 0x1001;

// Shading.
constexpr ULONG SCMODE_NORMAL = 0;
constexpr ULONG SCMODE_SHADOW = 1;
constexpr ULONG MTLREQ_TRANSP = 0x00000008;
constexpr ULONG MTLREQ_0x10 = 0x00000010;
constexpr ULONG MTLREQ_DISPLACEMAP = 0x00100000;
constexpr ULONG MTLREQ_0x10000000 = 0x10000000;
constexpr ULONG MTLREQ_0x20000000 = 0x20000000;
// Material flags: hardware viewport shading, its texture display, and the
// legacy viewport's texture display.
constexpr ULONG MTL_HW_MAT_ENABLED = 0x40000000;
constexpr ULONG MTL_HW_TEX_ENABLED = 0x00020000;
constexpr ULONG MTL_TEX_DISPLAY_ENABLED = 0x00000008;
// RenderBegin flag: rendering for the material editor.
constexpr ULONG RENDERBEGIN_IN_MEDIT = 1;
enum RefFrame { REF_CAMERA = 0, REF_WORLD = 1, REF_OBJECT = 2 };

// Material editor rollouts.
constexpr int ROLLUP_CAT_STANDARD = 4000;
constexpr int APPENDROLL_CLOSED = 1;

// Drag and drop.
constexpr int OWNER_MTL_TEX = 2;

// Function publishing.
constexpr int FPS_FAIL = 0;
constexpr int FPS_OK = 1;
constexpr int FPS_NO_SUCH_FUNCTION = -1;
constexpr int FPS_ACTION_DISABLED = -2;
constexpr ULONG FP_MIXIN = 0x0002;
constexpr ULONG FP_CORE = 0x0004;
constexpr ULONG FP_STATIC_METHODS = 0x0008;

// Asset enumeration.
constexpr DWORD FILE_ENUM_ACCESSOR_INTERFACE = 0x4000;

// Custom-control notification sent on the button's parent when a button
// goes up.
constexpr UINT BN_BUTTONUP = 0x1FEE;
constexpr UINT CC_SPINNER_CHANGE = 0x04B1;
constexpr UINT CC_COLOR_CHANGE = 0x04B2;

// Host directories (Interface::GetDir).
constexpr int APP_SCENE_DIR = 1;
constexpr int APP_VIEWPORT_SHADER_ROOT_DIR = 20;
constexpr int APP_PLUGCFG_DIR = 29;
