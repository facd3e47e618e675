#!/usr/bin/env python3
"""Draws time per person against colony size for Tick, TickLiteral and TickColumnsFlat, and against the
step's threads at 10^7 persons (TickThreads, with TickColumnsFlat's one thread beside it), on logarithmic
axes, from the JSON that scripts/bench.sh leaves in build/release/bench.json.

Usage: scripts/plot_bench.py [BENCH_JSON] [OUT_SVG] [OUT_THREADS_SVG]
Only the Python standard library is used, so the plot can be drawn wherever the benchmarks ran."""

import json
import math
import sys

SERIES = [("Tick", "#1f77b4"), ("TickLiteral", "#d62728"), ("TickColumnsFlat", "#2ca02c"), ("TickThreads", "#9467bd")]
WIDTH, HEIGHT = 640, 420
LEFT, RIGHT, TOP, BOTTOM = 70, 150, 30, 50


def load(path):
    with open(path) as f:
        data = json.load(f)
    points = {name: [] for name, _ in SERIES}
    for run in data["benchmarks"]:
        if run.get("run_type") != "iteration" or "error_occurred" in run and run["error_occurred"]:
            continue
        name, size = run["name"].split("/")[:2]
        if name in points and "s_per_person" in run:
            points[name].append((int(size), run["s_per_person"] * 1e9))
    return {name: sorted(p) for name, p in points.items() if p}, data.get("context", {})


def load_threads(path):
    """TickThreads/10000000/T by T, and TickColumnsFlat/10000000 drawn flat across the same threads."""
    with open(path) as f:
        data = json.load(f)
    threads, flat = [], None
    for run in data["benchmarks"]:
        if run.get("run_type") != "iteration" or run.get("error_occurred") or "s_per_person" not in run:
            continue
        parts = run["name"].split("/")
        if parts[0] == "TickThreads" and parts[1] == "10000000":
            threads.append((int(parts[2]), run["s_per_person"] * 1e9))
        elif parts[0] == "TickColumnsFlat" and parts[1] == "10000000":
            flat = run["s_per_person"] * 1e9
    points = {"TickThreads": sorted(threads)} if threads else {}
    if threads and flat:
        points["TickColumnsFlat"] = [(threads[0][0], flat), (max(t for t, _ in threads), flat)]
    return points


def plot(points, context, out, xlabel="persons in the colony"):
    xs = [x for p in points.values() for x, _ in p]
    ys = [y for p in points.values() for _, y in p]
    x0, x1 = math.floor(math.log10(min(xs))), math.ceil(math.log10(max(xs)))
    y0, y1 = math.floor(math.log10(min(ys))), math.ceil(math.log10(max(ys)))
    if x1 == x0:
        x1 += 1
    if y1 == y0:
        y1 += 1

    def px(x):
        return LEFT + (math.log10(x) - x0) / (x1 - x0) * (WIDTH - LEFT - RIGHT)

    def py(y):
        return HEIGHT - BOTTOM - (math.log10(y) - y0) / (y1 - y0) * (HEIGHT - TOP - BOTTOM)

    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
           f'font-family="sans-serif" font-size="12">',
           f'<rect width="{WIDTH}" height="{HEIGHT}" fill="white"/>']
    for e in range(x0, x1 + 1):
        x = px(10 ** e)
        svg.append(f'<line x1="{x:.1f}" y1="{TOP}" x2="{x:.1f}" y2="{HEIGHT - BOTTOM}" stroke="#ddd"/>')
        svg.append(f'<text x="{x:.1f}" y="{HEIGHT - BOTTOM + 16}" text-anchor="middle">10^{e}</text>')
    for e in range(y0, y1 + 1):
        y = py(10 ** e)
        label = f"{10 ** e:g}"
        svg.append(f'<line x1="{LEFT}" y1="{y:.1f}" x2="{WIDTH - RIGHT}" y2="{y:.1f}" stroke="#ddd"/>')
        svg.append(f'<text x="{LEFT - 6}" y="{y + 4:.1f}" text-anchor="end">{label}</text>')
    svg.append(f'<text x="{(LEFT + WIDTH - RIGHT) / 2}" y="{HEIGHT - 12}" text-anchor="middle">'
               f'{xlabel}</text>')
    svg.append(f'<text x="16" y="{(TOP + HEIGHT - BOTTOM) / 2}" text-anchor="middle" '
               f'transform="rotate(-90 16 {(TOP + HEIGHT - BOTTOM) / 2})">ns per person per tick</text>')
    for i, (name, colour) in enumerate(SERIES):
        if name not in points:
            continue
        path = " ".join(f"{px(x):.1f},{py(y):.1f}" for x, y in points[name])
        svg.append(f'<polyline points="{path}" fill="none" stroke="{colour}" stroke-width="2"/>')
        for x, y in points[name]:
            svg.append(f'<circle cx="{px(x):.1f}" cy="{py(y):.1f}" r="3" fill="{colour}"/>')
        ly = TOP + 20 + i * 20
        svg.append(f'<line x1="{WIDTH - RIGHT + 15}" y1="{ly}" x2="{WIDTH - RIGHT + 40}" y2="{ly}" '
                   f'stroke="{colour}" stroke-width="2"/>')
        svg.append(f'<text x="{WIDTH - RIGHT + 46}" y="{ly + 4}">{name}</text>')
    cpus = context.get("num_cpus")
    if cpus:
        svg.append(f'<text x="{LEFT}" y="{TOP - 10}">{cpus} cores, '
                   f'{context.get("mhz_per_cpu", "?")} MHz</text>')
    svg.append("</svg>")
    with open(out, "w") as f:
        f.write("\n".join(svg) + "\n")


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else "build/release/bench.json"
    out = sys.argv[2] if len(sys.argv) > 2 else "docs/tick.svg"
    points, context = load(src)
    if not points:
        sys.exit(f"plot_bench.py: no tick results in {src}")
    plot({name: p for name, p in points.items() if name != "TickThreads"}, context, out)
    print(f"wrote {out}")
    threads = load_threads(src)
    if threads:
        out = sys.argv[3] if len(sys.argv) > 3 else "docs/threads.svg"
        plot(threads, context, out, "threads of the step, 10^7 persons")
        print(f"wrote {out}")


if __name__ == "__main__":
    main()
