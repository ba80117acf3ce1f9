"""A private Xvfb for the blur program's scenarios: the server picks a free display number
(-displayfd), listens on no TCP port and is stopped through its process handle."""
import os
import select
import subprocess
import time


def start(width, height, cwd):
    """Starts the server; returns (process, DISPLAY value), or (process, None) when it did not
    come up within 30 s."""
    rfd, wfd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0",
                             "%dx%dx24" % (width, height), "-nolisten", "tcp"],
                            pass_fds=(wfd,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, cwd=cwd)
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
    return proc, (":" + num.decode().strip()) if num.strip() else None


def stop(proc):
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
