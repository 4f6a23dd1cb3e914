#pragma once
// The host's stereo camera rig: the transform controller of a rig's node
// (the centre camera), which places that node with a position/rotation/
// scale transform of its own and names the rig's left and right camera
// nodes in its parameter block 0: node parameters 0 "left_camera" and 1
// "right_camera", tables of one node each (read at index 0). A camera the
// rig names moves on its own; the rig does not place it.
#include "max/scene/control.h"

constexpr Class_ID CAMERA_RIG_CONTROL_CLASS_ID(0x9005057, 0x369f0e90);
enum { kCameraRigLeft = 0, kCameraRigRight = 1 };

// A new rig controller naming no cameras (the class directory makes the
// same); the caller holds it by reference (a node's transform).
KMAX_API Control* CreateCameraRigControl();
