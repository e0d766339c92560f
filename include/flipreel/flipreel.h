// flipreel: assembles one animated GIF89a from a sequence of GIF files, or
// of pictures a program holds as colour indices or RGBA pixels
// (Animation::AddIndexed, AddRgba; see examples/library/pixels.cpp).
//
// This is the library's public header; the flipreel command line is built on
// it alone. Each input (a file, or GIF bytes in memory) becomes one frame:
// its first image, passed through byte for byte or, when the settings ask
// for remapping or cropping, decoded and compressed again. The output opens
// with the first input's header (87a becomes 89a), logical screen and global
// colour table. Failures come back as errors; nothing here ends the process.
//
//   #include <flipreel/flipreel.h>
//
//   std::vector<uint8_t> gif;  // the animation is made in memory
//   flipreel::Animation animation(gif);
//   flipreel::Settings settings;  // the command line's options, for the inputs added with them
//   settings.loopCount = 0;       // repeat for ever (-loop)
//   settings.delay = 20;          // 0.20 s per frame (-time 20)
//   settings.minimize = true;     // store only what changed since the frame before (-m)
//   settings.threads = 0;         // re-encode on one thread per core (-j), the bytes the same
//   flipreel::Status status;
//   for (int i = 2; i < argc && status.ok(); ++i) status = animation.AddFile(argv[i], settings);
//   if (status.ok()) status = animation.Finish();  // the comment and the trailer
//   if (!status.ok()) {
//       const flipreel::Error& error = status.error();  // its message ends with a line feed
//       std::fprintf(stderr, "%s%s%s", error.input.c_str(), error.input.empty() ? "" : ": ", error.message.c_str());
//       // The code tells what kind of failure it was without reading the text:
//       // an input that cannot be used (status 1), or a write error or a lack of
//       // memory (status 2).
//       const flipreel::ErrorCode code = error.code;
//       return code == flipreel::ErrorCode::kWrite || code == flipreel::ErrorCode::kNoMemory ? 2 : 1;
//   }
//
// Or, to hand the bytes to a socket as they are made (see ByteWriter):
//
//   flipreel::Animation animation([socket](const uint8_t* bytes, size_t size) {
//       return SendAll(socket, bytes, size);  // false: the add or Finish fails with ErrorCode::kWrite
//   });
//
// This is the core of examples/library/main.cpp in flipreel's sources, which
// then writes gif to the file its first argument names. With CMake, once the
// library is installed:
//
//   find_package(flipreel REQUIRED)
//   add_executable(app main.cpp)
//   target_link_libraries(app PRIVATE flipreel::flipreel)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flipreel/common.h"

namespace flipreel {

// The most threads an animation or a palette builder runs (Settings::threads):
// more would only cost memory, as each holds a few frames.
constexpr int kMaxThreads = 64;

// One colour-table entry.
struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

inline bool operator==(const Rgb& a, const Rgb& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}
inline bool operator!=(const Rgb& a, const Rgb& b) { return !(a == b); }

// What a viewer does with a frame before it shows the next one.
enum class Disposal : uint8_t {
    kNone = 0,        // no disposal asked for
    kLeave = 1,       // leave the frame in place ("not")
    kBackground = 2,  // restore the frame's area to the background ("back")
    kPrevious = 3,    // restore what was there before the frame ("prev")
};

// The transparent colour of a frame.
struct Transparency {
    enum class Mode {
        kNone,   // no colour is transparent
        kIndex,  // index is transparent
        kColor,  // color, looked up in the table the frame shows: its own
                 // when it carries one, else the output's global table
                 // (wherever the option stands); the lowest entry of the
                 // colour is transparent, and a colour in no table makes
                 // nothing transparent
    };
    Mode mode = Mode::kNone;
    uint8_t index = 0;
    Rgb color;
};

// How the frames that follow are made. The command line's options set these
// fields for the files named after them; a program may change them between
// inputs the same way.
struct Settings {
    // Each frame.
    uint16_t delay = 10;  // hundredths of a second
    Disposal disposal = Disposal::kNone;
    Transparency transparency;
    int offsetX = 0;      // added to the input image's position
    int offsetY = 0;
    bool globmap = false;   // remap a frame with colours of its own onto the first global table
    bool minimize = false;  // remap, and crop each frame to what changed since the previous one
    // With minimize: inside the rectangle kept, code the pixels that equal
    // the previous frame's as transparent when that makes the frame smaller.
    // An input that changes nothing is merged into the frame before, its
    // delay added, when that frame has the same disposal and the sum fits.
    bool transparentUnchanged = false;
    // Re-encoded frames keep every colour: a frame whose colours differ from
    // the output's global table is remapped onto it only where that table
    // holds each colour the frame shows, and otherwise keeps a local table
    // of its own colours. Minimize then compares colours, not indices, where
    // two frames' tables differ. Without it, frames are remapped by nearest
    // colour.
    bool exactColors = false;

    // The whole animation: read when the first input is added.
    std::optional<uint16_t> loopCount;  // the looping extension, 0 for ever; none when empty
    std::optional<uint8_t> background;  // replaces the logical screen's background colour index
    // Replaces the first file's global colour table as the output's (see
    // PaletteBuilder); frames whose colours differ are remapped onto it as
    // globmap does. Empty: the first file's table. More than 256 colours
    // (kMaxColors) is a bad argument: a GIF colour table holds no more.
    std::vector<Rgb> palette;
    // For frames remapped and written whole (neither minimize nor
    // transparentUnchanged): a pixel whose colour the table lacks may take
    // the entry next nearest to it instead of the nearest, when that one is
    // nearly as near (see kCloseColorSlack) and the pixel then codes
    // shorter. For a quantised table, whose nearest entry is already an
    // approximation; colours the table holds are never changed.
    bool closeColors = false;
    // Threads that decode, remap, crop and compress frames: 0 for one per
    // core this process may run on, at most kMaxThreads (more are taken as
    // kMaxThreads; a negative number is a bad argument). Above 1, a frame
    // that is re-encoded is made in the background while later inputs are
    // read, and is written in its turn: the bytes are the same for any
    // number. At most 2 x threads frames are in progress at a time. Frames
    // whose settings ask for progress messages or traces are made one at a
    // time, so that their texts stay in order. Read when the first input
    // that may be re-encoded is added.
    int threads = 1;

    // How much to say about each frame (to the animation's message sink).
    int verbose = 0;
    int debugLevel = 0;
    // No warnings for this frame. Warnings are not said frame by frame: the
    // animation tells each kind once, in one line that counts the frames and
    // names the worst, when it finishes or fails.
    bool quiet = false;
};

// A frame of colour indices held in memory, as a program that draws with a
// palette has it: height rows of width indices, each row stride bytes after
// the one before. It is re-encoded as a frame of an input file would be with
// the same settings (see Animation::AddIndexed).
struct IndexedFrame {
    int width = 0;                     // 1 to 65535
    int height = 0;                    // 1 to 65535
    const uint8_t* indices = nullptr;  // the first row; read during the call only
    size_t stride = 0;                 // bytes from one row to the next, at least width; 0: width
    // The colours the indices name: 1 to 256 entries, every index of the
    // frame below their count. A count that is not a power of two is padded
    // to one with the last colour, as a GIF table must be.
    std::vector<Rgb> colors;
    std::optional<uint8_t> transparent;  // the index whose pixels show what lies beneath
    int left = 0;                        // the frame's position on the logical screen,
    int top = 0;                         // Settings::offsetX and offsetY added
    std::string name;                    // the frame's name in messages and errors; may be empty
};

// A frame of 8-bit RGBA pixels held in memory: height rows of width pixels,
// four bytes each (red, green, blue, alpha), each row stride bytes after the
// one before. Alpha is straight, not premultiplied: a pixel's colour is the
// same whatever its alpha. The colours are quantised to one table of at most
// 256 entries (see Animation::AddRgba).
//
// Alpha 0 is transparent. GIF has no partial alpha, so a pixel of alpha 1 to
// 254 becomes either opaque or transparent:
// - without a matte, a pixel of alpha 128 or more shows its own colour and
//   one below is transparent. A soft edge keeps the colour of what it edges
//   (no dark or light fringe, on any background), hard and at most half a
//   pixel in or out from where alpha crosses one half.
// - with a matte, every pixel above alpha 0 is opaque, composited over the
//   matte colour (colour x alpha + matte x (255 - alpha), over 255, rounded).
//   Shown over that colour, the edge looks exactly as alpha blending would
//   draw it; over another colour it shows a fringe of the matte. Name the
//   colour of the page or screen the animation will be shown on.
struct RgbaFrame {
    int width = 0;                    // 1 to 65535
    int height = 0;                   // 1 to 65535
    const uint8_t* pixels = nullptr;  // the first row; read during the call only
    size_t stride = 0;                // bytes from one row to the next, at least 4 x width; 0: 4 x width
    std::optional<Rgb> matte;         // partial alpha is composited over it; none: a threshold at one half
    int left = 0;                     // the frame's position on the logical screen,
    int top = 0;                      // Settings::offsetX and offsetY added
    std::string name;                 // the frame's name in messages and errors; may be empty
};

class Animation {
public:
    // The animation is written to output, which the caller opens and closes
    // and whose buffering (setvbuf) is left as the caller set it; Finish
    // hands it every byte and flushes it. Messages go to messages, or to
    // standard error when it is empty.
    explicit Animation(std::FILE* output, MessageSink messages = {});
    // The animation is appended to output.
    explicit Animation(std::vector<uint8_t>& output, MessageSink messages = {});
    // The animation is handed to output as it is made, a buffer of 64 KiB
    // (or a frame larger than that) at a time, and the rest by Finish. A
    // false answer fails the add or the Finish that wrote with a write error.
    explicit Animation(ByteWriter output, MessageSink messages = {});
    ~Animation();
    Animation(const Animation&) = delete;
    Animation& operator=(const Animation&) = delete;

    // Adds the first image of the GIF file at path as the next frame. With
    // more than one thread, a frame made in the background reports its
    // failure at a later call or at Finish; the error's input names the file,
    // and frames() counts the inputs made into frames before it.
    Status AddFile(const std::string& path, const Settings& settings);

    // Adds the first image of a GIF held in memory; name is used in messages.
    Status AddMemory(const uint8_t* data, size_t size, const std::string& name, const Settings& settings);

    // Adds a frame of colour indices. It goes through the same remapping,
    // cropping and encoding as a re-encoded input file, on the same worker
    // threads, with the same bytes for any number of them: its colours are
    // those of an input image with colors as its table and transparent as
    // its transparent index. With globmap or minimize it is remapped onto
    // the output's global table as such an input is; otherwise it keeps its
    // colours exactly, carrying them as a local table where the global table
    // lacks one of them.
    //
    // When it is the animation's first frame, it sets the logical screen,
    // left + width by top + height pixels, and its colours (or
    // Settings::palette, when given) become the global table.
    //
    // A frame that cannot be made (a size of 0 or above 65535, a stride
    // shorter than a row, no pixels, a table of 0 or more than 256 colours,
    // or a Settings::palette of more than 256, an index or a transparent
    // index beyond the table, a position outside 0..65535, a first frame
    // reaching beyond 65535)
    // is refused with an error before anything is written: the animation
    // stays as it was and takes further frames.
    Status AddIndexed(const IndexedFrame& frame, const Settings& settings);

    // Adds a frame of RGBA pixels. Its colours are quantised to one table:
    // with Settings::palette given, each pixel takes the nearest of its
    // colours (the highest of equally near entries), and its transparent
    // pixels the highest entry that none of its shown pixels takes (when
    // they take every one, the entry that the fewest take is given up, its
    // pixels taking their next nearest colour); otherwise the
    // frame's own table, built by the quantiser that PaletteBuilder uses
    // from the colours the frame shows, weighted by their pixels: exact when
    // the frame shows at most 256 colours, 255 when some pixel is
    // transparent (entry 0 then stays free for them); otherwise the closest
    // table its bounded search finds, each pixel taking its nearest entry.
    // The frame then goes on as AddIndexed's, with that table and
    // transparent index; Settings::transparency is not used, alpha says what
    // is transparent. The first frame's table (or Settings::palette) is the
    // global table. Quantising runs on the worker threads.
    //
    // Besides AddIndexed's errors (4 x width for the stride), a palette of
    // more than 256 colours is refused the same way.
    Status AddRgba(const RgbaFrame& frame, const Settings& settings);

    // Ends the animation: the comment extension (the default comment when
    // comment is empty; none for an empty text) and the trailer, then hands
    // every byte to the output, and tells the warnings (see Settings::quiet;
    // a failed AddFile or AddMemory tells them too). Fails when no frame was
    // added, writing nothing.
    Status Finish(const std::optional<std::string>& comment = std::nullopt);

    // Writes the frames still being made in the background, in order, and
    // answers the failure of one of them, if any. A caller that stops for a
    // failure of its own between inputs (a list of names it cannot read)
    // calls it first: the frames before are then written, and a failure of
    // theirs is met first, as with one thread.
    Status WriteFramesInProgress();

    // Hands the bytes written so far to the output, as far as it takes them,
    // with a frame held back for merging (after a failure, so that a stream
    // keeps what was made).
    void FlushWritten();

    // Inputs made into frames so far (an input merged into the frame before
    // counts too).
    int frames() const;

    // The text of the default comment for a number of frames.
    static std::string DefaultComment(int frames);

    // The animation's own memory, opaque to its users.
    struct State;

private:
    std::unique_ptr<State> state_;
};

// Checks that the file at path can be opened and starts as a GIF file, so
// that a program can report every input it cannot use before the first frame
// is made. Only a regular file is looked into: a pipe, a terminal or a
// device gives its bytes once, and is left to be checked when it is added.
Status CheckInput(const std::string& path);

// One colour table for a whole animation, from the colours of every input's
// first image, weighted by the pixels that show them: exact when they fit in
// a GIF colour table, otherwise the closest table a bounded search finds.
// Memory grows with the distinct colours, not with the number of inputs
// (and holds one decoded input, to compare the next one against).
class PaletteBuilder {
public:
    // With more than one thread, inputs are decoded and counted in the
    // background while later ones are read; an input's failure is then
    // answered by a later AddFile or by Finish, and inputs() counts the
    // inputs before it. The table is the same for any number. 0 is one
    // thread per core, at most kMaxThreads; a negative number is one.
    explicit PaletteBuilder(int threads = 1);
    ~PaletteBuilder();
    PaletteBuilder(const PaletteBuilder&) = delete;
    PaletteBuilder& operator=(const PaletteBuilder&) = delete;

    // transparency is what the run makes transparent in the input: an
    // index, the lowest entry of a colour in the input's own table, or, by
    // default, the index its graphic control extension names. Those pixels
    // are not counted; every other pixel is, as the run shows it.
    Status AddFile(const std::string& path, const Transparency& transparency = {});
    Status AddMemory(const uint8_t* data, size_t size, const std::string& name,
                     const Transparency& transparency = {});

    // Counts the inputs still in progress: call it before Build.
    Status Finish();

    // The next input added does not follow the last one added (some inputs
    // between them are left out): none of its pixels counts as changed.
    void SkipInput();

    // Inputs counted so far.
    int inputs() const;

    // Whether every input counted so far shows the first input's global
    // colour table (none carries a table of its own).
    bool AllOnFirstTable() const;

    // Whether the colours counted so far fit one table exactly, with an
    // entry to spare when some input has transparent pixels: Build then
    // changes no colour.
    bool FitsOneTable() const;

    // When the colours do not fit one table: the colours the most inputs
    // change pixels to, each exactly as shown, as many as a table holds
    // (with an entry to spare when some input has transparent pixels),
    // ordered as Build orders them by changes. For Settings::palette when
    // frames keep every colour (exactColors): a patch whose colours are all
    // in it needs no local table. Empty when it would hold the colours of
    // hardly more patches than the first input's global table does.
    std::vector<Rgb> MostChangedColors() const;

    // The table, for Settings::palette. One entry is kept free for a
    // transparent index when reserveTransparent is set, when transparency
    // asks for one, or when some input had transparent pixels: entry 0, or
    // the index transparency names; for a colour, entry 0 holds it, so that
    // it is the table's lowest entry of that colour. With byChanges, the
    // colours that the most pixels change to from one input to the next come
    // first, so that the patches of a minimized animation take short codes.
    std::vector<Rgb> Build(bool reserveTransparent, bool byChanges = false,
                           const Transparency& transparency = {}) const;

    // The first input's global colour table, each colour once and in that
    // order, in the smallest table that holds them (with an entry to spare
    // when some input has transparent pixels): for Settings::palette when the
    // frames keep the first file's colours. Empty when it has none.
    std::vector<Rgb> FirstTableByChanges() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace flipreel
