// The public face of the shared palette: the first pass over the inputs.
#include "flipreel/flipreel.h"
#include "gif/palette.h"
#include "gif/pipeline.h"

namespace flipreel {

struct PaletteBuilder::State {
    ColorHistogram histogram;
};

PaletteBuilder::PaletteBuilder() : state_(new State) {}

PaletteBuilder::~PaletteBuilder() = default;

Status PaletteBuilder::AddFile(const std::string& path) {
    InStream input;
    Status status = OpenInput(path, input);
    if (!status.ok()) return status;
    return CloseInput(input, path, AddFrameColors(input, state_->histogram, path));
}

Status PaletteBuilder::AddMemory(const uint8_t* data, size_t size, const std::string& name) {
    InStream input;
    StreamAttachMemory(input, data, size);
    return AddFrameColors(input, state_->histogram, name);
}

std::vector<Rgb> PaletteBuilder::Build(bool reserveTransparent) const {
    const bool reserve = reserveTransparent || state_->histogram.transparentPixels() != 0;
    ColorTable table = BuildSharedTable(state_->histogram, reserve ? 1 : 0);
    return std::vector<Rgb>(table.entries.begin(), table.entries.begin() + table.size());
}

}  // namespace flipreel
