// The material-editor bridge of the 2014 to 2016 builds: an embedded Python
// interpreter running the outside material editor, the module
// TolmatPythonBridge through which the editor talks to the host, KaloXML,
// and the host's messages to the editor's callback module pyCallbacks.
// Start-up and shutdown run on the user-interface thread; every message
// takes the interpreter lock.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace KaloKLmat {

class TolmatMaterial;

using CallbackArgs = std::vector<std::u16string>;

class Callback {
 public:
  explicit Callback(std::u16string n) : name(std::move(n)) {}
  virtual ~Callback() = default;
  virtual void call(const CallbackArgs& args) = 0;
  const std::u16string name;
};

// The host year the bridge follows: the build's, unless a test named
// another (0 goes back to the build's).
int bridgeHostYear();
void setBridgeHostYear(int year);
// Whether this build has the bridge (host versions before 2017).
bool editorBridgeBuilt();

bool startEditorBridge();
void stopEditorBridge();
bool editorBridgeRunning();
bool setCurrentMaterialFile(const char* pathUtf8, TolmatMaterial* material);
void selectEditorMaterial(const std::u16string& name);
void showEditor();
void forgetMaterial(TolmatMaterial* material);
TolmatMaterial* currentEditorMaterial();
void callEditor(const std::u16string& name, const CallbackArgs& args);

// The registered callbacks (filled at start-up) and the lookup that answers
// a do-nothing callback for an unknown name.
void registerCallbacks();
std::shared_ptr<Callback> findCallback(const std::u16string& name);
// The dispatch of `send`: a message document's messages, one per event.
void dispatchMessageDocument(const std::u16string& xml);

// The editor's window: its handle (0 when the editor cannot tell), and the
// window procedure the bridge puts in front of its own.
long getEditorWindow();
// True once per start-up of the bridge: the first opening takes the
// editor's window (a new interpreter runs a new editor window).
bool claimEditorWindow();

}  // namespace KaloKLmat
