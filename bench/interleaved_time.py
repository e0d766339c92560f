#!/usr/bin/env python3
"""Times shell commands interleaved, one run of each per round, so that a
machine whose speed drifts from minute to minute slows them alike; prints
each command's median and quartiles in milliseconds, and its ratio to the
last command's median (the reference, e.g. cat for pass-through).

    bench/interleaved_time.py ROUNDS COMMAND... REFERENCE

Two rounds of warm-up come first. A command that fails stops the script.
Figures only: nothing here passes or fails."""
import statistics
import subprocess
import sys
import time


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    rounds = int(sys.argv[1])
    commands = sys.argv[2:]
    times = [[] for _ in commands]
    for _ in range(2):
        for command in commands:
            subprocess.run(command, shell=True, check=True)
    for _ in range(rounds):
        for i, command in enumerate(commands):
            start = time.perf_counter()
            subprocess.run(command, shell=True, check=True)
            times[i].append((time.perf_counter() - start) * 1000)
    reference = statistics.median(times[-1])
    for command, spent in zip(commands, times):
        median = statistics.median(spent)
        q1, _, q3 = statistics.quantiles(spent, n=4)
        print(f"{median:8.1f} ms  x{median / reference:5.2f}  (q1 {q1:.1f}, q3 {q3:.1f})  {command}")


if __name__ == "__main__":
    main()
