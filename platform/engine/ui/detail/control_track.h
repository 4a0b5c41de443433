#pragma once

// The track a slider's or scrollbar's handle moves along, shared by both controls.

#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/event_system.h"

namespace corvend::engine::detail {

// The rect a drag is measured in: the handle's parent, else the fill's parent, else the
// control's own rect.
RectTransform* TrackRect(const Component& c, RectTransform* handle, RectTransform* fill = nullptr);
// Position 0..1 of a screen point along the track's axis.
bool TrackFraction(RectTransform* track, const PointerEventData& e, int axis, float& out);
// +1 / -1 for a move along the control's axis (flipped when reversed), 0 for a move
// across it, which navigates instead.
float StepSign(MoveDirection dir, int axis, bool reversed);
// Sets anchors along the axis to span [a, b] of the parent.
void SetSpan(RectTransform* rt, int axis, float a, float b);

}  // namespace corvend::engine::detail
