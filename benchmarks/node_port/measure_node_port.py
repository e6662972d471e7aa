#!/usr/bin/env python3
"""The node port under clients that ask for long playlists.

Starts a stand-in node over a media folder holding one short clip made with
ffmpeg, gives it a playlist of 2,000 clips, then measures:

- "plplaylist" alone: the reply's size, time and MB/s over loopback, best of
  five;
- a status poller sending "pbstatus" every 100 ms while 50 other clients
  each ask for the playlist in a loop (reading every reply whole): the
  poll's answer time (p50, p99, max) and the polls not answered within 5 s;
- the node's resident memory before and at the end of the load.

With --non-readers the 50 (or --clients) other clients instead ask for the
playlist again and again and never read a reply, as a client that hung
does: then also how many the node closed, and when.

With --long-playlist N, instead: a "version" and a "pbstatus" probe, each
every 100 ms on a client of its own, while another sends "pladditems" of N
clips in one line, asks for the whole playlist (N + 2,000 clips) and reads
it, then edits it one clip at a time ("plremoveitematindex" and
"plinsertitematindex" at places spread over it, --edits of each), reads
it again and clears it ("plclearall"): each probe's answer time (p50, p99,
max, and what the loader was doing at the slowest), the time the long
command, the replies and the clearing took, each edit's answer time (p50,
p99, max, and the slowest one's place) and the node's resident memory
before the long playlist, with it, and once it was cleared.

Each case runs twice, on a node of its own: without the engine
(--no-engine) and with it, initialised and playing (PAL, its output at the
clock's pace, the playlist's clips naming the folder's clip and chaining,
so the engine reads ahead and plays on throughout). --engine off or on
runs one of them.

With --stop N, instead: how long a node takes from SIGTERM to its exit with
no playlist and after a "pladditems" of N clips and its "plplaylist", a fresh
node each, best of three.

With --line-cost, instead: what one "pladditems" line costs a node without
the engine, a fresh node for each line: a million and three million empty
dictionaries, a line of 64 MiB of them (and one holding a processing
instruction, which the plain form writers produce does not, so the list is
read whole before its clips are counted), as many as a playlist holds
(--bound, 65,536), a line of 64 MiB of clips naming the folder's clip, as
many clips as a playlist holds naming it by its path alone, and a 64 MiB
line of one clip whose metadata is an array of booleans: the reply, its
time, and the node's resident memory before and at its peak (VmHWM).
--most-clips N leaves out lines of more clips than N.

Usage: measure_node_port.py NODE_BINARY [--seconds 20] [--clients 50] [--non-readers] [--long-playlist N]
                            [--edits 20] [--stop N] [--engine off|on|both] [--line-cost [--bound N] [--most-clips N]]
"""

import argparse
import multiprocessing
import os
import plistlib
import selectors
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

CLIPS = 2000


MEDIA_CLIP = "harbour.mov"


def clip(i, media):
    """A clip of the playlist; each names the media folder's clip, under a name of its own."""
    name = f"News Package {i} - Harbour & <Bay> interview"
    return {
        "clipInfoPlaybackUniqueID": f"PLAY-{i:05d}",
        "clipInfoMediaFolderUniqueID": "8D0E5B7A-13F2-4E4B-B1C6-2D9F7A3C5E10",
        "clipInfoMediaItemUniqueID": f"6F1C2A90-4B1E-4C3D-9A7B-{100000000000 + i}",
        "clipInfoAbsolutePathToMediaItem": os.path.join(media, MEDIA_CLIP),
        "clipInfoRelativePathToMediaItem": f"Evening/{name}.mov",
        "clipInfoDisplayName": name,
        "clipInfoAttributes": {"Clip End Behaviour": "Chain" if i % 5 == 0 else "Normal",
                               "Audio Volume": "1.0", "Transition": "None"},
        "clipInfoHasInPoint": True,
        "clipInfoInPointInSeconds": 1.0 / 3.0 + i % 10,
        "clipInfoHasOutPoint": True,
        "clipInfoOutPointInSeconds": 30.0 + i % 10,
        "clipInfoFramesPerSecond": 25.0,
        "clipInfoDropFrame": False,
        "clipInfoStartTimeCode": "10:00:00:00",
        "clipInfoVideoCodecDescription": "Apple ProRes 422 HQ",
        "clipInfoNaturalVideoSizeWidth": 1920.0,
        "clipInfoNaturalVideoSizeHeight": 1080.0,
        "clipInfoLanguages": ["en", "fr"],
        "clipInfoMetadata": {"comment": "Recorded on location, cleared for broadcast",
                             "encoder": "Lavf60.16.100", "title": name},
    }


def lean_clip(i, media):
    """A clip as the application sends one in a long playlist: without the media's own metadata."""
    sent = clip(i, media)
    for key in ("clipInfoMetadata", "clipInfoLanguages", "clipInfoRelativePathToMediaItem", "clipInfoStartTimeCode"):
        del sent[key]
    return sent


PLIST_END = b"</plist>\n"


class Client:
    """One command at a time, as the operator's application asks."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send(self, line):
        self.sock.sendall(line.encode() + b"\n\r")

    def reply(self, plist, timeout=None):
        """The reply's size once it is complete (a short refusal, a line, or a property list's end)."""
        self.sock.settimeout(timeout)
        received = bytearray()
        while True:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise ConnectionError("closed")
            received += chunk
            if plist and len(received) >= 10:
                if received.endswith(PLIST_END):
                    return bytes(received) if len(received) < 4096 else len(received)
            elif received.endswith(b"\r\n"):
                return bytes(received)


def resident_mb(pid, field="VmRSS:"):
    """The process's resident memory in MiB (its peak with "VmHWM:")."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field):
                return int(line.split()[1]) / 1024
    return 0.0


def heavy_clients(port, count, stop, served):
    """`count` clients, each asking for the playlist again once its reply is whole, in one process."""
    selector = selectors.DefaultSelector()
    for _ in range(count):
        sock = socket.create_connection(("127.0.0.1", port))
        sock.sendall(b"plplaylist\n\r")
        sock.setblocking(False)
        selector.register(sock, selectors.EVENT_READ, bytearray())
    while not stop.is_set():
        for key, _ in selector.select(timeout=0.5):
            try:
                chunk = key.fileobj.recv(1 << 20)
            except BlockingIOError:
                continue
            if not chunk:
                selector.unregister(key.fileobj)
                continue
            tail = key.data
            tail += chunk
            del tail[:-len(PLIST_END)]
            if tail.endswith(PLIST_END):
                tail.clear()
                with served.get_lock():
                    served.value += 1
                key.fileobj.sendall(b"plplaylist\n\r")


def non_readers(port, count, stop, closed):
    """`count` clients that ask for the playlist again and again and never read, in one process."""
    started = time.monotonic()
    sockets = []
    for _ in range(count):
        sock = socket.create_connection(("127.0.0.1", port))
        sock.setblocking(False)
        sockets.append(sock)
    lines = b"plplaylist\n\r" * 1000
    while not stop.is_set() and sockets:
        for sock in list(sockets):
            try:
                sock.send(lines)
            except BlockingIOError:
                continue
            except OSError:
                sockets.remove(sock)
                sock.close()
                with closed.get_lock():
                    closed.value += 1
                if closed.value == count:
                    print(f"the last of them closed after {time.monotonic() - started:.1f} s")
        time.sleep(0.01)


def probe(port, command, plist, stop, answers):
    """`command` every 100 ms until stopped; when each was sent and its answer's time in ms go to `answers` (one not
    answered within 30 s ends the probe, counted as 30 s)."""
    prober = Client(port)
    while not stop.is_set():
        start = time.monotonic()
        prober.send(command)
        try:
            prober.reply(plist, timeout=30)
        except TimeoutError:
            print(f"{command}: no answer within 30 s", flush=True)
            answers.put((start, 30e3))
            break
        answers.put((start, (time.monotonic() - start) * 1e3))
        time.sleep(max(0.0, 0.1 - (time.monotonic() - start)))
    answers.put(None)


PROBES = (("version", False), ("pbstatus", True))


def percentiles(times):
    """p50, p99 and max of `times` (ms), as text."""
    times = sorted(times)
    p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
    return f"p50 {statistics.median(times):.1f} ms, p99 {p99:.1f} ms, max {times[-1]:.1f} ms"


def timed(control, line, plist=False, timeout=300):
    """Sends `line` and waits for its whole reply: the time it took (ms) and the reply."""
    start = time.monotonic()
    control.send(line)
    reply = control.reply(plist, timeout=timeout)
    return (time.monotonic() - start) * 1e3, reply


def phase_at(phases, moment):
    """The name of the phase under way at `moment`: the last of `phases` (start, name) begun by then."""
    under_way = "before the playlist"
    for start, name in phases:
        if start <= moment:
            under_way = name
    return under_way


def measure_long_playlist(node, port, control, media, clips, edits):
    """Probes "version" and "pbstatus" while `control` sends a playlist of `clips` clips, reads it back whole,
    edits it clip by clip, reads it again and clears it."""
    items = plistlib.dumps([lean_clip(CLIPS + i, media) for i in range(clips)], fmt=plistlib.FMT_XML).decode()
    stop = multiprocessing.Event()
    probes = []
    for command, plist in PROBES:
        answers = multiprocessing.Queue()
        prober = multiprocessing.Process(target=probe, args=(port, command, plist, stop, answers))
        prober.start()
        probes.append((command, prober, answers))
    time.sleep(1)  # the probes under way before the playlist comes
    before = resident_mb(node.pid)
    phases = [(time.monotonic(), "pladditems")]
    added, reply = timed(control, "pladditems " + items)
    assert reply == b"OK\r\n", reply
    phases.append((time.monotonic(), "plplaylist"))
    listed, size = timed(control, "plplaylist", plist=True)
    total = clips + CLIPS
    removals, insertions = [], []
    phases.append((time.monotonic(), "the edits"))
    for n in range(edits):
        # Spread over the list, the first ones near the clip on air.
        index = 3 + n * (total - 10) // max(1, edits)
        spent, reply = timed(control, f"plremoveitematindex {index}")
        assert reply == b"OK\r\n", reply
        removals.append((spent, index))
        inserted = plistlib.dumps(lean_clip(CLIPS + clips + n, media), fmt=plistlib.FMT_XML).decode()
        spent, reply = timed(control, f"plinsertitematindex {index} {inserted}")
        assert reply == b"OK\r\n", reply
        insertions.append((spent, index))
    phases.append((time.monotonic(), "plplaylist after the edits"))
    relisted, _ = timed(control, "plplaylist", plist=True)
    loaded = resident_mb(node.pid)
    phases.append((time.monotonic(), "plclearall"))
    cleared, reply = timed(control, "plclearall")
    assert reply == b"OK\r\n", reply
    phases.append((time.monotonic(), "the second after plclearall"))
    time.sleep(1)
    stop.set()
    print(f"pladditems of {clips} clips ({len(items) / 2**20:.0f} MiB) answered in {added:.0f} ms, "
          f"plplaylist of {total} clips ({size / 2**20:.0f} MiB) in {listed:.0f} ms")
    for name, spent in (("plremoveitematindex", removals), ("plinsertitematindex", insertions)):
        if spent:
            slowest = max(spent)
            print(f"{edits} {name} of {total} clips answered in {percentiles([ms for ms, _ in spent])} "
                  f"(the slowest at index {slowest[1]})")
    print(f"plplaylist after the edits in {relisted:.0f} ms, plclearall in {cleared:.1f} ms")
    for command, prober, answers in probes:
        times = []
        while (answer := answers.get()) is not None:
            times.append(answer)
        prober.join()
        slowest = max(times, key=lambda answer: answer[1])
        print(f"{command} every 100 ms meanwhile: {len(times)} answered, {percentiles([ms for _, ms in times])} "
              f"(the slowest during {phase_at(phases, slowest[0])})")
    print(f"node memory: {before:.0f} MiB before the long playlist, {loaded:.0f} MiB with it, "
          f"{resident_mb(node.pid):.0f} MiB once cleared, at most {resident_mb(node.pid, 'VmHWM:'):.0f} MiB")


def make_media_clip(media):
    """The clip every playlist entry names: 4 s of PAL picture and sound."""
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=720x576:r=25",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "4", "-ac", "2",
                    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le",
                    os.path.join(media, MEDIA_CLIP)], check=True)


def start_node(binary, media, engine):
    """A node on a free port over `media`, with the engine or without; its port."""
    options = ["--display-mode", "PAL"] if engine else ["--no-engine"]
    node = subprocess.Popen([binary, "--listen", "127.0.0.1:0", "--media", media, *options],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = node.stdout.readline().strip()
    if not line.startswith("listening on"):
        node.wait(timeout=30)
        raise RuntimeError(f"the node did not start (exit {node.returncode})")
    return node, int(line.rsplit(":", 1)[1])


def start_playing(control):
    """Playback initialised, chaining, and the first clip playing."""
    for line in ("plsetchainmode 1", "pbinitialize", "pbplayitem PLAY-00000"):
        _, reply = timed(control, line, timeout=30)
        assert reply == b"OK\r\n", (line, reply)
    deadline = time.monotonic() + 30
    while b"PLAYING" not in timed(control, "pbstatus", plist=True, timeout=30)[1]:
        assert time.monotonic() < deadline, "the engine did not start playing"
        time.sleep(0.1)


def measure_stop(binary, media, clips, engine):
    """SIGTERM to exit, with no playlist and with `clips` clips sent and read back."""
    items = plistlib.dumps([lean_clip(i, media) for i in range(clips)], fmt=plistlib.FMT_XML).decode()
    for count in (0, clips):
        times = []
        for _ in range(3):
            node, port = start_node(binary, media, engine)
            control = Client(port)
            if count:
                control.send("pladditems " + items)
                assert control.reply(False, timeout=600) == b"OK\r\n"
                control.send("plplaylist")
                control.reply(True, timeout=600)
            start = time.monotonic()
            node.terminate()
            node.wait(timeout=120)
            times.append((time.monotonic() - start) * 1e3)
        print(f"stop with {count} clips: best {min(times):.0f} ms, worst {max(times):.0f} ms of 3")


def measure_port(args, media, engine):
    """Everything but the stop, on a node of its own."""
    node, port = start_node(args.node, media, engine)
    try:
        control = Client(port)
        items = plistlib.dumps([clip(i, media) for i in range(CLIPS)], fmt=plistlib.FMT_XML).decode()
        control.send("pladditems " + items)
        assert control.reply(False, timeout=60) == b"OK\r\n"
        if engine:
            start_playing(control)

        times = []
        size = 0
        for _ in range(5):
            start = time.monotonic()
            control.send("plplaylist")
            size = control.reply(True, timeout=60)
            times.append(time.monotonic() - start)
        best = min(times)
        print(f"plplaylist of {CLIPS} clips: {size / 1e6:.2f} MB in {best * 1e3:.1f} ms "
              f"({size / 1e6 / best:.0f} MB/s), best of 5")
        if args.long_playlist:
            measure_long_playlist(node, port, control, media, args.long_playlist, args.edits)
            return

        before = resident_mb(node.pid)
        stop = multiprocessing.Event()
        served = multiprocessing.Value("i", 0)
        load = non_readers if args.non_readers else heavy_clients
        heavy = multiprocessing.Process(target=load, args=(port, args.clients, stop, served))
        heavy.start()
        time.sleep(1)  # every heavy client connected and asking
        poller = Client(port)
        answers, unanswered, peak = [], 0, before
        end = time.monotonic() + args.seconds
        while time.monotonic() < end:
            start = time.monotonic()
            poller.send("pbstatus")
            try:
                poller.reply(True, timeout=5)
                answers.append((time.monotonic() - start) * 1e3)
            except socket.timeout:
                unanswered += 1
                poller = Client(port)
            peak = max(peak, resident_mb(node.pid))
            time.sleep(max(0.0, 0.1 - (time.monotonic() - start)))
        stop.set()
        heavy.join()
        summary = f"{len(answers)} answered, {percentiles(answers)}" if answers else "none answered"
        others = "never reading" if args.non_readers else "asking for the playlist in a loop"
        print(f"pbstatus every 100 ms with {args.clients} clients {others}, "
              f"{args.seconds:.0f} s: {summary}; {unanswered} not answered within 5 s")
        done = "clients closed by the node" if args.non_readers else "playlists served meanwhile"
        print(f"{done}: {served.value}; node memory {before:.0f} MB before, {peak:.0f} MB at most under load")
    finally:
        node.terminate()
        node.wait(timeout=30)


LINE_LIMIT = 64 * 2**20
PLIST_HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<array>\n'
PLIST_TAIL = "</array>\n</plist>\n"


def repeated_line(element, count):
    """A "pladditems" line of `count` copies of `element`; None past the line limit."""
    line = "pladditems " + PLIST_HEAD + element * count + PLIST_TAIL
    return line if len(line) + 2 < LINE_LIMIT else None


def filling_count(element):
    """How many copies of `element` a line just under the limit holds."""
    return (LINE_LIMIT - 4096 - len("pladditems " + PLIST_HEAD + PLIST_TAIL)) // len(element)


def measure_line_cost(binary, media, bound, most_clips):
    """Each line on a node of its own: its reply, its time and the node's memory."""
    empty = "<dict/>\n"
    # The bytes a clip naming the folder's clip takes in a list, as written.
    per_clip = (len(plistlib.dumps([lean_clip(i, media) for i in range(100)], fmt=plistlib.FMT_XML)) -
                len(plistlib.dumps([], fmt=plistlib.FMT_XML))) / 100
    one_clip = ("<dict>\n<key>clipInfoAbsolutePathToMediaItem</key><string>" + os.path.join(media, MEDIA_CLIP) +
                "</string>\n<key>clipInfoMetadata</key><array>\n")
    cases = [
        ("1,000,000 empty dictionaries", lambda: repeated_line(empty, 1_000_000)),
        ("3,000,000 empty dictionaries", lambda: repeated_line(empty, 3_000_000)),
        ("a 64 MiB line of empty dictionaries", lambda: repeated_line(empty, filling_count(empty))),
        ("a 64 MiB line of them holding a processing instruction, read whole first",
         lambda: repeated_line(empty, filling_count(empty)).replace("<array>", "<?note ?><array>", 1)),
        (f"{bound} empty dictionaries", lambda: repeated_line(empty, bound)),
        ("a 64 MiB line of clips naming the folder's clip",
         lambda: real_line(media, int((LINE_LIMIT - 2**20) / per_clip))),
        (f"{bound} clips naming the folder's clip by its path alone",
         lambda: repeated_line("<dict><key>clipInfoAbsolutePathToMediaItem</key><string>" +
                               os.path.join(media, MEDIA_CLIP) + "</string></dict>\n", bound)),
        ("a 64 MiB line of one clip holding booleans", lambda: "pladditems " + PLIST_HEAD + one_clip +
         "<true/>" * ((LINE_LIMIT - 8192 - len(one_clip)) // 7) + "\n</array>\n</dict>\n" + PLIST_TAIL),
    ]
    for name, make in cases:
        line = make()
        if line is None:
            print(f"{name}: past the line limit, not sent")
            continue
        if most_clips is not None and line.count("<dict") > most_clips:
            print(f"{name}: more than {most_clips} clips, not sent")
            continue
        node, port = start_node(binary, media, False)
        try:
            control = Client(port)
            before = resident_mb(node.pid)
            start = time.monotonic()
            control.send(line)
            reply = control.reply(False, timeout=600)
            seconds = time.monotonic() - start
            control.send("version")
            answers = control.reply(False, timeout=60) == b"200\r\n"
            print(f"{name} ({len(line) / 2**20:.1f} MiB): {reply.decode().strip()} in {seconds:.1f} s, "
                  f"node {before:.0f} MiB before, at most {resident_mb(node.pid, 'VmHWM:'):.0f} MiB, "
                  f"{resident_mb(node.pid):.0f} MiB after; the link {'answers' if answers else 'does not answer'}",
                  flush=True)
        finally:
            node.terminate()
            node.wait(timeout=60)


def real_line(media, count):
    """`count` clips naming the folder's clip in one line; None past the line limit."""
    line = "pladditems " + plistlib.dumps([lean_clip(i, media) for i in range(count)], fmt=plistlib.FMT_XML).decode()
    return line if len(line) + 2 < LINE_LIMIT else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("node")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--non-readers", action="store_true")
    parser.add_argument("--long-playlist", type=int, metavar="CLIPS")
    parser.add_argument("--edits", type=int, default=20)
    parser.add_argument("--stop", type=int, metavar="CLIPS")
    parser.add_argument("--engine", choices=("off", "on", "both"), default="both")
    parser.add_argument("--line-cost", action="store_true")
    parser.add_argument("--bound", type=int, default=65536)
    parser.add_argument("--most-clips", type=int, help="lines of more clips are not sent (a node that makes each costs GBs)")
    args = parser.parse_args()

    media = tempfile.mkdtemp(prefix="node-port-")
    try:
        make_media_clip(media)
        if args.line_cost:
            measure_line_cost(args.node, media, args.bound, args.most_clips)
            return 0
        for engine in {"off": (False,), "on": (True,), "both": (False, True)}[args.engine]:
            print("with the engine, initialised and playing:" if engine else "without the engine:", flush=True)
            if args.stop:
                measure_stop(args.node, media, args.stop, engine)
            else:
                measure_port(args, media, engine)
    finally:
        shutil.rmtree(media)
    return 0


if __name__ == "__main__":
    sys.exit(main())
