// Patches: a frame written as the rectangle that changed since the previous
// picture, with its unchanged pixels coded as transparent where that makes
// fewer runs, and, for drawn pictures and small patches, the other ways to
// code them tried too.
#pragma once

#include <cstdint>
#include <vector>

#include "base/log.h"
#include "base/stream.h"
#include "flipreel/flipreel.h"
#include "gif/frame_plan.h"
#include "lzw/lzw.h"
#include "gif/pipeline.h"

namespace flipreel {

// Writes a patch (the rectangle's pixels, in rows) over the previous
// picture. With transparent patches asked for, its unchanged pixels are
// coded as transparent where that makes fewer runs (TransparentPatch),
// against the frame's table or, when it is smaller, a local table of the
// colours the patch uses. The index for unchanged pixels is the frame's own
// transparent index, which makes them show what lies beneath exactly as the
// input's transparent pixels do; or else an index that no changed pixel of
// the patch uses, which the header then names. Without such an index the
// patch goes out as minimize writes it.
//
// A drawn patch (at most kDrawnColors colours: text, diagrams, screens) is
// coded three ways and the smallest kept: with the fewest changes of value,
// with its unchanged runs of one colour kept (KeepSolidRuns), and without
// transparency, which wins where a whole page of text scrolls: the moved
// text repeats its own strings, which transparent pixels would cut. A small
// patch is also coded without transparency. Photographs and video are coded
// the first way alone: there the others never won when we measured, and
// each would cost a whole second coding.
Status WritePatch(LzwEncoder& encoder, OutStream& output, const FramePlan& patch, const Settings& settings,
                  const FirstFile& first, const Picture& picture, const uint8_t* before, const Rect& changed,
                  const std::vector<uint8_t>& pixels, const Log& log);

}  // namespace flipreel
