// The colours of many inputs counted into one colour table: the first pass
// of a table built from every frame (PaletteSource::kAllFrames) and of the
// table ordered for patches (passes.cpp), and the quantiser's front.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "flipreel/flipreel.h"
#include "gif/dither.h"
#include "gif/pixels.h"

namespace flipreel {

// The pixels of the PNG inputs that a first pass decoded, kept for the
// second pass, which then neither reads nor decodes those inputs again:
// the first inputs', in order, while they fit in a budget of bytes. The
// first input that does not fit and every one after it are decoded again,
// so that memory stays within the budget however many inputs there are.
// An input's pixels hold for the file the first pass saw: the second pass
// takes them only once it found the same file, unchanged (CheckSameInput).
//
// The pixels are decoded straight into one mapping of the budget's size,
// whose pages are asked to be huge (2 MiB): filling it then faults a few
// times, where pages of 4 KiB fault once each, and on a virtual machine
// those faults can cost more than decoding the pixels again. The mapping
// goes once the second pass has made every frame it gave pixels to.
class DecodedPngs {
public:
    explicit DecodedPngs(size_t budget = 0);
    ~DecodedPngs();
    DecodedPngs(const DecodedPngs&) = delete;
    DecodedPngs& operator=(const DecodedPngs&) = delete;

    // Room for the pixels of the next input, of this many bytes, in the
    // order the inputs come: null when they are not kept (beyond the
    // budget, or an input before did not fit). Keep follows, or nothing.
    uint8_t* Reserve(size_t bytes);

    // Keeps the pixels of input number index (from 0), decoded into the
    // room Reserve gave.
    void Keep(size_t index, int width, int height, const uint8_t* rgba);

    // Input number index's pixels, forgotten here; false when not kept.
    bool Take(size_t index, DecodedPng& png);

    struct Mapping;

private:
    size_t budget_;
    size_t used_ = 0;      // bytes of the mapping given
    size_t reserved_ = 0;  // inputs given room
    bool full_ = false;  // an input did not fit: none after it is kept
    std::shared_ptr<Mapping> mapping_;
    std::deque<std::pair<size_t, DecodedPng>> kept_;
};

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
    // are not counted; every other pixel is, as the run shows it. dither is
    // how a PNG's frame is dithered and where it stands on the screen: its
    // pixels of partial alpha count where the frame shows them.
    Status AddFile(const std::string& path, const Transparency& transparency = {}, const DitherPlace& dither = {});
    Status AddMemory(const uint8_t* data, size_t size, const std::string& name,
                     const Transparency& transparency = {}, const DitherPlace& dither = {});

    // The PNGs added from now on keep their pixels in kept (not null), as
    // its budget allows, each under its number among the inputs added to
    // this builder (from 0).
    void KeepPixels(DecodedPngs* kept);

    // Counts the inputs still in progress: call it before Build.
    Status Finish();

    // The next input added does not follow the last one added (some inputs
    // between them are left out): none of its pixels counts as changed.
    void SkipInput();

    // Inputs counted so far.
    int inputs() const;

    // Whether the PNGs added from now on are also shown by a table of their
    // own colours, as a frame whose table follows the frames makes one (with
    // an entry kept free), and the error measured (OwnTablesError): that
    // costs a quantisation of each.
    void MeasureOwnTables(bool measure);

    // The mean squared error, per pixel counted, of each PNG measured under
    // a table of its own colours; 0 when none was.
    double OwnTablesError() const;

    // The mean squared error, per pixel counted, of the colours counted
    // shown by their nearest entries of table (as Build gives it).
    double ErrorOf(const std::vector<Rgb>& table) const;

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
    // ordered as Build orders them by changes. For the table of
    // frames keep every colour (exactColors): a patch whose colours are all
    // in it needs no local table. Empty when it would hold the colours of
    // hardly more patches than the first input's global table does.
    std::vector<Rgb> MostChangedColors() const;

    // The table. One entry is kept free for a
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
    // when some input has transparent pixels): for the table when the
    // frames keep the first file's colours. Empty when it has none.
    std::vector<Rgb> FirstTableByChanges() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace flipreel
