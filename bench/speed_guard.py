#!/usr/bin/env python3
"""Guards the frame path's speed: runs tandrik_bench on the dark noisy frame
and the textured scene at 1280x960, with one cvtColor of each in the same
run, the benchmarks interleaved and repeated, and fails when the median
frame path costs more cvtColor than its limit. Ratios in one run, so that a
busy machine slows both sides alike; on two processors, as the limits were
set, since cvtColor shares a frame among all the processors OpenCV may use
and the frame path shares less (here, cvtColor took 0.25 ms on 15 and 1.16
ms on two, the dark frame's path 2.05 and 3.7 ms)."""
import argparse
import json
import os
import subprocess
import sys
import tempfile

from processor_cores import processor_cores

# frame, and at most how many cvtColor of it the frame path may cost.
LIMITS = {"dark_noisy": 5.0, "textured_scene": 1.5}
SIZE = "1280x960"


# The processors the limits hold for: those of a 2-CPU machine.
PROCESSORS = 2


def guard_processors():
    """One processor on each of the two highest-numbered cores this process
    may use, or all it may use where it has fewer cores."""
    return sorted(core[0] for core in processor_cores()[:PROCESSORS])


def medians(bench, repetitions, processors):
    pattern = "^(frame_path|cvtColor)/(%s)/%s$" % ("|".join(LIMITS), SIZE)
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([bench, "--benchmark_filter=" + pattern,
                        "--benchmark_repetitions=%d" % repetitions,
                        "--benchmark_enable_random_interleaving=true",
                        "--benchmark_min_time=0.05",
                        "--benchmark_out=" + out.name, "--benchmark_out_format=json"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       preexec_fn=lambda: os.sched_setaffinity(0, processors))
        run = json.load(open(out.name))
    times = {}
    for b in run["benchmarks"]:
        if b.get("aggregate_name") == "median":
            kind, frame = b["run_name"].split("/")[:2]
            times[(kind, frame)] = b["real_time"]
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("bench", help="the tandrik_bench binary")
    parser.add_argument("--repetitions", type=int, default=7)
    args = parser.parse_args()
    processors = guard_processors()
    print(f"on processors {', '.join(map(str, processors))}"
          + ("" if len(processors) == PROCESSORS else f": fewer than the {PROCESSORS} the limits were set on"))
    times = medians(args.bench, args.repetitions, processors)
    failed = False
    for frame, limit in LIMITS.items():
        path, cvt = times[("frame_path", frame)], times[("cvtColor", frame)]
        ratio = path / cvt
        verdict = "ok" if ratio <= limit else "TOO SLOW"
        print(f"frame_path/{frame}/{SIZE}: {ratio:.2f} cvtColor ({path:.2f} ms against "
              f"{cvt:.2f} ms), limit {limit:.1f}: {verdict}")
        failed |= ratio > limit
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
