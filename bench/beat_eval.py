#!/usr/bin/env python3
"""Scores beat trackers on the synthesised evaluation set (bench/beat_eval.cpp generate).

For every clip NAME in DIR (NAME.wav, NAME.beats, NAME.meta; NAME.mp4 for the AAC ones) it
runs the trackers asked for, and prints a Markdown table:
  - tempo within 4 % and within 2 % of the truth, on the steady clips (one tempo); the
    "x2" column also accepts half and double on the clips marked ambiguous;
  - beat F-measure with a +-70 ms window, over every clip with beats (steps, ramps too);
  - beats reported inside stretches of silence or sound without drums;
  - after a tempo step: bars until four beats in a row are on the new beat;
  - downbeat F-measure (70 ms) on the clips where the bar's first beat is heard (a chord
    changing every bar, a bass note or a crash on one).
Trackers: ours (beat_eval track), aubio tempo, aubio beat (Debian aubio-tools), bpm
(Debian bpm-tools; tempo only). Standard library only.
"""
import argparse
import os
import subprocess
import sys
import time


def read_floats(path):
    out = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            try:
                out.append(float(line.split()[0]))
            except ValueError:
                pass
    return out


def read_meta(path):
    meta = {"nobeat": [], "step": None}
    with open(path) as f:
        for line in f:
            k, *v = line.split()
            if k == "nobeat":
                meta["nobeat"].append((float(v[0]), float(v[1])))
            elif k == "step":
                meta["step"] = (float(v[0]), float(v[1]))
            else:
                meta[k] = float(v[0])
    return meta


def f_measure(truth, est, window=0.07):
    """Beat F-measure: each true beat matched by at most one estimate within the window."""
    if not truth and not est:
        return 1.0
    if not truth or not est:
        return 0.0
    used = [False] * len(est)
    hits = 0
    j = 0
    for t in truth:
        while j < len(est) and est[j] < t - window:
            j += 1
        k = j
        while k < len(est) and est[k] <= t + window:
            if not used[k]:
                used[k] = True
                hits += 1
                break
            k += 1
    p = hits / len(est)
    r = hits / len(truth)
    return 0.0 if hits == 0 else 2 * p * r / (p + r)


def bars_to_follow(truth, est, step_time, bpm, window=0.07):
    """Bars after the step until four estimated beats in a row match true beats."""
    after = [t for t in truth if t >= step_time - 1e-6]
    matched = [any(abs(e - t) <= window for e in est) for t in after]
    for i in range(len(matched) - 3):
        if all(matched[i:i + 4]):
            return i / 4.0
    return float("inf")


def within(est, true, tol, ambiguous_ok=False):
    if est <= 0:
        return False
    cands = [true]
    if ambiguous_ok:
        cands += [2 * true, true / 2]
    return any(abs(est - c) <= tol * c for c in cands)


def median(xs):
    xs = sorted(xs)
    n = len(xs)
    if n == 0:
        return 0.0
    return xs[n // 2] if n % 2 else 0.5 * (xs[n // 2 - 1] + xs[n // 2])


def tempo_from_beats(beats):
    iv = [b - a for a, b in zip(beats, beats[1:]) if b - a > 0.1]
    m = median(iv)
    return 60.0 / m if m > 0 else 0.0


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


class Ours:
    name = "fxrender (ours)"
    beats = True

    def __init__(self, exe, work):
        self.exe, self.work = exe, work
        self.analysis = 0.0
        self.decode = 0.0
        self.seconds = 0.0

    def track(self, name, media):
        out = os.path.join(self.work, name + ".ours")
        r = run([self.exe, "track", media, out])
        if r.returncode != 0:
            print(r.stderr, file=sys.stderr)
            return 0.0, []
        tempo = 0.0
        for line in r.stdout.splitlines():
            k, _, v = line.partition(" ")
            if k == "tempo":
                tempo = float(v)
            elif k == "analysis":
                self.analysis += float(v)
            elif k == "decode":
                self.decode += float(v)
            elif k == "seconds":
                self.seconds += float(v)
        self.downbeats = read_floats(out + ".down") if os.path.exists(out + ".down") else []
        return tempo, read_floats(out)


class Live(Ours):
    name = "fxrender live (causal)"

    def track(self, name, media):
        out = os.path.join(self.work, name + ".live")
        r = run([self.exe, "live", media, out])
        if r.returncode != 0:
            print(r.stderr, file=sys.stderr)
            return 0.0, []
        for line in r.stdout.splitlines():
            k, _, v = line.partition(" ")
            if k == "latency":
                self.latency = float(v)
        beats = read_floats(out)
        self.downbeats = read_floats(out + ".down") if os.path.exists(out + ".down") else []
        return tempo_from_beats(beats), beats


class AubioTempo:
    name = "aubio tempo"
    beats = False

    def track(self, name, wav):
        r = run(["aubio", "tempo", "-i", wav])
        for tok in r.stdout.split():
            try:
                return float(tok), []
            except ValueError:
                pass
        return 0.0, []


class AubioBeat:
    name = "aubio beat"
    beats = True

    def track(self, name, wav):
        r = run(["aubio", "beat", "-i", wav])
        beats = []
        for line in r.stdout.splitlines():
            try:
                beats.append(float(line.split()[0]))
            except (ValueError, IndexError):
                pass
        return tempo_from_beats(beats), beats


class BpmTools:
    name = "bpm-tools"
    beats = False

    def __init__(self, lo, hi):
        self.lo, self.hi = lo, hi

    def track(self, name, wav):
        dec = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-i", wav, "-ac", "1", "-ar", "44100",
                                "-f", "f32le", "-"], stdout=subprocess.PIPE)
        r = subprocess.run(["bpm", "-m", str(self.lo), "-x", str(self.hi)], stdin=dec.stdout, capture_output=True,
                           text=True)
        dec.wait()
        try:
            return float(r.stdout.split()[0]), []
        except (ValueError, IndexError):
            return 0.0, []


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("dir")
    ap.add_argument("--ours", required=True, help="the beat_eval program")
    ap.add_argument("--only-ours", action="store_true")
    ap.add_argument("--details", action="store_true", help="also a line per clip")
    args = ap.parse_args()

    names = sorted(f[:-5] for f in os.listdir(args.dir) if f.endswith(".meta"))
    ours = Ours(args.ours, args.dir)
    live = Live(args.ours, args.dir)
    trackers = [ours, live]
    if not args.only_ours:
        trackers += [AubioTempo(), AubioBeat(), BpmTools(60, 200)]
    rows = {t.name: {"t4": 0, "t2": 0, "x2": 0, "steady": 0, "hd": 0, "unamb": 0, "f": [], "fsteady": [],
                     "silence": 0, "nobeat_s": 0.0, "step": [], "down": [], "f4": []} for t in trackers}
    for name in names:
        meta = read_meta(os.path.join(args.dir, name + ".meta"))
        truth = read_floats(os.path.join(args.dir, name + ".beats"))
        wav = os.path.join(args.dir, name + ".wav")
        media = wav
        if meta.get("aac"):
            # The lossy clip: AAC in mp4; every tracker hears the same decoded sound.
            media = os.path.join(args.dir, name + ".mp4")
            if not os.path.exists(media):
                run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "96k", media])
            dec = os.path.join(args.dir, name + ".aac.wav")
            if not os.path.exists(dec):
                run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", media, dec])
            wav = dec
        line = [name]
        for t in trackers:
            tempo, beats = t.track(name, media if isinstance(t, Ours) else wav)
            row = rows[t.name]
            if meta.get("steady"):
                true = meta["bpm"]
                row["steady"] += 1
                row["t4"] += within(tempo, true, 0.04)
                row["t2"] += within(tempo, true, 0.02)
                row["x2"] += within(tempo, true, 0.04, bool(meta.get("ambiguous")))
                if not meta.get("ambiguous"):
                    row["unamb"] += 1
                    row["hd"] += within(tempo, true, 0.04, True) and not within(tempo, true, 0.04)
            if t.beats:
                f = f_measure(truth, beats)
                # After the first four bars: what a follower has after locking on.
                if len(truth) > 16:
                    row["f4"].append(f_measure(truth[16:], [e for e in beats if e >= truth[16] - 0.07]))
                row["f"].append(f)
                if meta.get("steady"):
                    row["fsteady"].append(f)
                # Beats inside silence or drum-less stretches (half a second in from their edges).
                for a, b in meta["nobeat"]:
                    row["silence"] += sum(1 for e in beats if a + 0.5 < e < b - 0.5)
                if meta.get("barcue") and hasattr(t, "downbeats"):
                    true_down = read_floats(os.path.join(args.dir, name + ".downbeats"))
                    row["down"].append(f_measure(true_down, t.downbeats))
                if meta["step"]:
                    row["step"].append(bars_to_follow(truth, beats, meta["step"][0], meta["step"][1]))
                line.append("%s %.1f F %.2f%s" % (t.name.split()[0], tempo, f,
                                                  " down %.2f" % row["down"][-1] if meta.get("barcue") and row["down"] else ""))
            else:
                line.append("%s %.1f" % (t.name.split()[0], tempo))
        if args.details:
            print("  ".join(line), file=sys.stderr)

    print("| tracker | tempo within 4 % | within 2 % | within 4 %, x2 or /2 allowed where ambiguous | "
          "half/double on unambiguous | beat F (70 ms), all clips | F, steady clips | beats in silence | "
          "bars to follow a step (each step) | downbeat F (clips with a bar cue) | F after the first 4 bars |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for t in trackers:
        r = rows[t.name]
        n = r["steady"]
        pct = lambda k: "%d/%d (%.0f %%)" % (r[k], n, 100.0 * r[k] / n) if n else "-"
        f = "%.3f" % (sum(r["f"]) / len(r["f"])) if r["f"] else "-"
        fs = "%.3f" % (sum(r["fsteady"]) / len(r["fsteady"])) if r["fsteady"] else "-"
        sil = str(r["silence"]) if t.beats else "-"
        step = ", ".join("never" if s == float("inf") else "%g" % s for s in r["step"]) if t.beats else "-"
        down = "%.3f" % (sum(r["down"]) / len(r["down"])) if r["down"] else "-"
        f4 = "%.3f" % (sum(r["f4"]) / len(r["f4"])) if r["f4"] else "-"
        print("| %s | %s | %s | %s | %d/%d | %s | %s | %s | %s | %s | %s |" % (
            t.name, pct("t4"), pct("t2"), pct("x2"), r["hd"], r["unamb"], f, fs, sil, step, down, f4))
    if getattr(live, "latency", None) is not None:
        print("\nLive follower: latency %.1f ms (analysis window), blocks of 512 samples at 22050 Hz" % (1000.0 * live.latency))
    if ours.seconds > 0:
        print("\nOurs: %.1f s of sound, decoding %.2f s, analysis %.2f s (%.1f ms per minute of sound)" % (
            ours.seconds, ours.decode, ours.analysis, 1000.0 * ours.analysis / (ours.seconds / 60.0)))


if __name__ == "__main__":
    main()
