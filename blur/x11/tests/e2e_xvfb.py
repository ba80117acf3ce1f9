#!/usr/bin/python3
"""sorvil-blur on a private Xvfb: the first state line, a woman covered in a root capture while a
man stays visible, and closing standard input ends the program with no cover window left.

usage: e2e_xvfb.py SORVIL_BLUR XROOT MODELS_DIR OUT_DIR"""
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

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
    tmp = tempfile.mkdtemp(prefix="blur-e2e-")
    xvfb = None
    prog = None
    try:
        # A free display number chosen by the server itself.
        rfd, wfd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "%dx%dx24" % (W, H),
                                 "-nolisten", "tcp"],
                                pass_fds=(wfd,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, cwd=tmp)
        os.close(wfd)
        num = b""
        deadline = time.time() + 30
        while not num.endswith(b"\n") and time.time() < deadline:
            r, _, _ = select.select([rfd], [], [], 1)
            if r:
                chunk = os.read(rfd, 16)
                if not chunk:
                    break
                num += chunk
        os.close(rfd)
        if not num.strip():
            fail("Xvfb did not start")
        env = dict(os.environ, DISPLAY=":" + num.decode().strip())
        pic = os.path.join(tmp, "picture.ppm")
        with open(pic, "wb") as f:
            f.write(picture())
        subprocess.run([xroot, "paint", pic], env=env, check=True, timeout=60)

        prog = subprocess.Popen([blur, "--models", models, "--policy", "1", "--stats-ms", "500"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        buf = b""
        lines = []
        covered = False
        deadline = time.time() + 60
        while time.time() < deadline and not covered:
            r, _, _ = select.select([prog.stdout], [], [], 1)
            if not r:
                continue
            chunk = os.read(prog.stdout.fileno(), 4096)
            if not chunk:
                fail("the program ended early: %r" % lines)
            buf += chunk
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                lines.append(line + b"\n")
                if b'"state":"on_covers_visible"' in line and b'"covers":0' not in line:
                    covered = True
        if not lines or lines[0] != FIRST:
            fail("first line %r" % (lines[:1],))
        if not covered:
            fail("no cover shown: %r" % lines[-3:])
        time.sleep(0.5)
        grab = os.path.join(tmp, "covered.ppm")
        subprocess.run([xroot, "grab", grab], env=env, check=True, timeout=60)
        shutil.copy(grab, os.path.join(out_dir, "blur_e2e_covered.ppm"))
        if shutil.which("convert"):
            subprocess.run(["convert", grab, os.path.join(out_dir, "blur_e2e_covered.png")],
                           timeout=60)
        px = read_ppm(grab)
        x0, y0, x1, y1 = WOMAN
        mx, my = int(0.2 * (x1 - x0) * 0.5), int(0.2 * (y1 - y0) * 0.5)
        bright = 0
        for y in range(y0, y1):
            for x in range(x0, x1):
                p = px[3 * (y * W + x):3 * (y * W + x) + 3]
                if max(p) > 80:
                    bright += 1
        if bright:
            fail("%d pixels of the woman are not covered" % bright)
        for (x, y) in [(x0 - 2 * mx - 20, y0 + 10), (900, 300), (1200, 650), (600, 300)]:
            p = px[3 * (y * W + x):3 * (y * W + x) + 3]
            want = b"\x00\x00\xff" if (MAN[0] <= x < MAN[2] and MAN[1] <= y < MAN[3]) else b"\x80\x80\x80"
            if p != want:
                fail("pixel %d,%d is %r, not %r" % (x, y, p, want))

        prog.stdin.close()
        code = prog.wait(timeout=30)
        prog = None
        if code != 0:
            fail("exit code %d" % code)
        left = subprocess.run([xroot, "covers"], env=env, check=True, timeout=60,
                              capture_output=True, text=True).stdout.strip()
        if left != "0":
            fail("%s cover windows left" % left)
        print("ok")
    finally:
        if prog:
            prog.kill()
            prog.wait()
        if xvfb:
            xvfb.terminate()
            try:
                xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                xvfb.kill()
                xvfb.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
