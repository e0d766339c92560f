// The choice of coding for a re-encoded frame: what the LZW encoder does
// with a full string table, a frame coded with that table kept and again
// with it cleared where it filled, and for a patch, its several codings
// (on the frame's table or a local table of its own colours) compared and
// the smallest kept. Every coding is made in the memory of the LZW encoder
// handed in, which the thread making the frame keeps from frame to frame, so
// that the several codings of a patch allocate no tables.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/log.h"
#include "base/stream.h"
#include "flipreel/flipreel.h"
#include "gif/frame_plan.h"
#include "lzw/lzw.h"

namespace flipreel {

// What the encoder does with a full string table. Our own modes (-u, and
// the shared palette of -p) keep coding with it while that pays; globmap and
// minimize alone clear it at once, as they always have, so that their
// output stays what it was.
LzwFullTable FullTableFor(const Settings& settings);

// The frame's header, then its compressed pixels; each may take its value
// in alternatives instead, when given.
Status WriteFrame(LzwEncoder& encoder, OutStream& output, const FramePlan& plan, const Settings& settings,
                  const FirstFile& first, const uint8_t* pixels, int64_t pixelCount, const Log& log,
                  const uint8_t* alternatives = nullptr);

// One way to write a patch: the header's plan and the compressed pixels.
// Codings are compared with the full table kept; where it filled, the pixels
// coded (and their alternatives, if any) are kept too, so that the one
// chosen can be compared with a table cleared at once (FinishCoding) without
// coding every loser twice.
struct PatchCoding {
    FramePlan plan;
    std::vector<uint8_t> data;
    bool tableFilled = false;
    std::vector<uint8_t> values, alternatives;

    // Bytes that differ between codings: the data, and a local table.
    size_t size() const { return data.size() + (plan.needsLocalTable ? kRgbBytes * plan.colors.size() : 0); }
};

// Codes pixels under plan; transparent, when given, is the index the header
// must name transparent, and each pixel may be coded as its value in
// alternatives instead, when given. Besides the coding against the frame's
// table, it tries a local table of just the colours the pixels use, when
// that shortens the codes, and keeps the smaller one in best.
Status TryCodings(LzwEncoder& encoder, const std::vector<uint8_t>& pixels, const FramePlan& plan,
                  std::optional<uint8_t> transparent, const std::vector<uint8_t>* alternatives, LzwFullTable full,
                  const Log& log, std::optional<PatchCoding>& best);

// The coding chosen, compared with its table cleared at once where it
// filled.
Status FinishCoding(LzwEncoder& encoder, PatchCoding& coding, const Log& log);

}  // namespace flipreel
