#!/usr/bin/env python3
"""Draws the benchmarks' results as one SVG chart (plain text, no packages).

    bench/chart.py EXTRACT_OUTPUT STARTUP_OUTPUT [--note TEXT] > chart.svg

EXTRACT_OUTPUT and STARTUP_OUTPUT are what bench/extract_bench.sh and
bench/startup_bench.sh printed. The chart shows each extractor's median wall
time with its file size beside it, the start-up medians below, and the machine
lines the benchmarks printed, with the note (say, how loaded the machine was).
"""
import argparse
import math
import re
import sys
from html import escape

NAMES = {
    "sfxstub": "Fennex SFX (ours)",
    "unzip": "unzip",
    "bsdtar": "bsdtar -xf",
    "7z": "7z x",
    "unzipsfx": "unzipsfx (Info-ZIP SFX)",
    "7zsfx": "7-Zip console SFX, 7z archive",
    "makeself": "makeself (gzip)",
    "cp": "cp -r of the unpacked tree",
}
OURS = "#d9480f"
PEER = "#4c6ef5"
BASE = "#adb5bd"
SIZE = "#74b816"

EXTRACT_LINE = re.compile(
    r"^(\S+)\s+median\s+([\d.]+) s\s+\(([\d.]+) x unzip\)\s+cpu\s+([\d.]+) s\s+size\s+([\d.]+) MB")
STARTUP_LINE = re.compile(r"^startup (\S+)\s+median\s+([\d.]+) ms of (\d+) runs(?:\s+cpu\s+([\d.]+) ms)?")


def parse(extract_text, startup_text):
    extract = [(m[1], float(m[2]), float(m[4]), float(m[5]))
               for m in map(EXTRACT_LINE.match, extract_text.splitlines()) if m]
    startup = [(m[1], float(m[2]), int(m[3]), float(m[4]) if m[4] else None)
               for m in map(STARTUP_LINE.match, startup_text.splitlines()) if m]
    info = {}
    for name, body in (("extraction", extract_text), ("start-up", startup_text)):
        for line in body.splitlines():
            key, _, value = line.partition(": ")
            if key in ("archive", "peak RSS of sfxstub") and key not in info:
                info[key] = value.strip()
            elif key in ("machine at start", "machine at end"):
                model, _, load = value.rpartition(", load average ")
                info["machine"] = model
                info.setdefault(name, []).append(load)
    rounds = sum(1 for line in extract_text.splitlines() if line.startswith("round "))
    if not extract or not startup:
        sys.exit("chart.py: no result lines found (give the output of extract_bench.sh and startup_bench.sh)")
    return extract, startup, info, rounds


def bar_color(peer):
    return OURS if peer == "sfxstub" else BASE if peer == "cp" else PEER


def text(x, y, s, size=13, anchor="start", weight="normal", fill="#212529"):
    return (f'<text x="{x:.1f}" y="{y:.1f}" font-size="{size}" text-anchor="{anchor}" '
            f'font-weight="{weight}" fill="{fill}">{escape(s)}</text>')


def draw(extract, startup, info, rounds, note):
    label_w, row_h = 230, 26
    time_x, time_w = label_w + 10, 360
    size_x, size_w = time_x + time_w + 150, 200
    width = size_x + size_w + 70
    out = []
    y = 34
    out.append(text(20, y, "Extracting the same tree: median wall time and file size", 18, weight="bold"))
    y += 20
    if "archive" in info:
        out.append(text(20, y, f"sample: {info['archive']}; median of {rounds} rounds, "
                               "each run into a fresh empty folder, the tools taking turns", 12, fill="#495057"))
    y += 28
    out.append(text(time_x, y, "wall time, s (shorter is faster); processor time in brackets", 12, weight="bold"))
    out.append(text(size_x, y, "file size, MB", 12, weight="bold"))
    out.append(text(size_x, y + 14, "(the zip for unzip, bsdtar and 7z)", 10, fill="#495057"))
    y += 16
    t_max = max(t for _, t, _, _ in extract)
    # The unpacked tree's size is only written out: its bar would dwarf the archives'.
    s_max = max(s for p, _, _, s in extract if p != "cp")
    for peer, wall, cpu, size in extract:
        bold = "bold" if peer == "sfxstub" else "normal"
        out.append(text(label_w, y + 17, NAMES.get(peer, peer), 13, "end", bold))
        w = max(1.0, time_w * wall / t_max)
        out.append(f'<rect x="{time_x}" y="{y + 4}" width="{w:.1f}" height="{row_h - 8}" fill="{bar_color(peer)}"/>')
        out.append(text(time_x + w + 6, y + 17, f"{wall:.2f} s (cpu {cpu:.2f})", 12, weight=bold))
        if peer == "cp":
            out.append(text(size_x, y + 17, f"({size:.1f} unpacked, on disk)", 12, fill="#495057"))
        else:
            w = max(1.0, size_w * size / s_max)
            out.append(f'<rect x="{size_x}" y="{y + 4}" width="{w:.1f}" height="{row_h - 8}" fill="{SIZE}"/>')
            out.append(text(size_x + w + 6, y + 17, f"{size:.1f}", 12, weight=bold))
        y += row_h
    if "peak RSS of sfxstub" in info:
        y += 4
        out.append(text(time_x, y + 12, f"our peak resident memory: {info['peak RSS of sfxstub']}",
                        11, fill="#495057"))
        y += 14
    y += 36
    runs = startup[0][2]
    out.append(text(20, y, f"Start-up: a self-extractor of one small file, median of {runs} runs", 18, weight="bold"))
    y += 26
    out.append(text(time_x, y, "wall time of the whole run, ms, log scale (shorter is faster); processor time in brackets", 12, weight="bold"))
    y += 10
    # A log scale: a shell-script extractor takes some hundred times as long as a program.
    span = time_w + size_w
    lo = 0.5
    top = 10 ** math.ceil(math.log10(max(ms for _, ms, _, _ in startup)))
    def scale(ms):
        return span * math.log10(max(ms, lo) / lo) / math.log10(top / lo)
    bottom = y + row_h * len(startup) + 4
    tick = 1.0
    while tick <= top:
        x = time_x + scale(tick)
        out.append(f'<line x1="{x:.1f}" y1="{y + 2}" x2="{x:.1f}" y2="{bottom}" stroke="#dee2e6"/>')
        out.append(text(x, bottom + 13, f"{tick:g}", 10, "middle", fill="#495057"))
        tick *= 10
    for peer, ms, _, cpu in startup:
        bold = "bold" if peer == "sfxstub" else "normal"
        out.append(text(label_w, y + 17, NAMES.get(peer, peer), 13, "end", bold))
        w = max(1.0, scale(ms))
        out.append(f'<rect x="{time_x}" y="{y + 4}" width="{w:.1f}" height="{row_h - 8}" fill="{bar_color(peer)}"/>')
        label = f"{ms:.2f} ms" + (f" (cpu {cpu:.2f})" if cpu is not None else "")
        out.append(text(time_x + w + 6, y + 17, label, 12, weight=bold))
        y += row_h
    y += 40
    if "machine" in info:
        loads = ", ".join(f"{name} {' to '.join(load.split()[0] for load in info[name])}"
                          for name in ("extraction", "start-up") if name in info)
        out.append(text(20, y, f"machine: {info['machine']}; load average (1 min) from start to end: {loads}",
                        11, fill="#495057"))
        y += 16
    if note:
        out.append(text(20, y, note, 11, fill="#495057"))
        y += 16
    height = y + 10
    head = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="0 0 {width} {height}" font-family="DejaVu Sans, Verdana, sans-serif">\n'
            f'<rect width="{width}" height="{height}" fill="#ffffff"/>\n')
    return head + "\n".join(out) + "\n</svg>\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("extract", help="output of bench/extract_bench.sh")
    ap.add_argument("startup", help="output of bench/startup_bench.sh")
    ap.add_argument("--note", default="", help="a line under the machine lines")
    args = ap.parse_args()
    with open(args.extract) as f:
        extract_text = f.read()
    with open(args.startup) as f:
        startup_text = f.read()
    sys.stdout.write(draw(*parse(extract_text, startup_text), args.note))


if __name__ == "__main__":
    main()
