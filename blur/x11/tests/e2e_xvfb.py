#!/usr/bin/python3
"""sorvil-blur on a private Xvfb: the first state line, a woman covered in a root capture while a
man stays visible, and closing standard input ends the program with no cover window left.

With the scenario "missing" the models folder does not exist: the state names the missing
models, every monitor turns grey at once and a red band replaces the grey after about 4 s.

usage: e2e_xvfb.py SORVIL_BLUR XROOT MODELS_DIR OUT_DIR [covered|missing]"""
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
import xvfb as xvfb_server

W, H = 1280, 720
WOMAN = (200, 100, 400, 500)  # x0, y0, x1, y1
MAN = (800, 100, 1000, 500)
FIRST = b'{"state":"starting","error":"","backend":"","overlay":"","covers":0}\n'


def picture():
    rows = []
    for y in range(H):
        row = bytearray(b"\x80" * (3 * W))
        if WOMAN[1] <= y < WOMAN[3]:
            row[3 * WOMAN[0]:3 * WOMAN[2]] = b"\xff\x00\x00" * (WOMAN[2] - WOMAN[0])
        if MAN[1] <= y < MAN[3]:
            row[3 * MAN[0]:3 * MAN[2]] = b"\x00\x00\xff" * (MAN[2] - MAN[0])
        rows.append(bytes(row))
    return b"P6\n%d %d\n255\n" % (W, H) + b"".join(rows)


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    head = b"P6\n%d %d\n255\n" % (W, H)
    assert data.startswith(head), data[:20]
    return data[len(head):]


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def main():
    blur, xroot, models, out_dir = sys.argv[1:5]
    scenario = sys.argv[5] if len(sys.argv) > 5 else "covered"
    tmp = tempfile.mkdtemp(prefix="blur-e2e-")
    xvfb = None
    prog = None
    try:
        xvfb, display = xvfb_server.start(W, H, tmp)
        if not display:
            fail("Xvfb did not start")
        # An X11 session on the private server, whatever session runs the tests.
        env = dict(os.environ, DISPLAY=display, WAYLAND_DISPLAY="", XDG_SESSION_TYPE="x11")
        pic = os.path.join(tmp, "picture.ppm")
        with open(pic, "wb") as f:
            f.write(picture())
        subprocess.run([xroot, "paint", pic], env=env, check=True, timeout=60)

        if scenario == "missing":
            models = os.path.join(tmp, "nonexistent")
        # A fresh home folder: the model runtime must keep no usage database in it.
        home = os.path.join(tmp, "home")
        os.mkdir(home)
        prog_env = dict(env, HOME=home)
        prog_env.pop("XDG_CACHE_HOME", None)
        prog = subprocess.Popen([blur, "--models", models, "--policy", "1", "--stats-ms", "500"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=prog_env)
        lines = []
        pending = [b""]

        def wait_line(pred, seconds):
            deadline = time.time() + seconds
            while time.time() < deadline:
                r, _, _ = select.select([prog.stdout], [], [], 0.2)
                if not r:
                    continue
                chunk = os.read(prog.stdout.fileno(), 4096)
                if not chunk:
                    fail("the program ended early: %r" % lines[-3:])
                pending[0] += chunk
                while b"\n" in pending[0]:
                    line, pending[0] = pending[0].split(b"\n", 1)
                    lines.append(line + b"\n")
                    if pred(line):
                        return True
            return False

        def grab(name):
            path = os.path.join(tmp, name + ".ppm")
            subprocess.run([xroot, "grab", path], env=env, check=True, timeout=60)
            if shutil.which("convert"):
                subprocess.run(["convert", path, os.path.join(out_dir, "blur_e2e_%s.png" % name)],
                               timeout=60)
            return read_ppm(path)

        def pixel(px, x, y):
            return px[3 * (y * W + x):3 * (y * W + x) + 3]

        def count_bright(px, box):
            x0, y0, x1, y1 = box
            return sum(1 for y in range(y0, y1) for x in range(x0, x1)
                       if max(pixel(px, x, y)) > 80)

        if scenario == "missing":
            if not wait_line(lambda l: b'"state":"models_missing"' in l, 60):
                fail("no models_missing line: %r" % lines[-3:])
            if lines[0] != FIRST:
                fail("first line %r" % lines[:1])
            if b"nonexistent/person_yolox_nano.onnx" not in lines[-1]:
                fail("the error does not name the model: %r" % lines[-1])
            time.sleep(0.5)
            px = grab("missing_grey")
            if pixel(px, 640, 360) != b"\x2b\x2d\x31" or pixel(px, 300, 300) != b"\x2b\x2d\x31":
                fail("the screen is not grey: %r" % pixel(px, 640, 360))
            time.sleep(5)
            px = grab("missing_band")
            if pixel(px, 640, 2) != b"\xd3\x2f\x2f":
                fail("no red band at the top: %r" % pixel(px, 640, 2))
            if pixel(px, 640, 360) != b"\x80\x80\x80":
                fail("the grey did not give way to the band: %r" % pixel(px, 640, 360))
        else:
            covered = wait_line(lambda l: b'"state":"on_covers_visible"' in l
                                and b'"covers":0' not in l, 60)
            if not lines or lines[0] != FIRST:
                fail("first line %r" % (lines[:1],))
            if not covered:
                fail("no cover shown: %r" % lines[-3:])
            time.sleep(0.5)
            px = grab("covered")
            bright = count_bright(px, WOMAN)
            if bright:
                fail("%d pixels of the woman are not covered" % bright)
            for (x, y) in [(100, 110), (900, 300), (1200, 650), (600, 300)]:
                want = (b"\x00\x00\xff" if (MAN[0] <= x < MAN[2] and MAN[1] <= y < MAN[3])
                        else b"\x80\x80\x80")
                if pixel(px, x, y) != want:
                    fail("pixel %d,%d is %r, not %r" % (x, y, pixel(px, x, y), want))
            # Policy 0 lifts the covers.
            prog.stdin.write(b"policy 0\n")
            prog.stdin.flush()
            if not wait_line(lambda l: b'"state":"idle"' in l, 30):
                fail("no idle line: %r" % lines[-3:])
            time.sleep(0.5)
            px = grab("uncovered")
            if pixel(px, 300, 300) != b"\xff\x00\x00":
                fail("the woman is still covered at policy 0: %r" % pixel(px, 300, 300))

        prog.stdin.close()
        code = prog.wait(timeout=30)
        prog = None
        if code != 0:
            fail("exit code %d" % code)
        left = subprocess.run([xroot, "covers"], env=env, check=True, timeout=60,
                              capture_output=True, text=True).stdout.strip()
        if left != "0":
            fail("%s cover windows left" % left)
        kept = [os.path.join(d, n) for d, dirs, files in os.walk(home) for n in dirs + files
                if "onnxruntime" in n.lower()]
        if kept:
            fail("the model runtime wrote into the home folder: %r" % kept)
        print("ok")
    finally:
        if prog:
            prog.kill()
            prog.wait()
        if xvfb:
            xvfb_server.stop(xvfb)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
