// An independent reading of a GIF file: giflib decodes it, and the result is
// laid out in plain structs, with the picture a viewer shows after each frame.
//
//   DecodedGif gif = DecodeGifFile(dir.File("out.gif"));
//   ASSERT_TRUE(gif.ok) << gif.error;
//   EXPECT_EQ(gif.loopCount, 0);
//   EXPECT_EQ(gif.frames[1].delay, 20);
//
// Tests that walk a file block by block with giflib's own calls open it in
// memory with GiflibMemoryFile.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/gif_fixture.h"

// giflib reading a GIF held in memory: DGifOpen over the bytes, which must
// outlive the object; the file is closed with it.
//
//   GiflibMemoryFile file(bytes);
//   if (!file.gif()) return file.Error();
//   DGifGetRecordType(file.gif(), &type);
class GiflibMemoryFile {
public:
    explicit GiflibMemoryFile(const Bytes& bytes);
    ~GiflibMemoryFile();
    GiflibMemoryFile(const GiflibMemoryFile&) = delete;
    GiflibMemoryFile& operator=(const GiflibMemoryFile&) = delete;

    // The open file, or null when DGifOpen refused the bytes.
    GifFileType* gif() const { return gif_; }
    // giflib's reason for the refused open, or for the last call that failed.
    std::string Error() const;

private:
    // giflib's read callback: copies up to length bytes from memory.
    static int Read(GifFileType* gif, GifByteType* dest, int length);

    const Bytes& bytes_;
    size_t pos_ = 0;
    int openError_ = 0;
    GifFileType* gif_ = nullptr;
};

// One RGBA pixel of a composed canvas; alpha is 0 where nothing was drawn or
// the area was cleared, 255 elsewhere.
struct Rgba {
    uint8_t red = 0, green = 0, blue = 0, alpha = 0;
};
inline bool operator==(const Rgba& a, const Rgba& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}
inline bool operator!=(const Rgba& a, const Rgba& b) { return !(a == b); }
inline Rgba Opaque(Rgb c) { return {c.red, c.green, c.blue, 255}; }

struct DecodedFrame {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    std::vector<Rgb> localTable;  // empty when the frame has none
    // From the graphic control extension before the image (zeros and -1 without one).
    bool hasGraphicControl = false;
    int delay = 0;                // hundredths of a second
    int disposal = 0;             // 0..3 (values above 3 as written)
    int transparent = -1;         // transparent index, or -1
    std::vector<uint8_t> indices; // width*height colour indices in display order
    // The screen after this frame was drawn, screen width x height, rows top
    // to bottom.
    std::vector<Rgba> canvas;
};

struct DecodedGif {
    bool ok = false;
    std::string error;            // giflib's message when ok is false
    std::string version;          // "87a" or "89a", from the header bytes
    int width = 0, height = 0;    // logical screen
    int background = 0;
    int colorResolution = 0;      // bits per primary colour (the 3-bit field plus one)
    int aspect = 0;
    std::vector<Rgb> globalTable; // empty when the file has none
    int loopCount = -1;           // repeat count of the NETSCAPE2.0 extension, or -1 without one
    std::vector<std::string> comments;  // every comment extension, sub-blocks joined
    std::vector<DecodedFrame> frames;
};

// Decodes a whole GIF with giflib. On damaged input ok is false and error
// holds giflib's reason; nothing else is filled in then.
//
// The canvases follow what browsers do: the screen starts cleared
// (transparent), disposal 0 and 1 leave a frame in place, 2 clears its
// rectangle to transparent (the background colour is not painted), 3 puts
// back the screen as it was before the frame. Transparent pixels leave the
// screen as it is; parts of a frame outside the screen are clipped; an index
// beyond the frame's colour table is drawn opaque black.
DecodedGif DecodeGif(const Bytes& bytes);
DecodedGif DecodeGifFile(const std::string& path);
