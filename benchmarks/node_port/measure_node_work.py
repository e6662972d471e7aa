#!/usr/bin/env python3
"""The node port while other clients make it decode thumbnails or rescan a folder.

Starts a stand-in node (--no-engine) and measures how long a "version" probe,
sent every 100 ms on its own link, waits for its answer (p50, p99, max, and
the probes not answered within 5 s) in two cases:

- thumbnails: a folder of eight 1080i50 H.264 clips; four clients ask for
  thumbnails one after another (each asks again once its picture is whole),
  at positions spread over the clips, as media browsers filling their rows
  do; also how many thumbnails were made and how long one took;
- rescan: a folder of 1,000 small H.264 clips; one client touches every file
  (so each is probed again) and sends "fmmediafolderupdate", again and again;
  also how long a rescan took;
- stills: a folder of still pictures given with --stills (photos, scans,
  posters of any size); four clients ask for their thumbnails one after
  another; also the node's peak resident memory and the refusals.

The clips are made with ffmpeg in a temporary folder first (a minute or two).

Usage: measure_node_work.py NODE_BINARY [--seconds 15] [--case thumbnails|rescan|both|stills]
       [--clip-seconds 10] [--gop 50] [--stills FOLDER]
"""

import argparse
import os
import plistlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from measure_node_port import Client, resident_mb

PROBE_LIMIT = 5.0


def make_clips(folder, count, seconds, gop):
    """`count` 1080i50 H.264 clips of `seconds` with a GOP of `gop` frames."""
    first = os.path.join(folder, "clip00.mov")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=size=1920x1080:rate=25:duration={seconds}", "-vf", "setfield=tff",
                    "-c:v", "libx264", "-preset", "veryfast", "-g", str(gop), "-flags", "+ilme+ildct",
                    "-x264-params", "interlaced=1:tff=1", "-pix_fmt", "yuv420p", first], check=True)
    for i in range(1, count):
        shutil.copyfile(first, os.path.join(folder, f"clip{i:02d}.mov"))


def make_small_clips(folder, count):
    first = os.path.join(folder, "small0000.mp4")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=320x180:rate=25:duration=2", "-c:v", "libx264", "-preset", "veryfast",
                    "-pix_fmt", "yuv420p", first], check=True)
    for i in range(1, count):
        shutil.copyfile(first, os.path.join(folder, f"small{i:04d}.mp4"))


def start_node(node_binary, media):
    node = subprocess.Popen([node_binary, "--listen", "127.0.0.1:0", "--media", media, "--no-engine"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    port = int(node.stdout.readline().strip().rsplit(":", 1)[1])
    return node, port


def folder_and_items(port):
    client = Client(port)
    client.send("fmmediafoldersuniqueids")
    folder = plistlib.loads(client.reply(True, timeout=60))[0]
    client.send(f"fmmediaitemsuniqueids {folder}")
    answer = client.reply(True, timeout=60)
    items = plistlib.loads(answer) if isinstance(answer, bytes) else None
    return folder, items


def probe_for(port, seconds):
    """Sends "version" every 100 ms on its own link: the answers' times and the unanswered count."""
    probe = Client(port)
    answers, unanswered = [], 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        start = time.monotonic()
        probe.send("version")
        try:
            probe.reply(False, timeout=PROBE_LIMIT)
            answers.append(time.monotonic() - start)
        except OSError:
            unanswered += 1
            probe = Client(port)
        time.sleep(max(0.0, 0.1 - (time.monotonic() - start)))
    return answers, unanswered


def summary(answers, unanswered):
    if not answers:
        return f"none answered, {unanswered} not answered within {PROBE_LIMIT:.0f} s"
    answers = sorted(answers)
    p99 = answers[min(len(answers) - 1, int(len(answers) * 0.99))]
    return (f"{len(answers)} answered, p50 {statistics.median(answers) * 1e3:.1f} ms, p99 {p99 * 1e3:.1f} ms, "
            f"max {answers[-1] * 1e3:.1f} ms; {unanswered} not answered within {PROBE_LIMIT:.0f} s")


def browser(port, folder, items, index, stop, times, refused=None):
    client = Client(port)
    position = index * 1.3
    asked = 0
    while not stop.is_set():
        item = items[(index + asked) % len(items)]
        asked += 1
        start = time.monotonic()
        client.send(f"fmmediaitemthumbnail {folder} {item} {position:f}")
        try:
            answer = client.reply(True, timeout=60)
        except OSError:
            return
        if refused is not None and isinstance(answer, bytes) and answer.startswith(b"ERROR"):
            refused.append(item)
        else:
            times.append(time.monotonic() - start)
        position = (position + 2.7) % 9


def probe_beside_browsers(port, folder, items, seconds, refused=None):
    """Four clients asking thumbnails while "version" is probed: the probes' answers, the unanswered
    count and every thumbnail's time, sorted."""
    stop = threading.Event()
    made = [[] for _ in range(4)]
    browsers = [threading.Thread(target=browser, args=(port, folder, items, i, stop, made[i], refused))
                for i in range(4)]
    for thread in browsers:
        thread.start()
    time.sleep(0.5)
    answers, unanswered = probe_for(port, seconds)
    stop.set()
    for thread in browsers:
        thread.join()
    return answers, unanswered, sorted(t for times in made for t in times)


def stills_case(node_binary, seconds, stills):
    node, port = start_node(node_binary, stills)
    try:
        folder, items = folder_and_items(port)
        print(f"{len(items)} stills listed, node's peak resident memory {resident_mb(node.pid, 'VmHWM:'):.0f} MiB")
        refused = []
        answers, unanswered, every = probe_beside_browsers(port, folder, items, seconds, refused)
        print(f"version every 100 ms beside 4 clients asking thumbnails of the stills, {seconds:.0f} s: "
              f"{summary(answers, unanswered)}")
        if every:
            print(f"thumbnails made meanwhile: {len(every)}, each {statistics.median(every) * 1e3:.0f} ms (median), "
                  f"{every[-1] * 1e3:.0f} ms (max) as a client waits for it; refused: {len(refused)}")
        print(f"node's peak resident memory: {resident_mb(node.pid, 'VmHWM:'):.0f} MiB")
    finally:
        node.terminate()
        node.wait(timeout=30)


def thumbnails_case(node_binary, seconds, clip_seconds, gop):
    media = tempfile.mkdtemp(prefix="node-work-")
    try:
        make_clips(media, 8, clip_seconds, gop)
        node, port = start_node(node_binary, media)
        try:
            folder, items = folder_and_items(port)
            alone = Client(port)
            start = time.monotonic()
            alone.send(f"fmmediaitemthumbnail {folder} {items[0]} 4.000000")
            alone.reply(True, timeout=60)
            print(f"one thumbnail alone: {(time.monotonic() - start) * 1e3:.0f} ms")
            answers, unanswered, every = probe_beside_browsers(port, folder, items, seconds)
            print(f"version every 100 ms beside 4 thumbnail clients ({clip_seconds} s 1080i50 H.264 clips, GOP {gop}), "
                  f"{seconds:.0f} s: {summary(answers, unanswered)}")
            if every:
                print(f"thumbnails made meanwhile: {len(every)}, each {statistics.median(every) * 1e3:.0f} ms "
                      f"(median) as a client waits for it")
        finally:
            node.terminate()
            node.wait(timeout=30)
    finally:
        shutil.rmtree(media)


def rescan_case(node_binary, seconds):
    media = tempfile.mkdtemp(prefix="node-rescan-")
    try:
        make_small_clips(media, 1000)
        started = time.monotonic()
        node, port = start_node(node_binary, media)
        try:
            print(f"node listening after probing 1,000 clips: {time.monotonic() - started:.1f} s")
            folder, _ = folder_and_items(port)
            stop = threading.Event()
            rescans = []

            def rescanner():
                client = Client(port)
                names = [os.path.join(media, name) for name in os.listdir(media)]
                while not stop.is_set():
                    now = time.time()
                    for name in names:
                        os.utime(name, (now, now))
                    start = time.monotonic()
                    client.send(f"fmmediafolderupdate {folder}")
                    client.reply(False, timeout=120)
                    rescans.append(time.monotonic() - start)
                    time.sleep(1.1)  # modification times must move on

            thread = threading.Thread(target=rescanner)
            thread.start()
            time.sleep(0.2)
            answers, unanswered = probe_for(port, seconds)
            stop.set()
            thread.join()
            print(f"version every 100 ms beside rescans of a folder of 1,000 clips, each file probed again, "
                  f"{seconds:.0f} s: {summary(answers, unanswered)}")
            if rescans:
                print(f"rescans meanwhile: {len(rescans)}, each {statistics.median(rescans):.2f} s (median)")
        finally:
            node.terminate()
            node.wait(timeout=30)
    finally:
        shutil.rmtree(media)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("node")
    parser.add_argument("--seconds", type=float, default=15)
    parser.add_argument("--case", choices=["thumbnails", "rescan", "both", "stills"], default="both")
    parser.add_argument("--stills", help="a folder of still pictures, for the stills case")
    parser.add_argument("--clip-seconds", type=int, default=10)
    parser.add_argument("--gop", type=int, default=50)
    args = parser.parse_args()
    if args.case in ("thumbnails", "both"):
        thumbnails_case(args.node, args.seconds, args.clip_seconds, args.gop)
    if args.case in ("rescan", "both"):
        rescan_case(args.node, args.seconds)
    if args.case == "stills":
        if not args.stills:
            parser.error("the stills case needs --stills FOLDER")
        stills_case(args.node, args.seconds, args.stills)


if __name__ == "__main__":
    sys.exit(main())
