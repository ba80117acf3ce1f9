#!/usr/bin/python3
"""sorvil-blur on a private Xvfb, timed against root captures:

  nudity    a picture 40 % yellow turns the whole screen grey; with the covers in the capture the
            grey lifts after its 3 s hold, the nudity is seen again and the grey comes back for
            twice as long (6 s) before it lifts again; "policy 1" lifts the third grey at once
  policy0   "policy 0" uncovers the woman at once (well within a state period), "policy 1"
            covers her again
  lost      the X server is killed while covers are shown: the program says so once on stderr
            and exits 0 promptly, also without shared-memory capture
  badmonitor  a monitor reaching beyond the root makes every grab of it fail with BadMatch: the
            program reports the failing monitor, greys the screen and keeps running; with the
            monitor gone it covers as before and exits 0

usage: e2e_xvfb_live.py SORVIL_BLUR XROOT MODELS_DIR OUT_DIR SCENARIO"""
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
import xvfb

W, H = 1280, 720
WOMAN = (200, 100, 400, 500)  # x0, y0, x1, y1
MAN = (800, 100, 1000, 500)
YELLOW = (0, 0, W, 288)  # 40 % of the screen
GREY = b"\x2b\x2d\x31"
BACK = b"\x80\x80\x80"


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def picture(boxes):
    """A grey picture with coloured boxes: [(box, rgb bytes)]."""
    rows = []
    for y in range(H):
        row = bytearray(BACK * W)
        for (x0, y0, x1, y1), rgb in boxes:
            if y0 <= y < y1:
                row[3 * x0:3 * x1] = rgb * (x1 - x0)
        rows.append(bytes(row))
    return b"P6\n%d %d\n255\n" % (W, H) + b"".join(rows)


PEOPLE = [(WOMAN, b"\xff\x00\x00"), (MAN, b"\x00\x00\xff")]


class Session:
    """A private Xvfb, the root painter and grabber, and sorvil-blur on pipes."""

    def __init__(self, blur, xroot, out_dir, name):
        self.blur, self.xroot, self.out_dir, self.name = blur, xroot, out_dir, name
        self.tmp = tempfile.mkdtemp(prefix="blur-live-")
        self.xvfb = None
        self.prog = None
        self.lines = []
        self.pending = b""
        self.xvfb, display = xvfb.start(W, H, self.tmp)
        if not display:
            fail("Xvfb did not start")
        # An X11 session on the private server, whatever session runs the tests.
        self.env = dict(os.environ, DISPLAY=display, WAYLAND_DISPLAY="", XDG_SESSION_TYPE="x11")

    def paint(self, boxes):
        path = os.path.join(self.tmp, "picture.ppm")
        with open(path, "wb") as f:
            f.write(picture(boxes))
        subprocess.run([self.xroot, "paint", path], env=self.env, check=True, timeout=60)

    def start(self, args, env=None):
        self.prog = subprocess.Popen([self.blur] + args, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=dict(self.env, **(env or {})))
        self.stderr = b""

    def send(self, line):
        self.prog.stdin.write(line.encode() + b"\n")
        self.prog.stdin.flush()

    def wait_line(self, pred, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            r, _, _ = select.select([self.prog.stdout], [], [], 0.2)
            if not r:
                continue
            chunk = os.read(self.prog.stdout.fileno(), 4096)
            if not chunk:
                fail("the program ended early: %r" % self.lines[-3:])
            self.pending += chunk
            while b"\n" in self.pending:
                line, self.pending = self.pending.split(b"\n", 1)
                self.lines.append(line + b"\n")
                if pred(line):
                    return True
        return False

    def grab(self):
        """The root window's pixels."""
        path = os.path.join(self.tmp, "grab.ppm")
        subprocess.run([self.xroot, "grab", path], env=self.env, check=True, timeout=60)
        with open(path, "rb") as f:
            data = f.read()
        head = b"P6\n%d %d\n255\n" % (W, H)
        if not data.startswith(head):
            fail("bad grab %r" % data[:20])
        return data[len(head):]

    def keep(self, name):
        """Saves the last grab as a PNG in the build tree for a person to look at."""
        if shutil.which("convert"):
            subprocess.run(["convert", os.path.join(self.tmp, "grab.ppm"), os.path.join(
                self.out_dir, "blur_live_%s_%s.png" % (self.name, name))], timeout=60)

    def poll(self, pred, seconds, keep=None):
        """Grabs until pred(pixels) holds; that grab is kept as a PNG named keep. Returns the
        start and end of that grab and every grab's (start, end, pixels) on the way; (None, None,
        ...) after seconds."""
        deadline = time.monotonic() + seconds
        seen = []
        while True:
            start = time.monotonic()
            px = self.grab()
            end = time.monotonic()
            seen.append((start, end, px))
            if pred(px):
                if keep:
                    self.keep(keep)
                return start, end, seen
            if end > deadline:
                return None, None, seen
            time.sleep(0.05)

    def finish(self):
        """Closing standard input ends the program with 0 and leaves no cover window."""
        self.prog.stdin.close()
        code = self.prog.wait(timeout=30)
        self.stderr = self.prog.stderr.read()
        self.prog = None
        if code != 0:
            fail("exit code %d: %s" % (code, self.stderr[-2000:]))
        left = subprocess.run([self.xroot, "covers"], env=self.env, check=True, timeout=60,
                              capture_output=True, text=True).stdout.strip()
        if left != "0":
            fail("%s cover windows left" % left)

    def close(self):
        if self.prog:
            self.prog.kill()
            self.prog.wait()
        if self.xvfb:
            xvfb.stop(self.xvfb)
        shutil.rmtree(self.tmp, ignore_errors=True)


def pixel(px, x, y):
    if isinstance(px, dict):
        return px[(x, y)]
    return px[3 * (y * W + x):3 * (y * W + x) + 3]


def all_grey(px):
    return all(pixel(px, x, y) == GREY for (x, y) in [(5, 5), (640, 100), (640, 500), (1275, 715)])


def picture_shown(px):
    return pixel(px, 640, 100) == b"\xff\xff\x00" and pixel(px, 640, 500) == BACK


def woman_covered(px):
    x0, y0, x1, y1 = WOMAN
    return all(max(pixel(px, x, y)) <= 80 for y in range(y0, y1, 4) for x in range(x0, x1, 4))


def wait_covered(s):
    if not s.wait_line(lambda l: b'"state":"on_covers_visible"' in l
                       and b'"covers":0' not in l, 60):
        fail("no cover shown: %r" % s.lines[-3:])
    start, _, _ = s.poll(woman_covered, 10)
    if start is None:
        fail("the woman is not covered in the root capture")


# The pixels all_grey and picture_shown look at, read by "xroot watch": a whole-root grab takes
# a tenth of a second and more on a loaded machine, longer than the picture shows between two
# nudity holds.
WATCHED = [(5, 5), (640, 100), (640, 500), (1275, 715)]


class Watch:
    """The watched pixels of the root, read every few milliseconds while it runs. Each sample is
    (t, t_before, px): the time the pixels changed to px, the time of the read before it (when
    they were still as before), and px as {(x, y): rgb bytes} for pixel()."""

    def __init__(self, s, seconds):
        self.s = s
        self.proc = subprocess.Popen([s.xroot, "watch", str(seconds)] +
                                     ["%d,%d" % p for p in WATCHED],
                                     stdout=subprocess.PIPE, env=s.env)
        self.pending = b""
        self.samples = []
        self.next = 0
        self.last_read = None

    def _read(self, timeout):
        r, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not r:
            return
        chunk = os.read(self.proc.stdout.fileno(), 4096)
        if not chunk:
            fail("the pixel watch ended early")
        self.pending += chunk
        while b"\n" in self.pending:
            line, self.pending = self.pending.split(b"\n", 1)
            f = line.split()
            t, hexes = float(f[0]), f[1:]
            px = {p: bytes.fromhex(h.decode()) for p, h in zip(WATCHED, hexes)}
            before = self.last_read if self.last_read is not None else t
            self.samples.append((t, before, px))
            self.last_read = t

    def poll(self, pred, seconds, keep=None):
        """The first sample from the last one polled on where pred holds; a grab that still
        shows it is kept as a PNG named keep. Returns that sample and every sample on the way;
        None and the samples after seconds."""
        deadline = time.monotonic() + seconds
        seen = []
        while True:
            while self.next < len(self.samples):
                sample = self.samples[self.next]
                self.next += 1
                seen.append(sample)
                if pred(sample[2]):
                    if keep and pred(self.s.grab()):
                        self.s.keep(keep)
                    return sample, seen
            if time.monotonic() > deadline:
                return None, seen
            self._read(0.1)

    def close(self):
        self.proc.kill()
        self.proc.wait()


def wait_lifted(w, since, hold, keep):
    """Waits for the grey to lift; no pixels seen before since + hold may show the picture.
    Returns when it lifted and the last read that still saw the grey."""
    lifted, seen = w.poll(picture_shown, hold + 15, keep=keep)
    if lifted is None:
        fail("the grey never lifted")
    for (t, _, px) in seen:
        if t < since + hold and not all_grey(px):
            fail("the grey lifted %.2f s into a hold of %.0f s" % (t - since, hold))
    return lifted[0], lifted[1]


def scenario_nudity(s):
    s.paint([])
    s.start(["--models", s.models, "--policy", "3", "--stats-ms", "500"])
    if not s.wait_line(lambda l: b'"state":"on_covers_visible"' in l, 60):
        fail("never on: %r" % s.lines[-3:])
    w = Watch(s, 120)
    try:
        nudity_holds(s, w)
    finally:
        w.close()
    s.finish()


def nudity_holds(s, w):
    t_paint = time.monotonic()
    s.paint([(YELLOW, b"\xff\xff\x00")])
    grey, _ = w.poll(all_grey, 15, keep="grey")
    if grey is None:
        fail("the screen did not turn grey")
    t_grey = grey[0]
    print("grey %.2f s after the picture changed" % (t_grey - t_paint))
    if t_grey - t_paint > 5:
        fail("the grey came %.1f s after the picture" % (t_grey - t_paint))
    # The first hold began with a frame taken after the paint, so it cannot end before
    # t_paint + 3 s.
    t_rel, last_grey = wait_lifted(w, t_paint, 3.0, "released")
    print("grey lifted %.2f s after it came" % (t_rel - t_grey))
    if t_rel - t_grey > 8:
        fail("the grey stayed %.1f s, not about 3 s" % (t_rel - t_grey))

    # The nudity is seen again within one base hold: the grey returns for twice as long. That
    # hold began after the grey lifted, which was after the last read that still saw it.
    back, _ = w.poll(all_grey, 10, keep="back")
    if back is None:
        fail("the grey did not come back")
    t_back = back[0]
    print("grey back %.2f s after it lifted" % (t_back - t_rel))
    t_rel2, _ = wait_lifted(w, last_grey, 6.0, "released2")
    print("second grey lifted %.2f s after it came" % (t_rel2 - t_back))
    if t_rel2 - t_back > 11:
        fail("the second grey stayed %.1f s, not about 6 s" % (t_rel2 - t_back))

    # The third hold (12 s) is cut short by turning the nudity check off.
    back, _ = w.poll(all_grey, 10)
    if back is None:
        fail("the grey did not come back a second time")
    t_cmd = time.monotonic()
    s.send("policy 1")
    off, _ = w.poll(picture_shown, 10, keep="policy1")
    if off is None:
        fail("the grey stays once the nudity check is off")
    print("grey lifted %.2f s after policy 1" % (off[0] - t_cmd))
    if off[0] - t_cmd > 3.0:
        fail("the grey lifted only %.1f s after policy 1" % (off[0] - t_cmd))


def scenario_policy0(s):
    s.paint(PEOPLE)
    s.start(["--models", s.models, "--policy", "1", "--stats-ms", "500"])
    wait_covered(s)
    t_cmd = time.monotonic()
    s.send("policy 0")
    _, t_off, _ = s.poll(lambda px: pixel(px, 300, 300) == b"\xff\x00\x00", 10, keep="uncovered")
    if t_off is None:
        fail("the woman stays covered at policy 0")
    print("uncovered %.2f s after the command" % (t_off - t_cmd))
    # The covers go with the command itself, not with the next state check or statistics line.
    if t_off - t_cmd > 2.0:
        fail("uncovered only %.2f s after the command" % (t_off - t_cmd))
    if not s.wait_line(lambda l: b'"state":"idle"' in l and b'"covers":0' in l, 30):
        fail("no idle line: %r" % s.lines[-3:])
    s.send("policy 1")
    start, _, _ = s.poll(woman_covered, 15, keep="covered_again")
    if start is None:
        fail("policy 1 did not cover the woman again")
    s.finish()


def scenario_lost(s, variant):
    s.paint(PEOPLE)
    env = {"SORVIL_BLUR_NO_SHM": "1"} if variant == "noshm" else {}
    s.start(["--models", s.models, "--policy", "3", "--stats-ms", "500"], env)
    wait_covered(s)
    t_kill = time.monotonic()
    os.kill(s.xvfb.pid, signal.SIGKILL)
    s.xvfb.wait()
    s.xvfb = None
    try:
        code = s.prog.wait(timeout=20)
    except subprocess.TimeoutExpired:
        fail("the program did not end after the X server went away")
    elapsed = time.monotonic() - t_kill
    err = s.prog.stderr.read()
    s.prog = None
    print("%s: exit %d %.2f s after the server was killed" % (variant, code, elapsed))
    if code != 0 or b"Sanitizer" in err:
        fail("exit code %d: %s" % (code, err[-3000:]))
    if err.count(b"the connection to the X server was lost") != 1:
        fail("stderr does not say once why the program ended: %r" % err[-1000:])
    if elapsed > 5:
        fail("the program took %.1f s to end" % elapsed)


def scenario_badmonitor(s):
    s.paint(PEOPLE)
    s.start(["--models", s.models, "--policy", "1", "--stats-ms", "500"])
    wait_covered(s)
    xr = ["xrandr"]
    # The right monitor reaches 260 px beyond the root: reading it is a BadMatch.
    for args in (["--setmonitor", "L", "640/170x720/190+0+0", "screen"],
                 ["--setmonitor", "R", "900/240x720/190+640+0", "none"]):
        subprocess.run(xr + args, env=s.env, check=True, timeout=60, capture_output=True)
    if not s.wait_line(lambda l: b'"state":"failing"' in l
                       and b"failing on monitor 2" in l, 30):
        fail("no failing line for monitor 2: %r" % s.lines[-3:])
    _, t, _ = s.poll(lambda px: pixel(px, 300, 300) == GREY and pixel(px, 900, 300) == GREY, 10,
                     keep="failing")
    if t is None:
        fail("the screen did not turn grey while a monitor cannot be read")
    # A few more state periods: still running, still failing.
    n = len(s.lines)
    if not s.wait_line(lambda l: len(s.lines) >= n + 4, 30):
        fail("no more state lines")
    if s.prog.poll() is not None or b'"state":"failing"' not in s.lines[-1]:
        fail("not failing on: %r" % s.lines[-2:])
    for args in (["--delmonitor", "R"], ["--delmonitor", "L"]):
        subprocess.run(xr + args, env=s.env, check=True, timeout=60, capture_output=True)
    if not s.wait_line(lambda l: b'"state":"on_covers_visible"' in l, 30):
        fail("no recovery: %r" % s.lines[-3:])
    start, _, _ = s.poll(lambda px: woman_covered(px) and pixel(px, 900, 300) == b"\x00\x00\xff",
                         15, keep="recovered")
    if start is None:
        fail("not covered as before once the monitor is gone")
    s.finish()


def main():
    blur, xroot, models, out_dir, scenario = sys.argv[1:6]
    runs = {"nudity": [scenario_nudity], "policy0": [scenario_policy0],
            "lost": [lambda s: scenario_lost(s, "shm"), lambda s: scenario_lost(s, "noshm")],
            "badmonitor": [scenario_badmonitor]}
    if scenario not in runs:
        fail("unknown scenario " + scenario)
    for run in runs[scenario]:
        s = Session(blur, xroot, out_dir, scenario)
        s.models = models
        try:
            run(s)
        finally:
            s.close()
    print("ok")


if __name__ == "__main__":
    main()
