// The frame header plan (see frame_plan.h).
#include "gif/frame_plan.h"

#include "gif/messages.h"

namespace flipreel {

std::optional<int> LowestIndexOf(const ColorTable& table, const Rgb& color, const Log& log) {
    for (int i = 0; i < table.size(); ++i) {
        const Rgb& entry = table.entries[i];
        if (entry == color) {
            if (log.debugLevel > 1) log.Print(kMsgTransMatch, i);
            return i;
        }
        if (log.debugLevel > 1) log.Print(kMsgNoTransp, entry.red, entry.green, entry.blue);
    }
    return std::nullopt;
}

FrameHeader PlanHeader(const FramePlan& plan, const Settings& settings, const FirstFile& first, const Log* log) {
    FrameHeader header;
    header.control.disposal = settings.disposal;
    header.control.delay = settings.delay;
    header.rect = plan.rect;
    header.interlaced = plan.interlaced;
    header.tableSizeField = plan.colors.sizeField;

    bool localTable = plan.needsLocalTable;
    const Transparency& transparency = settings.transparency;
    const bool byColor = transparency.mode == Transparency::Mode::kColor;
    if (plan.remappedTransparent) {
        // Remapped with its transparent pixels: they went to this index.
        header.control.transparentIndex = *plan.remappedTransparent;
        header.control.transparent = true;
    } else if (byColor && !localTable && first.hasGlobalTable) {
        // A colour given as RGB is looked for in the table the frame shows,
        // here the output's global table, whenever it was asked for; the
        // lowest equal entry is transparent.
        if (std::optional<int> index = LowestIndexOf(first.globalTable, transparency.color, Log{})) {
            header.control.transparentIndex = static_cast<uint8_t>(*index);
            header.control.transparent = true;
        }
    } else if (byColor && plan.hasColors) {
        // The frame shows a table of its own (with no global table in the
        // output, it must carry it); of several equal entries the lowest is
        // transparent.
        localTable = true;
        for (int i = plan.colors.size() - 1; i >= 0; --i) {
            if (plan.colors.entries[i] == transparency.color) {
                header.control.transparentIndex = static_cast<uint8_t>(i);
                header.control.transparent = true;
                if (log != nullptr && settings.debugLevel > 0) log->Print(kMsgTransMatch, i);
            }
        }
    } else if (transparency.mode == Transparency::Mode::kIndex) {
        header.control.transparentIndex = transparency.index;
        header.control.transparent = true;
    } else if (transparency.mode == Transparency::Mode::kNone && plan.inputTransparent) {
        // Asked for nothing, the frame keeps the transparency it came with.
        header.control.transparentIndex = *plan.inputTransparent;
        header.control.transparent = true;
    }
    if (!header.control.transparent && plan.patchTransparent) {
        // A patch coded its unchanged pixels with an index of its own.
        header.control.transparentIndex = *plan.patchTransparent;
        header.control.transparent = true;
    }
    if (localTable) header.localTable = &plan.colors;
    return header;
}

void WritePlannedHeader(OutStream& output, const FramePlan& plan, const Settings& settings, const FirstFile& first,
                        const Log& log) {
    const FrameHeader header = PlanHeader(plan, settings, first, &log);
    WriteFrameHeader(output, header);
    if (settings.debugLevel > 0) {
        log.Print(kMsgGcl, settings.delay);
        if (GraphicControlPacked(header.control) != 0) log.Print(kMsgGclTransparent, header.control.transparentIndex);
        log.Print("\n");
    }
    if (header.localTable != nullptr && settings.verbose > 0) {
        log.Print(kMsgLocalMap, plan.colors.size(), plan.number);
    }
}

}  // namespace flipreel
