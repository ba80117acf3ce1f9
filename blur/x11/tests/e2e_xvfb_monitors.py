#!/usr/bin/python3
"""sorvil-blur on a private Xvfb while the monitors change under it.

The 1280x720 screen shows a woman (red) and a man (blue) on each half. Once both women are
covered on the one monitor, `xrandr --setmonitor` splits the screen into two 640x720 portrait
monitors (the X server announces this with a ConfigureNotify on the root window only): there must
then be one cover window per monitor, at the monitor's place, and in a root capture every pixel
of each woman's box plus a margin is dark while the men and everything away from the women is
unchanged. `xrandr --delmonitor` then joins the halves again and the same holds with one window.

The colour-keyed test detector gives one box per colour and frame, so on the one monitor the two
women make one box across both, and the men stand below its cover.

usage: e2e_xvfb_monitors.py SORVIL_BLUR XROOT MODELS_DIR OUT_DIR"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
import xvfb

W, H = 1280, 720
GREY = b"\x80\x80\x80"
WOMEN = [(150, 100, 350, 500), (840, 100, 1040, 500)]  # x0, y0, x1, y1
MEN = [(430, 600, 570, 700), (1080, 600, 1220, 700)]


def picture():
    rows = []
    for y in range(H):
        row = bytearray(GREY * W)
        for (x0, y0, x1, y1), rgb in [(b, b"\xff\x00\x00") for b in WOMEN] + \
                                     [(b, b"\x00\x00\xff") for b in MEN]:
            if y0 <= y < y1:
                row[3 * x0:3 * x1] = rgb * (x1 - x0)
        rows.append(bytes(row))
    return b"".join(rows)


def grown(box, share):
    x0, y0, x1, y1 = box
    dx, dy = int((x1 - x0) * share), int((y1 - y0) * share)
    return (max(0, x0 - dx), max(0, y0 - dy), min(W, x1 + dx), min(H, y1 + dy))


def union(boxes):
    return (min(b[0] for b in boxes), min(b[1] for b in boxes),
            max(b[2] for b in boxes), max(b[3] for b in boxes))


# Each woman's box plus 10 % each way must be dark. A cover reaches about 20 % beyond the box it
# covers, so whatever lies further than 35 % away from it must show the picture unchanged: from
# each woman on two monitors, from the box around both on one.
DARK = [grown(b, 0.10) for b in WOMEN]
FREE_SPLIT = [grown(b, 0.35) for b in WOMEN]
FREE_ONE = [grown(union(WOMEN), 0.35)]


def problems(px, pic, free):
    """What is wrong with a root capture: uncovered woman pixels, changed men or pixels
    elsewhere."""
    out = []
    for k, (x0, y0, x1, y1) in enumerate(DARK):
        bright = 0
        for y in range(y0, y1):
            row = px[3 * (y * W + x0):3 * (y * W + x1)]
            bright += sum(1 for i in range(0, len(row), 3) if max(row[i:i + 3]) > 80)
        if bright:
            out.append("%d pixels of woman %d (with margin) are not covered" % (bright, k + 1))
    for k, (x0, y0, x1, y1) in enumerate(MEN):
        if any(px[3 * (y * W + x0):3 * (y * W + x1)] != pic[3 * (y * W + x0):3 * (y * W + x1)]
               for y in range(y0, y1)):
            out.append("man %d is not as painted" % (k + 1))
    changed = 0
    first = None
    for y in range(H):
        # The parts of the row away from every woman.
        cuts = sorted((f[0], f[2]) for f in free if f[1] <= y < f[3])
        spans, x = [], 0
        for c0, c1 in cuts:
            if c0 > x:
                spans.append((x, c0))
            x = max(x, c1)
        if x < W:
            spans.append((x, W))
        for s0, s1 in spans:
            a = px[3 * (y * W + s0):3 * (y * W + s1)]
            b = pic[3 * (y * W + s0):3 * (y * W + s1)]
            if a == b:
                continue
            for i in range(0, len(a), 3):
                if a[i:i + 3] != b[i:i + 3]:
                    changed += 1
                    first = first or (s0 + i // 3, y)
    if changed:
        out.append("%d pixels away from the women changed, the first at %s" % (changed, first))
    return out


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def main():
    blur, xroot, models, out_dir = sys.argv[1:5]
    tmp = tempfile.mkdtemp(prefix="blur-e2e-mon-")
    server = None
    prog = None
    try:
        server, display = xvfb.start(W, H, tmp)
        if not display:
            fail("Xvfb did not start")
        env = dict(os.environ, DISPLAY=display)
        pic = picture()
        pic_path = os.path.join(tmp, "picture.ppm")
        with open(pic_path, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (W, H) + pic)
        subprocess.run([xroot, "paint", pic_path], env=env, check=True, timeout=60)

        def run(*cmd):
            return subprocess.run(list(cmd), env=env, check=True, timeout=60,
                                  capture_output=True, text=True).stdout

        def grab(name):
            path = os.path.join(tmp, name + ".ppm")
            run(xroot, "grab", path)
            with open(path, "rb") as f:
                data = f.read()
            head = b"P6\n%d %d\n255\n" % (W, H)
            if not data.startswith(head):
                fail("bad capture header %r" % data[:20])
            return data[len(head):]

        def save_png(name):
            if shutil.which("convert"):
                subprocess.run(["convert", os.path.join(tmp, name + ".ppm"),
                                os.path.join(out_dir, "blur_e2e_monitors_%s.png" % name)],
                               timeout=60)

        def cover_windows():
            """(x, y, width, height) of every cover window, from the root's children."""
            tree = run("xwininfo", "-root", "-children")
            found = []
            for m in re.finditer(r'"Sorvil blur": \("sorvil-blur" "SorvilBlurCover"\).*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', tree):
                w, h, x, y = map(int, m.groups())
                found.append((x, y, w, h))
            return sorted(found)

        def settle(name, windows, free, seconds=30):
            """Waits until the captures are right and the cover windows are as given."""
            deadline = time.time() + seconds
            last = ["nothing checked"]
            while time.time() < deadline:
                if prog.poll() is not None:
                    fail("the program ended (code %s)" % prog.returncode)
                px = grab(name)
                wins = cover_windows()
                last = problems(px, pic, free)
                if wins != windows:
                    last.append("cover windows %r, not %r" % (wins, windows))
                if not last:
                    save_png(name)
                    return
                time.sleep(0.3)
            save_png(name)
            fail("%s: %s" % (name, "; ".join(last)))

        # A home folder of its own, so that nothing of the run lands in the user's.
        home = os.path.join(tmp, "home")
        os.mkdir(home)
        prog_env = dict(env, HOME=home)
        prog_env.pop("XDG_CACHE_HOME", None)
        prog = subprocess.Popen([blur, "--models", models, "--policy", "1", "--stats-ms", "500"],
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, env=prog_env)

        settle("single", [(0, 0, W, H)], FREE_ONE)

        # Two portrait monitors of 170 mm x 190 mm each.
        run("xrandr", "--setmonitor", "L", "640/170x720/190+0+0", "screen")
        run("xrandr", "--setmonitor", "R", "640/170x720/190+640+0", "none")
        settle("split", [(0, 0, 640, 720), (640, 0, 640, 720)], FREE_SPLIT)

        run("xrandr", "--delmonitor", "L")
        run("xrandr", "--delmonitor", "R")
        settle("joined", [(0, 0, W, H)], FREE_ONE)

        prog.stdin.close()
        code = prog.wait(timeout=30)
        prog = None
        if code != 0:
            fail("exit code %d" % code)
        if cover_windows():
            fail("cover windows left: %r" % cover_windows())
        print("ok")
    finally:
        if prog:
            prog.kill()
            prog.wait()
        if server:
            xvfb.stop(server)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
