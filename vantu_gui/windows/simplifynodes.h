#pragma once

#include "vantu_sdk/input.h"
#include "vantu_sdk/nodevector.h"
#include "vantu_sdk/scene.h"

namespace qx::gui {

// Collapses chains of transforms that carry nothing but a matrix, as one undo step: a child
// transform whose only child is a transform with the same material settings, visibility,
// render flags and UV channels is replaced under its parent by that grandchild, whose matrix
// takes on the child's; afterwards child transforms without children are unlinked. Transforms
// referred to from more than one place, or with more than one motion step, are never merged.
// Nodes are expected in dependency order (children first); no node is deleted.
void simplifyNodes(vantu_sdk::NodeVector nodes);

// The Edit command: simplifies the transforms and geometry the scene's current state reaches.
void simplifyWorld(vantu_sdk::Scene scene);

// Whether two inputs hold the same value: the same type, and equal values by type (vectors,
// colours and matrices within 1e-12 per component, buffers item by item, nodes and arrays by
// their whole input trees). Values are read without evaluating connections.
bool inputsEqual(const vantu_sdk::Input &a, const vantu_sdk::Input &b);

} // namespace qx::gui
