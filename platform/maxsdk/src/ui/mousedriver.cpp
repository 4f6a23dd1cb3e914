// The test driver's mouse: events to command modes and creation callbacks
// as the host's mouse manager and create panel hand them out.
#include "max/core/classdesc.h"
#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/ui/commandmode.h"
#include "max/ui/hostdriver.h"
#include "max/ui/viewexp.h"

namespace {
// The point index of one stream of events.
class PointCounter {
 public:
  // A limit of 0 means the index has no upper bound.
  explicit PointCounter(int limit) : limit_(limit) {}
  int indexFor(int msg) const {
    (void)msg;
    // Moves get the index of the point still to come, the same one the next MOUSE_POINT will
    // carry.
    return next_;
  }
  // After the procedure answered `ended` for a message.
  void after(int msg, bool ended) {
    // Only a point advances the index. With a limit of 2 the points get 0 and 1, then the count
    // starts over, as it does after an abort or an ended sequence.
    if (msg == MOUSE_POINT) ++next_;
    if (ended || msg == MOUSE_ABORT || (limit_ > 0 && next_ >= limit_)) next_ = 0;
  }
  bool sequenceStart() const { return next_ == 0; }

 private:
  int limit_;
  int next_ = 0;
};
}  // namespace

namespace hostdriver {
// Looks up the current mode afresh for each event, because a procedure may push, pop or replace
// modes. Without a mode or a procedure the feed stops, so there can be fewer answers than events.
std::vector<int> MouseInViewport(HWND view, const std::vector<MouseEvent>& events) {
  std::vector<int> answers;
  Interface* ip = GetCOREInterface();
  // Each mode keeps its own stream: a mode that takes over starts at 0.
  CommandMode* streamMode = nullptr;
  PointCounter counter(0);
  for (const MouseEvent& e : events) {
    CommandMode* mode = ip->GetCommandMode();
    if (!mode) break;
    int numPoints = 0;
    MouseCallBack* proc = mode->MouseProc(&numPoints);
    if (!proc) break;
    if (streamMode != mode) {
      streamMode = mode;
      counter = PointCounter(numPoints);
    }
    const int answer = proc->proc(view, e.msg, counter.indexFor(e.msg), e.flags, e.m);
    answers.push_back(answer);
    // A zero answer restarts the point index but does not stop the feed; later events still go to
    // whichever mode is current.
    counter.after(e.msg, answer == 0);
  }
  return answers;
}

// CREATE_STOP and CREATE_ABORT end the feed, and the events after them are not delivered.
std::vector<int> FeedCreateCallback(CreateMouseCallBack* cb, ViewExp* vpt, const std::vector<MouseEvent>& events,
                                    Matrix3& mat) {
  std::vector<int> answers;
  if (!cb) return answers;
  PointCounter counter(0);
  for (const MouseEvent& e : events) {
    const int answer = cb->proc(vpt, e.msg, counter.indexFor(e.msg), e.flags, e.m, mat);
    answers.push_back(answer);
    const bool ended = answer == CREATE_STOP || answer == CREATE_ABORT;
    counter.after(e.msg, ended);
    if (ended) break;
  }
  return answers;
}

Creation CreateWithMouse(ClassDesc* cd, HWND view, const std::vector<MouseEvent>& events) {
  Creation out;
  if (!cd) return out;
  IObjCreate* ip = GetCOREInterfaceCreate();
  // A class that runs its own creation gets the events through the command mode it set up.
  // Otherwise the object is made below and its creation callback is driven directly.
  if (cd->BeginCreate(ip)) {
    out.answers = MouseInViewport(view, events);
    cd->EndCreate(ip);
    out.answer = out.answers.empty() ? CREATE_CONTINUE : out.answers.back();
    // The new node is taken to be the first one selected.
    out.node = ip->GetSelNodeCount() > 0 ? ip->GetSelNode(0) : nullptr;
    return out;
  }
  auto* made = static_cast<Animatable*>(cd->Create(FALSE));
  auto* obj = dynamic_cast<Object*>(made);
  CreateMouseCallBack* cb = obj ? obj->GetCreateMouseCallBack() : nullptr;
  if (!cb) {
    // Either the class made no Object or the object has no creation callback; nothing refers to it
    // yet, so it is deleted directly.
    if (made) made->DeleteThis();
    out.answer = CREATE_ABORT;
    return out;
  }
  ViewExp& vpt = ip->GetViewExp(view);
  obj->BeginEditParams(ip, 1, nullptr);
  Matrix3 mat;
  INode* node = nullptr;
  PointCounter counter(0);
  bool stopped = false;
  for (const MouseEvent& e : events) {
    // The node appears with the first point, before the callback sees that event. The hold starts
    // after the node is made and selected, so Cancel takes back only later changes, and a failed
    // creation has to delete the node itself.
    if (!node && e.msg == MOUSE_POINT) {
      node = ip->CreateObjectNode(obj);
      ip->SelectNode(node);
      theHold.Begin();
    }
    const int answer = cb->proc(&vpt, e.msg, counter.indexFor(e.msg), e.flags, e.m, mat);
    out.answers.push_back(answer);
    out.answer = answer;
    if (node && answer != CREATE_ABORT) ip->SetNodeTMRelConstPlane(node, mat);
    const bool ended = answer == CREATE_STOP || answer == CREATE_ABORT;
    counter.after(e.msg, ended);
    if (ended) {
      // Only CREATE_STOP keeps the node. Events that run out before it are treated like an abort.
      stopped = answer == CREATE_STOP;
      break;
    }
  }
  obj->EndEditParams(ip, 1, nullptr);
  if (stopped && node) {
    MSTR name(u"Create ");
    name += cd->ClassName();
    theHold.Accept(name.data());
    out.node = node;
  } else {
    if (node) {
      // What the hold kept is put back before the node goes.
      theHold.Cancel();
      ip->DeSelectNode(node);
      node->Delete(ip->GetTime());
    } else {
      // Never placed: the object goes with its references (its blocks).
      obj->DeleteMe();
    }
  }
  return out;
}
}  // namespace hostdriver
