// The public face of the shared palette: the first pass over the inputs.
#include <algorithm>

#include "flipreel/flipreel.h"
#include "gif/palette.h"
#include "gif/pipeline.h"

namespace flipreel {

struct PaletteBuilder::State {
    ColorHistogram histogram;
    ColorHistogram changes;  // colours of the pixels that differ from the frame before
    FrameImage previous;
    int inputs = 0;
    std::vector<Rgb> firstTable;  // the first input's global table
};

namespace {

Status AddInput(PaletteBuilder::State& state, InStream& input, const std::string& name) {
    FrameImage image;
    Status status = ReadFrameImage(input, name, image);
    if (!status.ok()) return status;
    CountFrameColors(image, state.inputs > 0 ? &state.previous : nullptr, state.histogram, &state.changes);
    if (state.inputs == 0 && image.hasGlobalTable) {
        const ColorTable& table = image.globalTable;
        state.firstTable.assign(table.entries.begin(), table.entries.begin() + table.size());
    }
    ++state.inputs;
    state.previous = std::move(image);
    return {};
}

}  // namespace

PaletteBuilder::PaletteBuilder() : state_(new State) {}

PaletteBuilder::~PaletteBuilder() = default;

Status PaletteBuilder::AddFile(const std::string& path) {
    InStream input;
    Status status = OpenInput(path, input);
    if (!status.ok()) return status;
    return CloseInput(input, path, AddInput(*state_, input, path));
}

Status PaletteBuilder::AddMemory(const uint8_t* data, size_t size, const std::string& name) {
    InStream input;
    StreamAttachMemory(input, data, size);
    return AddInput(*state_, input, name);
}

std::vector<Rgb> PaletteBuilder::Build(bool reserveTransparent, bool byChanges) const {
    const bool reserve = reserveTransparent || state_->histogram.transparentPixels() != 0;
    ColorTable table = BuildSharedTable(state_->histogram, reserve ? 1 : 0, byChanges ? &state_->changes : nullptr);
    return std::vector<Rgb>(table.entries.begin(), table.entries.begin() + table.size());
}

std::vector<Rgb> PaletteBuilder::FirstTableByChanges() const {
    const State& state = *state_;
    if (state.firstTable.empty()) return {};
    // Each colour once: repeats (tables are often padded with black) would
    // draw pixels of their colour to the highest of them.
    ColorHistogram seen;
    std::vector<uint32_t> colors;
    for (const Rgb& c : state.firstTable) {
        if (seen.CountOf(c) == 0) colors.push_back(PackRgb(c));
        seen.Add(c, 1);
    }
    colors = OrderByChanges(std::move(colors), state.changes, &state.histogram);
    // The smallest table that holds them, with an entry to spare for
    // transparent pixels when some input has them; the spare entries hold a
    // colour no input shows, so that no pixel is drawn to them.
    const size_t needed = colors.size() + (state.histogram.transparentPixels() != 0 ? 1 : 0);
    size_t size = 2;
    while (size < needed && size < static_cast<size_t>(kMaxColors)) size *= 2;
    Rgb spare{0, 0, 1};
    while (state.histogram.CountOf(spare) != 0 || seen.CountOf(spare) != 0) ++spare.blue;
    std::vector<Rgb> table;
    for (uint32_t packed : colors) table.push_back(UnpackRgb(packed));
    table.resize(std::max(size, table.size()), spare);
    return table;
}

}  // namespace flipreel
