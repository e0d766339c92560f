/*
 * Decodes GIF bytes with giflib and turns the result into the plain DecodedGif structs.
 * GiflibMemoryFile feeds giflib from a byte vector through a read callback that finds the object
 * via giflib's UserData pointer. DecodeGif slurps the whole file, copies the screen fields, the
 * colour tables and each frame's graphic control values and indices, and gathers comments and the
 * loop count from the extension runs, each frame's first and then those after the last image.
 * Compose runs last because it replays every frame, in order, onto one canvas.
 */
#include "support/giflib_reader.h"

#include <algorithm>
#include <cstring>

GiflibMemoryFile::GiflibMemoryFile(const Bytes& bytes) : bytes_(bytes) {
    // DGifOpen reads the header at once; on refusal gif_ stays null and openError_ holds the code.
    // The callback reaches this object through the pointer given here, which is why copying is
    // deleted.
    gif_ = DGifOpen(this, Read, &openError_);
}

GiflibMemoryFile::~GiflibMemoryFile() {
    int ignored = 0;
    // The close status is not needed, since the object is going away.
    if (gif_) DGifCloseFile(gif_, &ignored);
}

std::string GiflibMemoryFile::Error() const {
    // Once the file is open, giflib records later failures in its own Error field, so openError_
    // only matters when gif_ is null.
    int code = gif_ ? gif_->Error : openError_;
    const char* text = GifErrorString(code);
    // GifErrorString can answer null for a code it does not know, so the bare number is reported
    // instead.
    return text ? text : "giflib error " + std::to_string(code);
}

int GiflibMemoryFile::Read(GifFileType* gif, GifByteType* dest, int length) {
    auto* file = static_cast<GiflibMemoryFile*>(gif->UserData);
    // The count is clamped to the bytes left, and a negative length to 0, so reading past the end
    // copies nothing. pos_ only grows by n, so the subtraction never wraps. A short count tells
    // giflib that the data ran out.
    size_t n = std::min(static_cast<size_t>(std::max(length, 0)), file->bytes_.size() - file->pos_);
    std::memcpy(dest, file->bytes_.data() + file->pos_, n);
    file->pos_ += n;
    return static_cast<int>(n);
}

namespace {

std::vector<Rgb> ColorsOf(const ColorMapObject* map) {
    std::vector<Rgb> table;
    // A null map gives an empty table, which callers read as "no table".
    if (!map) return table;
    for (int i = 0; i < map->ColorCount; ++i)
        table.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    return table;
}

// Comments and the loop count from one run of extension blocks. A block of
// function CONTINUE_EXT_FUNC_CODE is a further sub-block of the block before.
void ReadExtensions(const ExtensionBlock* blocks, int count, DecodedGif& out) {
    int current = -1;  // function code of the extension being continued
    bool loopBlock = false;
    for (int i = 0; i < count; ++i) {
        const ExtensionBlock& b = blocks[i];
        const char* data = reinterpret_cast<const char*>(b.Bytes);
        // Any other function code starts a new extension; its first block is the extension's own
        // first sub-block.
        if (b.Function != CONTINUE_EXT_FUNC_CODE) {
            current = b.Function;
            // For an application extension the first block is the 11-byte identifier, so the loop
            // data arrives in the continuation that follows.
            loopBlock = current == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
                        std::memcmp(data, "NETSCAPE2.0", 11) == 0;
            if (current == COMMENT_EXT_FUNC_CODE) out.comments.emplace_back(data, b.ByteCount);
            continue;
        }
        // Later sub-blocks of a comment join the text of the comment just started.
        if (current == COMMENT_EXT_FUNC_CODE && !out.comments.empty()) {
            out.comments.back().append(data, b.ByteCount);
        } else if (loopBlock && b.ByteCount >= 3 && b.Bytes[0] == 1) {
            // Sub-block id 1 carries a little-endian count: bytes 1, 10, 0 give 10, and 1, 0, 0
            // give 0.
            out.loopCount = b.Bytes[1] | (b.Bytes[2] << 8);
            // Only the first loop sub-block after the identifier is taken.
            loopBlock = false;
        }
    }
}

void Compose(DecodedGif& gif) {
    const size_t screenPixels = static_cast<size_t>(gif.width) * gif.height;
    std::vector<Rgba> canvas(screenPixels);
    std::vector<Rgba> beforePrevious;
    const DecodedFrame* previous = nullptr;
    for (DecodedFrame& frame : gif.frames) {
        // The previous frame's disposal is applied before this frame is drawn. Disposal 2 clears
        // its rectangle, clipped to the screen, to transparent.
        if (previous && previous->disposal == 2) {
            for (int y = std::max(previous->top, 0); y < std::min(previous->top + previous->height, gif.height); ++y)
                for (int x = std::max(previous->left, 0); x < std::min(previous->left + previous->width, gif.width);
                     ++x)
                    canvas[static_cast<size_t>(y) * gif.width + x] = Rgba{};
        } else if (previous && previous->disposal == 3) {
            canvas = beforePrevious;
        }
        // The snapshot is taken before drawing, so the next frame can restore the screen as it was
        // without this one.
        if (frame.disposal == 3) beforePrevious = canvas;
        const std::vector<Rgb>& table = frame.localTable.empty() ? gif.globalTable : frame.localTable;
        for (int fy = 0; fy < frame.height; ++fy) {
            int y = frame.top + fy;
            if (y < 0 || y >= gif.height) continue;
            for (int fx = 0; fx < frame.width; ++fx) {
                int x = frame.left + fx;
                if (x < 0 || x >= gif.width) continue;
                int index = frame.indices[static_cast<size_t>(fy) * frame.width + fx];
                // transparent is -1 without a graphic control, and no index from 0 to 255 equals
                // it.
                if (index == frame.transparent) continue;
                Rgb color = index < static_cast<int>(table.size()) ? table[index] : Rgb{0, 0, 0};
                canvas[static_cast<size_t>(y) * gif.width + x] = Opaque(color);
            }
        }
        frame.canvas = canvas;
        // The pointer stays valid because gif.frames is not resized inside this loop.
        previous = &frame;
    }
}

}  // namespace

DecodedGif DecodeGif(const Bytes& bytes) {
    DecodedGif out;
    GiflibMemoryFile file(bytes);
    GifFileType* gif = file.gif();
    // DGifSlurp reads every image and extension block; if it fails, ok stays false and only error
    // is filled in.
    if (!gif || DGifSlurp(gif) != GIF_OK) {
        out.error = file.Error();
        return out;
    }
    out.ok = true;
    // The successful open read the six-byte signature, so bytes 3 to 5 exist.
    out.version.assign(bytes.begin() + 3, bytes.begin() + 6);  // "GIF" then the version
    out.width = gif->SWidth;
    out.height = gif->SHeight;
    out.background = gif->SBackGroundColor;
    out.colorResolution = gif->SColorResolution;
    out.aspect = gif->AspectByte;
    out.globalTable = ColorsOf(gif->SColorMap);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        DecodedFrame frame;
        frame.left = image.ImageDesc.Left;
        frame.top = image.ImageDesc.Top;
        frame.width = image.ImageDesc.Width;
        frame.height = image.ImageDesc.Height;
        frame.interlaced = image.ImageDesc.Interlace;
        frame.localTable = ColorsOf(image.ImageDesc.ColorMap);
        GraphicsControlBlock gcb;
        if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
            for (int e = 0; e < image.ExtensionBlockCount; ++e)
                if (image.ExtensionBlocks[e].Function == GRAPHICS_EXT_FUNC_CODE) frame.hasGraphicControl = true;
            frame.delay = gcb.DelayTime;
            frame.disposal = gcb.DisposalMode;
            frame.transparent = gcb.TransparentColor;  // NO_TRANSPARENT_COLOR is -1
        }
        // giflib puts the rows of interlaced images in display order.
        size_t pixels = static_cast<size_t>(frame.width) * frame.height;
        frame.indices.assign(image.RasterBits, image.RasterBits + pixels);
        ReadExtensions(image.ExtensionBlocks, image.ExtensionBlockCount, out);
        out.frames.push_back(std::move(frame));
    }
    ReadExtensions(gif->ExtensionBlocks, gif->ExtensionBlockCount, out);
    Compose(out);
    return out;
}

// A failed read is reported by ReadFileBytes; whatever was read is still decoded.
DecodedGif DecodeGifFile(const std::string& path) { return DecodeGif(ReadFileBytes(path)); }
