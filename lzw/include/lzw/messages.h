// The texts the LZW codec says: its traces, which go to the log it is
// handed. Its failures come back as statuses (LzwStatus), which the GIF
// layer words (gif/messages.h). Texts with conversions are printf formats.
#pragma once

#include "base/messages.h"

namespace flipreel {

// The decoder's traces.
constexpr const char* kMsgBadCode = "\nError! in stream=%x \n";
constexpr const char* kMsgBadCodeState = "CLEAR=%x INCSIZE=%x EOI=%x codeSize=%x \n";
constexpr const char* kMsgPicI = " picI = %d\n";
constexpr const char* kMsgClearingTable = "Clearing Table...\n";
constexpr const char* kMsgInitingTable = "Initing Table...";
constexpr const char* kMsgNoSize13 = "<13?>";

// The encoder's traces.
constexpr const char* kMsgClearTree = "Clear Tree  cc= %d\n";
constexpr const char* kMsgTreeCounts = "nodeCount = %d lookup nodes = %d\n";
constexpr const char* kMsgEncodeDone = "pixel count = %d; nodeCount = %d lookup nodes = %d\n";

}  // namespace flipreel
