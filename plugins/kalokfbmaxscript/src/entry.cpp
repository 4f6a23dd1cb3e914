// The extension's library entry points and its eleven global script
// functions, registered by static initialisers in this order and released
// when the library unloads. The library offers no plug-in classes.
#include "hostentry/guard.h"
#include "hostentry/module.h"
#include "kfbcontrol.h"
#include "kfbfunctions.h"
#include "win32/module.h"

namespace {

using namespace KaloKFBScript;

// Nothing thrown below a script function reaches the engine: it answers
// undefined, and the host's log says why.
template <Value* (*Fn)(Value**, int)>
Value* guarded(Value** args, int count) {
  return KaloHostEntry::hostGuard("script function", ScriptUndefined(), [&] { return Fn(args, count); });
}

const Primitive kPrimitives[] = {
    {u"kaloKFBSetRegionEnabled", guarded<kaloKFBSetRegionEnabled>, 0},
    {u"kaloKFBGetRegionEnabled", guarded<kaloKFBGetRegionEnabled>, 0},
    {u"kaloKFBSetRegion", guarded<kaloKFBSetRegion>, 0},
    {u"kaloKFBGetRegion", guarded<kaloKFBGetRegion>, 0},
    {u"kaloKFBGetNumChannels", guarded<kaloKFBGetNumChannels>, 0},
    {u"kaloKFBGetChannelName", guarded<kaloKFBGetChannelName>, 0},
    {u"kaloKFBGetChannelType", guarded<kaloKFBGetChannelType>, 0},
    {u"kaloKFBGetChannelAlias", guarded<kaloKFBGetChannelAlias>, 0},
    {u"kaloKFBGetChannelBitmap", guarded<kaloKFBGetChannelBitmap>, 0},
    {u"kaloKFBCCFilesPath", guarded<kaloKFBCCFilesPath>, 0},
    {u"kfbControl", guarded<kfbControl>, 0},
};

}  // namespace

KALO_PLUGIN_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, void*) {
  return KaloHostEntry::hostGuard("DllMain", BOOL(TRUE), [&] {
    KaloHostEntry::moduleEntry(instance, reason);
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(KaloHostEntry::moduleHandle());
    return BOOL(TRUE);
  });
}

KALO_PLUGIN_EXPORT const WCHAR* LibDescription() { return u"KaloKFBMaxScript"; }
KALO_PLUGIN_EXPORT int LibNumberClasses() { return 0; }
KALO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int) { return nullptr; }
KALO_HOST_LIBRARY_NOTHING_TO_START
