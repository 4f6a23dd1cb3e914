// The 2017 build has no material editor: neither the interpreter nor the
// toolkit's XML is linked. The material asks editorBridgeBuilt() before it
// opens an editor, so of these only the clean-up calls are ever reached.
#include "editorbridge.h"

namespace KaloKLmat {

bool startEditorBridge() { return false; }
void stopEditorBridge() {}
bool editorBridgeRunning() { return false; }
bool setCurrentMaterialFile(const char*, TolmatMaterial*) { return false; }
void selectEditorMaterial(const std::u16string&) {}
void showEditor() {}
void forgetMaterial(TolmatMaterial*) {}
TolmatMaterial* currentEditorMaterial() { return nullptr; }
void callEditor(const std::u16string&, const CallbackArgs&) {}
long getEditorWindow() { return 0; }
bool claimEditorWindow() { return false; }

}  // namespace KaloKLmat
