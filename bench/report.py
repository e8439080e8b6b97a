#!/usr/bin/python3
"""Turns the benchmark suite's JSON into the tables and the chart of docs/PERFORMANCE.md.

    report.py BENCH.json CHART.png   prints Markdown tables, writes the chart
"""
import json
import sys


def rows(path):
    with open(path) as f:
        data = json.load(f)
    out = []
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            print(f"<!-- {b['name']}: {b.get('error_message', 'error')} -->")
            continue
        name = b["name"].split("/iterations")[0]
        out.append((name, b))
    return data.get("context", {}), out


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    context, benches = rows(sys.argv[1])
    print(f"Machine: {context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz, "
          f"load average {', '.join(f'{x:.2f}' for x in context.get('load_avg', []))} at the start.\n")

    print("| row | frame ms | copy ms | hand streak ms | x copy | x hand streak | x no debris |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for name, b in benches:
        if not name.startswith("frame/"):
            continue
        _, look, size = name.split("/", 2)
        nd = b.get("x_no_debris")
        print(f"| {look} {size} | {b['frame_ms']:.1f} | {b['copy_ms']:.2f} | {b['hand_ms']:.1f} | "
              f"{b['x_copy']:.1f} | {b['x_hand']:.2f} | {'' if nd is None else f'{nd:.2f}'} |")

    print("\n| instance | code 18 ms | first frame ms |")
    print("|---|---:|---:|")
    for name, b in benches:
        if name.startswith("create/"):
            print(f"| {name.split('/')[1]} | {b['real_time']:.1f} | {b['first_frame_ms']:.0f} |")

    for name, b in benches:
        if not name.startswith("passes/"):
            continue
        passes = ["stab", "fields", "hist", "pre", "state", "main", "blit", "debris"]
        total = sum(b.get(p + "_ms", 0.0) for p in passes)
        print(f"\n| pass ({name.split('/', 1)[1]}) | ms | share |")
        print("|---|---:|---:|")
        for p in passes:
            v = b.get(p + "_ms", 0.0)
            print(f"| {p} | {v:.2f} | {100.0 * v / total if total else 0:.1f} % |")

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    looks = {}
    anchors = {"copy": {}, "hand streak": {}}
    for name, b in benches:
        if not name.startswith("frame/"):
            continue
        _, look, size = name.split("/", 2)
        if look.startswith("Material") or look in ("Volume_3D 1", "Render_Scale 50%"):
            continue
        px = b["pixels"] / 1e6
        looks.setdefault(look, {})[px] = b["frame_ms"]
        anchors["copy"][px] = b["copy_ms"]
        anchors["hand streak"][px] = b["hand_ms"]
    fig, ax = plt.subplots(figsize=(8, 5), dpi=100)
    for look, pts in looks.items():
        xs = sorted(pts)
        ax.plot(xs, [pts[x] for x in xs], marker="o", label=look)
    for look, pts in anchors.items():
        xs = sorted(pts)
        ax.plot(xs, [pts[x] for x in xs], linestyle="--", marker=".", label=look)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("output pixels (millions)")
    ax.set_ylabel("frame time (ms, median)")
    ax.set_title("Frame time against output size, Mesa llvmpipe (no GPU)")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(sys.argv[2])


if __name__ == "__main__":
    main()
