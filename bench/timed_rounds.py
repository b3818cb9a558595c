#!/usr/bin/env python3
"""Times shell commands in interleaved rounds and prints one JSON object per command.

  timed_rounds.py RUNS NAME=COMMAND [NAME=COMMAND ...]

Every command runs once to warm up, then RUNS rounds run every command once each, the order
turned by one place from round to round. Interleaving keeps slow phases of a shared machine from
falling on one command only, which back-to-back series of runs do. The time of starting the shell
itself (the median of `bash -c true`) is taken off each figure. Output: name, runs, mean, median,
stdev and min in seconds.
"""

import json
import statistics
import subprocess
import sys
import time


def timed(command, name=None):
    start = time.perf_counter()
    done = subprocess.run(["bash", "-c", command], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.stderr.buffer.write(done.stderr)
        sys.exit("timed_rounds: \"%s\" failed with status %d" % (name or command, done.returncode))
    return elapsed


def main():
    runs = int(sys.argv[1])
    entries = [arg.split("=", 1) for arg in sys.argv[2:]]
    shell = statistics.median(timed("true") for _ in range(20))
    for name, command in entries:
        timed(command, name)  # a failing command is named here, with what it printed
    times = {name: [] for name, _ in entries}
    for round_number in range(runs):
        turn = round_number % len(entries)
        for name, command in entries[turn:] + entries[:turn]:
            times[name].append(max(timed(command, name) - shell, 0.0))
    for name, _ in entries:
        t = times[name]
        print(json.dumps({"name": name, "runs": len(t), "mean": statistics.mean(t), "median": statistics.median(t),
                          "stdev": statistics.stdev(t) if len(t) > 1 else 0.0, "min": min(t)}))


if __name__ == "__main__":
    main()
