// The process exit of fuzz builds: the ways a run ends throw FuzzExit, which
// the harness catches, so that one input's fatal end does not end the
// fuzzing process.
#pragma once

struct FuzzExit {
    int status;
};
