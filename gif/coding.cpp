// The choice of coding (see coding.h).
#include "gif/coding.h"

#include <algorithm>
#include <utility>

#include "gif/messages.h"
#include "gif/remap.h"

namespace flipreel {

LzwFullTable FullTableFor(const Settings& settings) {
    const bool ours = settings.transparentUnchanged || settings.closeColors || !settings.palette.empty();
    return ours ? LzwFullTable::kKeepWhilePays : LzwFullTable::kClear;
}

namespace {

// Bits per pixel asked of the encoder for a re-encoded frame. The encoder
// widens its code size to the largest pixel value present, so asking for the
// least lets a frame or patch that uses only low colour indices go out with
// shorter codes than its colour table's size would need.
constexpr int kReencodePixelBits = 1;

// The compressed pixels alone, into bytes, coded once; filled, when given,
// tells whether the string table filled.
Status CompressOnce(LzwEncoder& encoder, const uint8_t* pixels, int64_t pixelCount, const FramePlan& plan,
                    LzwFullTable full, const Log& log, std::vector<uint8_t>& bytes, const uint8_t* alternatives,
                    bool* filled) {
    OutStream stream;
    StreamAttachMemory(stream, bytes);
    LzwResult result = LzwEncodeImage(encoder, stream, pixels, kReencodePixelBits, pixelCount, log, alternatives, full);
    StreamFlush(stream);
    if (!result.ok()) return Error{ErrorCode::kNoMemory, kMsgNoMemoryTree, plan.input};
    if (filled != nullptr) *filled = result.tableFilled;
    return {};
}

// Where the full table was kept and it filled, the pixels coded again with
// it cleared at once, the smaller kept in bytes: the encoder's guess of when
// a new table pays misses on some pictures (a flat area after a busy one,
// where a new table's runs would grow longer than the full one's).
Status CompareCleared(LzwEncoder& encoder, const uint8_t* pixels, int64_t pixelCount, const FramePlan& plan,
                      const Log& log, std::vector<uint8_t>& bytes, const uint8_t* alternatives) {
    std::vector<uint8_t> cleared;
    Status status = CompressOnce(encoder, pixels, pixelCount, plan, LzwFullTable::kClear, log, cleared, alternatives,
                                 nullptr);
    if (!status.ok()) return status;
    if (cleared.size() < bytes.size()) bytes = std::move(cleared);
    return {};
}

// The compressed pixels alone, into bytes, with the full table compared
// against one cleared at once where it filled. Pictures too small to fill a
// table are coded once.
Status Compress(LzwEncoder& encoder, const uint8_t* pixels, int64_t pixelCount, const FramePlan& plan,
                LzwFullTable full, const Log& log, std::vector<uint8_t>& bytes, const uint8_t* alternatives = nullptr) {
    bool filled = false;
    Status status = CompressOnce(encoder, pixels, pixelCount, plan, full, log, bytes, alternatives, &filled);
    if (!status.ok() || !filled) return status;
    return CompareCleared(encoder, pixels, pixelCount, plan, log, bytes, alternatives);
}

// Bits a code needs to hold every index below count.
int BitsFor(int count) {
    int bits = 1;
    while ((1 << bits) < count) ++bits;
    return bits;
}

// Codes a patch's pixels once into coding, keeping what FinishCoding needs.
Status CodePatch(LzwEncoder& encoder, const std::vector<uint8_t>& pixels, LzwFullTable full, const Log& log,
                 PatchCoding& coding, const std::vector<uint8_t>* alternatives) {
    Status status = CompressOnce(encoder, pixels.data(), static_cast<int64_t>(pixels.size()), coding.plan, full, log,
                                 coding.data, alternatives != nullptr ? alternatives->data() : nullptr,
                                 &coding.tableFilled);
    if (!status.ok() || !coding.tableFilled) return status;
    coding.values = pixels;
    if (alternatives != nullptr) coding.alternatives = *alternatives;
    return {};
}

}  // namespace

Status WriteFrame(LzwEncoder& encoder, OutStream& output, const FramePlan& plan, const Settings& settings,
                  const FirstFile& first, const uint8_t* pixels, int64_t pixelCount, const Log& log,
                  const uint8_t* alternatives) {
    WritePlannedHeader(output, plan, settings, first, log);
    const LzwFullTable full = FullTableFor(settings);
    if (full == LzwFullTable::kKeepWhilePays) {
        std::vector<uint8_t> bytes;
        Status status = Compress(encoder, pixels, pixelCount, plan, full, log, bytes, alternatives);
        if (!status.ok()) return status;
        StreamWrite(output, bytes.data(), bytes.size());
        return {};
    }
    LzwResult result = LzwEncodeImage(encoder, output, pixels, kReencodePixelBits, pixelCount, log, alternatives, full);
    if (!result.ok()) return Error{ErrorCode::kNoMemory, kMsgNoMemoryTree, plan.input};
    return {};
}

Status FinishCoding(LzwEncoder& encoder, PatchCoding& coding, const Log& log) {
    if (!coding.tableFilled) return {};
    return CompareCleared(encoder, coding.values.data(), static_cast<int64_t>(coding.values.size()), coding.plan, log,
                          coding.data, coding.alternatives.empty() ? nullptr : coding.alternatives.data());
}

Status TryCodings(LzwEncoder& encoder, const std::vector<uint8_t>& pixels, const FramePlan& plan,
                  std::optional<uint8_t> transparent, const std::vector<uint8_t>* alternatives, LzwFullTable full,
                  const Log& log, std::optional<PatchCoding>& best) {
    auto keep = [&](PatchCoding coding) {
        if (!best || coding.size() < best->size()) best = std::move(coding);
    };
    PatchCoding whole;
    whole.plan = plan;
    Status status = CodePatch(encoder, pixels, full, log, whole, alternatives);
    if (!status.ok()) return status;

    // The colours used, in the order of the frame's table.
    bool used[kMaxColors] = {};
    uint8_t highest = 0;
    for (uint8_t value : pixels) {
        used[value] = true;
        highest = std::max(highest, value);
    }
    if (transparent) used[*transparent] = true;
    IndexMap compact{};
    int colors = 0;
    for (int i = 0; i < kMaxColors; ++i) {
        if (used[i]) compact[i] = static_cast<uint8_t>(colors++);
    }
    // The local table pays when the bits it saves on every code outweigh
    // its own bytes; the data's size so far tells what the codes cost.
    const int globalBits = BitsFor(std::max<int>(highest, transparent.value_or(0)) + 1);
    const int localBits = BitsFor(colors);
    const double saved = static_cast<double>(whole.data.size()) * (globalBits - localBits) / globalBits;
    const bool worthTrying = plan.hasColors && localBits < globalBits && saved > kRgbBytes * ColorCount(localBits - 1);
    keep(std::move(whole));
    if (!worthTrying) return {};

    PatchCoding local;
    local.plan = plan;
    local.plan.needsLocalTable = true;
    local.plan.patchTransparent.reset();
    local.plan.remappedTransparent.reset();
    if (transparent) local.plan.remappedTransparent = compact[*transparent];
    ColorTable& table = local.plan.colors;
    table.sizeField = 0;
    while (table.size() < colors) ++table.sizeField;
    // Entries past the colours used repeat the first, so that the local
    // table holds only colours of the frame's.
    for (int i = 0; i < kMaxColors; ++i) {
        if (used[i] && i < plan.colors.size()) table.entries[compact[i]] = plan.colors.entries[i];
    }
    for (int i = colors; i < table.size(); ++i) table.entries[i] = table.entries[0];
    std::vector<uint8_t> remapped = pixels;
    RemapPixels(remapped.data(), static_cast<int64_t>(remapped.size()), compact);
    // An alternative whose colour the local table leaves out is no choice.
    std::vector<uint8_t> remappedAlternatives;
    if (alternatives != nullptr) {
        remappedAlternatives.resize(remapped.size());
        for (size_t i = 0; i < remapped.size(); ++i) {
            const uint8_t other = (*alternatives)[i];
            remappedAlternatives[i] = used[other] ? compact[other] : remapped[i];
        }
    }
    status = CodePatch(encoder, remapped, full, log, local, alternatives != nullptr ? &remappedAlternatives : nullptr);
    if (!status.ok()) return status;
    keep(std::move(local));
    return {};
}

}  // namespace flipreel
