#pragma once
// The control utilities' calls into the host: the renderer's progress
// callback found from outside the renderer, parameters by name, scene nodes
// by class and the host's quiet mode.
#include <cstdint>

#include "max/core/maxtypes.h"
#include "max/core/tab.h"

namespace KUtils {
class ProgressCallback;
}
class INode;
class IParamBlock2;
class ReferenceMaker;

// The renderer's progress callback (through which messages reach the render
// log), or null while another renderer is current or the renderer's module
// does not offer it. A found answer is kept for the life of the plug-in.
KUtils::ProgressCallback* findRendererProgressCallback();

// 1 with the block and the parameter's id when one of the object's blocks
// has a parameter of that internal name; else 0 (the id then -1).
int findParamBlockParam(const MCHAR* name, ReferenceMaker* object, IParamBlock2*& block, int& paramId);

// Filter words of collectNodesByClass: (kNodeFilterSuperClass, s) keeps
// nodes whose base object has super class s; (kNodeFilterInterface, id)
// those whose base object answers GetInterface(id); any other pair is a
// Class_ID.
constexpr std::uint32_t kNodeFilterSuperClass = 0x00ABA5EDu;
constexpr std::uint32_t kNodeFilterInterface = 0x4567FCA5u;

// The scene's nodes, depth first, parents before children; without a
// filter every node including the root.
void collectNodesByClass(Tab<INode*>& nodes, const std::uint32_t* filter = nullptr);

// Whether the host runs without user interface: message boxes, event
// dialogs and progress windows are skipped then.
bool isQuietMode();
