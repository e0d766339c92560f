// Replays the whole-program fuzz corpus (fuzz/corpus/program/: the seeds and
// every input a fuzzer found a fault with, named after it) through the built
// program: each run ends with status 0 or with status 1 and a message, and
// never leaves a partial output file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/program_input.h"
#include "support/gif_fixture.h"
#include "support/run_tool.h"

namespace {

TEST(FuzzCorpus, EveryProgramInputEndsCleanly) {
    std::vector<std::string> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(FLIPREEL_SOURCE_DIR "/fuzz/corpus/program")) {
        inputs.push_back(entry.path().string());
    }
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty());
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        Bytes bytes = ReadFileBytes(input);
        FuzzProgramRun run = FuzzProgramFromBytes(bytes.data(), bytes.size());
        TempDir dir;
        WriteFileBytes(dir.File("a.gif"), run.fileA);
        WriteFileBytes(dir.File("b.gif"), run.fileB);
        ToolResult r = RunTool(FuzzProgramArgs(run, dir.path));
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.err;
        std::vector<std::string> expected = {"a.gif", "b.gif"};
        if (r.status == 0) expected.push_back("out.gif");
        EXPECT_EQ(dir.List(), expected) << r.err;
    }
}

}  // namespace
