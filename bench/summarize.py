#!/usr/bin/env python3
"""Summarizes a Google Benchmark JSON run of tandrik_bench: per frame size,
the median and worst cost of detection against the reference and against one
cvtColor of the same frame, the whole frame path's median in cvtColor, the
marker planes' cost by each row kernel, the path that lists every blob of
five colour classes in cvtColor, and Markdown tables of every scene."""
import json
import statistics
import sys
from collections import defaultdict


def main(path):
    with open(path) as f:
        run = json.load(f)
    times = defaultdict(dict)          # (scene, size) -> kind -> ms
    for b in run["benchmarks"]:
        kind, scene, size = b["name"].split("/")[:3]
        times[(scene, size)][kind] = b["real_time"]

    ctx = run["context"]
    print(f"Machine: {ctx.get('host_name', '?')}, {ctx['num_cpus']} CPUs at "
          f"{ctx['mhz_per_cpu']} MHz; {ctx['date']}\n")
    for size in sorted({s for _, s in times}, reverse=True):
        rows = [(scene, t) for (scene, s), t in times.items() if s == size]
        photos = [t for scene, t in rows if scene.startswith("photo_")]
        worst_scene, worst = max(rows, key=lambda r: r[1]["detection"] / r[1]["cvtColor"])
        if photos:
            speedup = statistics.median(t["reference"] / t["detection"] for t in photos)
            per_cvt = statistics.median(t["detection"] / t["cvtColor"] for t in photos)
            path_per_cvt = statistics.median(t["frame_path"] / t["cvtColor"] for t in photos)
            print(f"{size}: {len(photos)} photos; detection is {speedup:.1f}x faster than the "
                  f"reference (median) and costs {per_cvt:.2f} cvtColor (median); the whole frame "
                  f"path costs {path_per_cvt:.2f} cvtColor (median)")
        print(f"{size}: worst frame {worst_scene}: "
              f"{worst['detection'] / worst['cvtColor']:.1f} cvtColor")
        kernels = sorted({k for _, t in rows for k in t if k.startswith("planes_")})
        if photos and kernels:
            costs = ", ".join(f"{k[len('planes_'):]} {statistics.median(t[k] for t in photos):.2f} ms"
                              for k in kernels)
            print(f"{size}: the marker planes on one thread, by row kernel (median photo): {costs}")
        if any("classes5" in t for _, t in rows):
            parts = []
            if photos:
                parts.append(f"photos' median "
                             f"{statistics.median(t['classes5'] / t['cvtColor'] for t in photos):.2f}")
            for scene in ("textured_scene", "dark_noisy"):
                t = times.get((scene, size))
                if t and "classes5" in t:
                    parts.append(f"{scene} {t['classes5'] / t['cvtColor']:.2f}")
            print(f"{size}: every blob of five colour classes, the whole frame path in cvtColor: "
                  + ", ".join(parts))
        class_kernels = sorted({k for _, t in rows for k in t if k.startswith("class_planes_")})
        if photos and class_kernels:
            costs = ", ".join(f"{k[len('class_planes_'):]} "
                              f"{statistics.median(t[k] for t in photos):.2f} ms" for k in class_kernels)
            print(f"{size}: five classes' planes on one thread, by row kernel (median photo): {costs}")
    print()
    print("| scene | size | cvtColor ms | detection ms | reference ms | frame path ms |"
          " detection / cvtColor | reference / detection |")
    print("|---|---|---|---|---|---|---|---|")
    for (scene, size), t in sorted(times.items(), key=lambda kv: (kv[0][1], kv[0][0])):
        print(f"| {scene} | {size} | {t['cvtColor']:.2f} | {t['detection']:.2f} | "
              f"{t['reference']:.1f} | {t['frame_path']:.2f} | "
              f"{t['detection'] / t['cvtColor']:.1f} | {t['reference'] / t['detection']:.1f} |")

    if any("classes5" in t for t in times.values()):
        print()
        print("| scene | size | cvtColor ms | five classes' path ms | five classes / cvtColor |")
        print("|---|---|---|---|---|")
        for (scene, size), t in sorted(times.items(), key=lambda kv: (kv[0][1], kv[0][0])):
            if "classes5" in t:
                print(f"| {scene} | {size} | {t['cvtColor']:.2f} | {t['classes5']:.2f} | "
                      f"{t['classes5'] / t['cvtColor']:.2f} |")

    print("\nThese tables go in docs/performance.md, their headline figures in its \"In short\".")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build/bench.json")
