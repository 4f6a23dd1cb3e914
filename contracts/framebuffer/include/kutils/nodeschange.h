// The frame buffer's node-list listener: the node panel and the gradient
// colour slider are told through it of every change of a gradient's nodes.
#pragma once

// Told of every change of a node list. The base answers -1 and does nothing.
class NodesChange {
 public:
  virtual ~NodesChange() = default;
  // A node was inserted; value is its position mapped into the range. A zero
  // answer makes Nodes::addNode take the node out again.
  virtual int nodeAdded(int index, float position, float value) {
    (void)index, (void)position, (void)value;
    return -1;
  }
  virtual int nodeRemoved(int index) {
    (void)index;
    return -1;
  }
  virtual int nodeMoved(int index, float position, float normalised, int flag) {
    (void)index, (void)position, (void)normalised, (void)flag;
    return -1;
  }
  // Not called by Nodes; the panels' own notification.
  virtual int notify(int code) {
    (void)code;
    return -1;
  }
};
