// flipreel: assembles one animated GIF89a from a sequence of GIF files, or
// of pictures a program holds as colour indices or RGBA pixels
// (Animation::AddIndexed, AddRgba; see examples/library/pixels.cpp).
//
// This is the library's public header; the flipreel command line is built on
// it alone. Each input (a file, or GIF bytes in memory) becomes one frame:
// its first image, passed through byte for byte or, when its options ask
// for remapping or cropping, decoded and compressed again. The output opens
// with the first input's header (87a becomes 89a), logical screen and global
// colour table. Options come in two values: AnimationOptions, given once
// when the animation is made, and FrameOptions, given with each frame.
// Failures come back as errors; nothing here ends the process.
//
// Each add is all or nothing: a frame (and, with the first frame, the
// screen and global table) reaches the output only once it is whole, so an
// input that fails leaves the animation as it was, and the next add that
// succeeds goes on from there (as the first frame, when none was made yet).
// Only a write error is final.
//
//   #include <flipreel/flipreel.h>
//
//   std::vector<uint8_t> gif;               // the animation is made in memory
//   flipreel::AnimationOptions options;     // the whole animation
//   options.loopCount = 0;                  // repeat for ever (-loop)
//   options.threads = 0;                    // one thread per core (the default), the bytes the same
//   flipreel::Animation animation(gif, options);
//   flipreel::FrameOptions frame;           // each frame, here the same for all
//   frame.delay = 20;                       // 0.20 s per frame (-time 20)
//   frame.mode = flipreel::FrameMode::kMinimize;  // store only what changed since the frame before (-m)
//   flipreel::Status status;
//   for (int i = 2; i < argc && status.ok(); ++i) status = animation.AddFile(argv[i], frame);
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
// Or, for a table built from every frame's colours (-p), which needs a
// first pass over the inputs, a walk that names them, called once or twice:
//
//   options.palette = flipreel::PaletteSource::kAllFrames;
//   flipreel::Animation shared(gif, options);
//   status = shared.AddInputs([&](const flipreel::InputAdder& add, bool /*firstPass*/) {
//       for (int i = 2; i < argc; ++i) {
//           flipreel::Status added = add(argv[i], frame, "");
//           if (!added.ok()) return added;
//       }
//       return flipreel::Status{};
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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flipreel/common.h"

namespace flipreel {

// The most threads an animation or a palette builder runs (AnimationOptions::threads):
// more would only cost memory, as each holds a few frames.
constexpr int kMaxThreads = 64;

// The memory that frames being re-encoded at a time may take by default
// (AnimationOptions::memoryMiB), in MiB.
constexpr int64_t kDefaultMemoryMiB = 1024;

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

// Where the output's global colour table comes from.
enum class PaletteSource {
    // kFirstInput, except for PNG inputs. When AddInputs' walk names only
    // PNG files, all regular files, they get the table of kAllFrames, unless
    // every one is made with FrameMode::kPatches, undithered, and that table
    // shows their colours with a mean squared error above twice (plus 0.5)
    // that of tables of the frames' own (measured on at most 8 frames
    // spread evenly, counted first): their colours drift, and the tables follow the
    // frames, as below. When they cannot be read twice (a stream, or AddFile
    // one by one) and the first frame is a PNG, the PNG frames keep a table
    // while it serves them: each takes the table in force where that table
    // shows its pixels with a mean squared RGB error at most twice (plus 0.5) that of the
    // frame it was made for, and otherwise a table of its own, in force from
    // then on; the first frame's own table is the first in force. The
    // choice depends on the frames alone, not on the threads. GIF inputs,
    // and frames given as pixels, are made as with kFirstInput.
    kAuto,
    // The first input's global table; for a first frame from pixels, its
    // own colours.
    kFirstInput,
    // One table from the colours of every frame's first image, weighted by
    // the pixels that show them: exact when they fit in a GIF colour table,
    // otherwise the closest table a bounded search finds. It needs a first
    // pass over the inputs, so inputs can only be added by AddInputs, and
    // each must be a regular file (a pipe gives its bytes once). One entry
    // is kept free for the first transparency any frame asks for (its index,
    // or entry 0 holding its colour) and for the inputs' transparent pixels.
    // When some frame is minimized, the colours that the most pixels change
    // to from one input to the next come first, so that its patches take
    // short codes.
    kAllFrames,
    // AnimationOptions::colors, 1 to 256 of them.
    kGiven,
};

// The whole animation: given once, when it is made.
struct AnimationOptions {
    std::optional<uint16_t> loopCount;  // the looping extension, 0 for ever; none when empty
    std::optional<uint8_t> background;  // replaces the logical screen's background colour index
    // The comment extension written by Finish: none for the default comment
    // (DefaultComment), an empty text for no comment.
    std::optional<std::string> comment;
    // The output's global table (see PaletteSource). With a table built or
    // given, every frame is remapped onto it whatever its mode, frames whose
    // colours it lacks by nearest colour; a frame written whole may take the
    // next nearest entry where that is nearly as near and codes shorter
    // (kCloseColorSlack): the table is an approximation already. Frames
    // from pixels quantise onto a table given.
    PaletteSource palette = PaletteSource::kAuto;
    std::vector<Rgb> colors;  // for PaletteSource::kGiven
    // When the first input is made with FrameMode::kPatches and AddInputs
    // adds the inputs (all regular files): a first pass reorders the first
    // input's global table so that the colours the patches show most take
    // the lowest indices and the shortest codes. Where some input brings
    // colours of its own, the table of every input's colours replaces it
    // when they fit in one, so that no patch needs a local table. Nothing is
    // reordered when a frame asks for a transparent index
    // (Transparency::Mode::kIndex) or background is given: both name entries
    // of the first table.
    bool orderForPatches = true;
    // Threads that decode, remap, crop and compress frames (and count the
    // colours of a first pass): 0 for one per core this process may run on,
    // at most kMaxThreads (more are taken as kMaxThreads; a negative number
    // is a bad argument, met at the first add). Above 1, a frame that is
    // re-encoded is made in the background while later inputs are read, and
    // is written in its turn: the bytes are the same for any number; so is a
    // frame copied through, whose codes are checked in the background. At most
    // 2 x threads frames are in progress at a time, within memoryMiB
    // (below). Frames whose options ask for progress messages or traces are
    // made one at a time, so that their texts stay in order. The threads
    // block every signal but the faults: a signal sent to the process
    // reaches the caller's threads.
    int threads = 0;
    // Memory for the frames being re-encoded at a time, in MiB (1 or more;
    // less is a bad argument, met at the first add). A frame in progress is
    // reckoned at 2 bytes a pixel (its raster, and the picture before it
    // that a crop compares it with), 10 for an RGBA frame with patches and
    // no table given (it and the picture before keep each pixel's colour,
    // so that what stood still stays when tables change), and its image
    // data: with more threads,
    // later frames wait while those in progress would take more, so that
    // many threads on large frames make fewer at a time instead of
    // exhausting memory. A frame that alone needs more is refused
    // (ErrorCode::kFrameOutOfRange). Frames copied through take only their
    // image data. When AddInputs makes a table of PNG files' colours, its
    // first pass keeps the pixels it decoded of the first files (4 bytes a
    // pixel) for the frames, within a quarter of this and at most 8 MiB.
    int64_t memoryMiB = kDefaultMemoryMiB;
    // No warnings. Warnings are not said frame by frame: the animation tells
    // each kind once, in one line that counts the frames and names the
    // worst, when it finishes or fails.
    bool quiet = false;
};

// How a frame's image is made from its input.
enum class FrameMode {
    // The image data is passed through byte for byte; a frame whose colours
    // differ from the output's global table carries them as a local table.
    kCopy,
    // A frame with colours of its own is decoded and remapped onto the
    // output's global table by nearest colour, and encoded again.
    kRemap,
    // Remapped, and cropped to what changed since the previous frame.
    kMinimize,
    // Minimized, and inside the rectangle kept, the pixels that equal the
    // previous frame's are coded as transparent where that makes the frame
    // smaller. Every colour is kept (unless a table is built or given): a
    // frame whose colours differ from the global table is remapped onto it
    // only where it holds each colour the frame shows, and otherwise keeps a
    // local table of its own colours; frames are compared by colour, not
    // index, where their tables differ. An input that changes nothing is
    // merged into the frame before, its delay added, when that frame has
    // the same disposal and the sum fits. A frame from RGBA pixels (a PNG
    // too) on a table neither given nor asked for (PaletteSource::kGiven,
    // kAllFrames) whose changed pixels show at most 255 colours, some of
    // which its table lacks, shows them exactly, in a local table of just
    // those colours; the first frame takes a table of its own colours
    // (undithered) where that shows them with under half the error of the
    // table the first pass built.
    kPatches,
};

// How a frame from RGBA pixels (a PNG too) draws a colour that its table
// lacks. A frame of indices, or a GIF's, keeps its indices whatever this says.
enum class Dither {
    // Each pixel takes its table's nearest colour: a smooth gradient shows
    // bands.
    kNone,
    // Each colour is drawn as a mix of its nearest entry and the entry
    // beyond it, a quarter of the pixels taking the second where the colour
    // lies at least a quarter of the way to it (a half where halfway), the
    // pixels that take it chosen by a fixed threshold pattern over the
    // logical screen: an 8 x 8 Bayer matrix (kOrdered) or a 32 x 32 tile of
    // blue noise (kBlueNoise). A pixel's index depends only on its colour,
    // its place and the table, so where a picture stays still and the table
    // with it (one table for all frames, PaletteSource::kAllFrames or
    // kGiven), its indices stay still too: nothing flickers, and patches
    // (FrameMode::kPatches) still code those pixels as unchanged. Where two
    // frames' own tables differ, a still pixel may change. Without a matte,
    // partial alpha is dithered by the same pattern (see RgbaFrame).
    kOrdered,
    kBlueNoise,
};

// One frame. The command line's options set these for the files named after
// them; a program may change them from one input to the next.
struct FrameOptions {
    uint16_t delay = 10;  // hundredths of a second
    Disposal disposal = Disposal::kNone;
    Transparency transparency;
    int offsetX = 0;      // added to the input image's position
    int offsetY = 0;
    FrameMode mode = FrameMode::kCopy;
    Dither dither = Dither::kNone;  // for frames from RGBA pixels
    // How much to say about the frame (to the animation's message sink).
    int verbose = 0;
    int debugLevel = 0;
};

// A frame of colour indices held in memory, as a program that draws with a
// palette has it: height rows of width indices, each row stride bytes after
// the one before. It is re-encoded as a frame of an input file would be with
// the same options (see Animation::AddIndexed).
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
    int top = 0;                         // FrameOptions::offsetX and offsetY added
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
// - without a matte and dithered (FrameOptions::dither), a pixel of partial
//   alpha shows its own colour where its alpha exceeds the threshold of the
//   dithering's pattern at its place on the screen, and is transparent
//   elsewhere: alpha 32 or less nowhere, 224 or more everywhere, and between
//   them on a share of the places that grows evenly (alpha 128 on half). A
//   soft shadow becomes a stipple, which the eye averages; it depends only on
//   the pixel and its place, so it stays still where the picture does.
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
    std::optional<Rgb> matte;         // partial alpha is composited over it; none: a threshold or dithered
    int left = 0;                     // the frame's position on the logical screen,
    int top = 0;                      // FrameOptions::offsetX and offsetY added
    std::string name;                 // the frame's name in messages and errors; may be empty
};

// Hands one input file to the animation, with the options of its frame and
// where it was named (for errors: Error::place; may be empty).
using InputAdder =
    std::function<Status(const std::string& path, const FrameOptions& options, const std::string& place)>;

// A walk over the inputs: calls add for each input, in order, and stops at
// the first failure, answering it (or a failure of its own, such as a list of
// names it cannot read). firstPass: this walk only looks at the inputs
// (counting their colours) and another follows, which makes the frames; a
// program says no progress for it.
using InputWalk = std::function<Status(const InputAdder& add, bool firstPass)>;

class Animation {
public:
    // The animation is written to output, which the caller opens and closes
    // and whose buffering (setvbuf) is left as the caller set it; Finish
    // hands it every byte and flushes it. Messages go to messages, or to
    // standard error when it is empty.
    explicit Animation(std::FILE* output, AnimationOptions options = {}, MessageSink messages = {});
    // The animation is appended to output.
    explicit Animation(std::vector<uint8_t>& output, AnimationOptions options = {}, MessageSink messages = {});
    // The animation is handed to output as it is made, a buffer of 64 KiB
    // (or a frame larger than that) at a time, and the rest by Finish. A
    // false answer fails the add or the Finish that wrote with a write error,
    // and every call after it: the bytes lost cannot be made again.
    explicit Animation(ByteWriter output, AnimationOptions options = {}, MessageSink messages = {});
    ~Animation();
    Animation(const Animation&) = delete;
    Animation& operator=(const Animation&) = delete;

    // Adds every input that walk names, as AddFile would one by one, after
    // the first pass the animation's options need (PaletteSource::kAllFrames,
    // AnimationOptions::orderForPatches): walk is then called twice and
    // must name the same inputs both times. A walk that cannot be made twice
    // (it reads its names from a pipe) is named by readOnce: the table of
    // kAllFrames is then refused, naming it, as is an input that is no
    // regular file, and the order for patches is left out. A failure is
    // located: its place is that of the input it concerns. It stops at the
    // first failure.
    Status AddInputs(const InputWalk& walk, const std::string& readOnce = {});

    // Adds the first image of the GIF file at path as the next frame. The
    // frame is made whole in memory before any of it is written: when the
    // input cannot be used, the add fails and the animation is as it was.
    //
    // With more than one thread, a frame made in the background reports its
    // failure at a later call (an add, WriteFramesInProgress or Finish); the
    // error's input names it, and frames() counts the inputs made into
    // frames before it. The failed frame is left out, as if never added (the
    // frames after it are cropped against the one before it), and the call
    // that answers for it does nothing else: inputs() is then one lower than
    // before the call, and the same call can be made again. This and the
    // adds below refuse PaletteSource::kAllFrames (a bad argument): its
    // table needs AddInputs' first pass.
    Status AddFile(const std::string& path, const FrameOptions& options);

    // Adds the first image of a GIF held in memory; name is used in messages.
    Status AddMemory(const uint8_t* data, size_t size, const std::string& name, const FrameOptions& options);

    // AddFile and AddMemory also take a PNG (an input that begins with the
    // PNG signature): every colour type and bit depth, interlaced or not,
    // decoded to 8-bit RGBA and added as AddRgba adds a frame (no matte:
    // alpha below one half is transparent, or partial alpha dithered as the
    // options say; the table as PaletteSource::kAuto says), at its options'
    // offset.
    // Only its pixels are used (its text, gamma, colour profile and any
    // animation chunks are not). A PNG is refused when damaged (a bad CRC, a
    // truncated file, image data that inflates beyond the picture), when its
    // width or height is 0 or above 65535, or when it holds more than
    // 2^26 pixels (8192 x 8192; 256 MiB as RGBA).
    //
    // Adds every PNG of a stream of PNGs, one after the other, each as the
    // next frame, until the end of input (standard input fed by
    // `ffmpeg -f image2pipe -c:v png -`, say). Each PNG is read up to its
    // IEND chunk and then made like any frame, so memory holds a few
    // frames however long the stream. The errors name each frame as
    // "name, frame N". A stream without a PNG, or with bytes after a PNG
    // that do not begin another, is refused.
    Status AddStream(std::FILE* input, const std::string& name, const FrameOptions& options);

    // Adds a frame of colour indices. It goes through the same remapping,
    // cropping and encoding as a re-encoded input file, on the same worker
    // threads, with the same bytes for any number of them: its colours are
    // those of an input image with colors as its table and transparent as
    // its transparent index. In a mode other than FrameMode::kCopy, or onto
    // a table given, it is remapped onto the output's global table as such
    // an input is; in kCopy it keeps its colours exactly, carrying them as a
    // local table where the global table lacks one of them.
    //
    // When it is the animation's first frame, it sets the logical screen,
    // left + width by top + height pixels, and its colours (or the table
    // given, AnimationOptions::colors) become the global table.
    //
    // A frame that cannot be made (a size of 0 or above 65535, a stride
    // shorter than a row, no pixels, a table of 0 or more than 256 colours,
    // or a table given of more than 256, an index or a transparent index
    // beyond the table, a position outside 0..65535, a first frame reaching
    // beyond 65535) is refused with an error before anything is written:
    // the animation stays as it was and takes further frames.
    Status AddIndexed(const IndexedFrame& frame, const FrameOptions& options);

    // Adds a frame of RGBA pixels. Its colours are quantised to one table:
    // with a table given (PaletteSource::kGiven), each pixel takes the
    // nearest of its colours (the highest of equally near entries), and its
    // transparent pixels the highest entry whose colour a higher entry
    // repeats (no pixel takes it, and every frame takes the same), else the
    // highest entry that none of its shown pixels takes (when they take every
    // one, the entry that the fewest take is given up, its pixels taking
    // their next nearest colour); otherwise the
    // frame's own table, built by the quantiser of PaletteSource::kAllFrames
    // from the colours the frame shows, weighted by their pixels: exact when
    // the frame shows at most 256 colours, 255 when some pixel is
    // transparent (entry 0 then stays free for them); otherwise the closest
    // table its bounded search finds, each pixel taking its nearest entry.
    // The frame then goes on as AddIndexed's, with that table and
    // transparent index; FrameOptions::transparency is not used, alpha says
    // what is transparent. The first frame's table (or the table given) is
    // the global table. Quantising runs on the worker threads.
    //
    // Besides AddIndexed's errors (4 x width for the stride), a table given
    // of more than 256 colours is refused the same way.
    Status AddRgba(const RgbaFrame& frame, const FrameOptions& options);

    // Ends the animation: the frames still in progress, the comment
    // extension (AnimationOptions::comment) and the trailer, then hands every
    // byte to the output, and tells the warnings (see AnimationOptions::quiet;
    // a failed add tells them too). Fails when no frame was added, writing
    // nothing. When a frame still in progress failed, Finish answers its
    // failure and writes nothing more; called again, it ends the animation
    // with the frames that succeeded.
    Status Finish();

    // Writes the frames still being made in the background, in order, up to
    // the first that failed, and answers that failure, if any (the frames
    // after it stay in progress). A caller that stops for a failure of its
    // own between inputs (a list of names it cannot read) calls it first:
    // the frames before are then written, and a failure of theirs is met
    // first, as with one thread.
    Status WriteFramesInProgress();

    // For a caller that gives up after a failure: hands the bytes written so
    // far to the output, as far as it takes them, with the frame held back
    // for merging and what the failed call had made (the first input's
    // screen), so that a stream keeps what was made. Those last bytes are never part of
    // the animation: the next add or Finish drops them.
    void FlushWritten();

    // Inputs made into frames so far (an input merged into the frame before
    // counts too).
    int frames() const;

    // frames() and the frames still in progress in the background.
    int inputs() const;

    // The text of the default comment for a number of frames.
    static std::string DefaultComment(int frames);

    // The animation's own memory, opaque to its users.
    struct State;

private:
    std::unique_ptr<State> state_;
};

// Checks that the file at path can be opened and starts as a GIF file (or
// as a PNG whose header gives a size that Animation takes), so
// that a program can report every input it cannot use before the first frame
// is made. Only a regular file is looked into: a pipe, a terminal or a
// device gives its bytes once, and is left to be checked when it is added.
Status CheckInput(const std::string& path);

// Checks an input that the output will replace (the same file under any
// name): refused (ErrorCode::kBadArgument) when it is a GIF of more than one
// image, all but the first of which the new animation would lose. Damage is
// left to the add that reads it.
Status CheckReplacedInput(const std::string& path);

}  // namespace flipreel
