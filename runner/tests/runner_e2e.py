#!/usr/bin/env python3
"""The real sorvil_desktop under a private X server: one instance per user, the hand-over of a
second start, recovery after kill -9, the peer check, closing into the tray and the tray menu.
Usage: runner_e2e.py BUILD_DIR X_CLOSE [scenario...]"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1]
X_CLOSE = sys.argv[2]
ONLY = sys.argv[3:]
PROG = os.path.join(BUILD, "bin", "sorvil_desktop")
SHOTS = os.path.join(BUILD, "screenshots", "runner")
LONG = 90  # seconds: a start under the sanitizers on a busy machine


def running(pid):
    """Whether the process exists and has not ended (a zombie has)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


class Session:
    """A private X server, runtime, config and state folders; stopped by process id."""

    def __init__(self, lang="en", tray=False):
        self.dir = tempfile.mkdtemp(prefix="runner_e2e_")
        self.procs = []
        for sub in ("run", "home", "config/Sorvil", "state"):
            os.makedirs(os.path.join(self.dir, sub), mode=0o700)
        with open(os.path.join(self.dir, "config/Sorvil/settings.json"), "w") as f:
            json.dump({"gender": "man", "lang": lang}, f)
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten",
             "tcp", "-noreset"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_fd, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read_fd)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("DBUS_", "WAYLAND_", "XDG_", "QT_"))}
        # No GPU here: Qt Quick draws in software (its OpenGL path on the X server's software
        # renderer leaves plugin allocations behind that the leak checker reports).
        env.update(DISPLAY=":" + number.decode().strip(), QT_QPA_PLATFORM="xcb",
                   QT_QUICK_BACKEND="software",
                   XDG_RUNTIME_DIR=os.path.join(self.dir, "run"),
                   HOME=os.path.join(self.dir, "home"),
                   XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                   XDG_STATE_HOME=os.path.join(self.dir, "state"),
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.dir, "no-bus"))
        # Qt's X11 plugin hands an unterminated name from the X server to strndup with its
        # length, which the sanitizer's strict string checks take for an overflow.
        if "ASAN_OPTIONS" in env:
            env["ASAN_OPTIONS"] += ":strict_string_checks=0"
        self.env = env
        self.trayer = None
        if tray:
            self.start_tray()

    def start_tray(self):
        self.trayer = self.spawn(["trayer", "--edge", "bottom", "--widthtype", "pixel", "--width",
                                  "200", "--height", "32"])

    def spawn(self, argv, **kw):
        p = subprocess.Popen(argv, env=self.env, stdout=subprocess.DEVNULL,
                             stderr=kw.pop("stderr", subprocess.DEVNULL), **kw)
        self.procs.append(p)
        return p

    def app(self, *args):
        path = os.path.join(self.dir, "app-%d.log" % len(self.procs))
        p = self.spawn([PROG, *args], stderr=open(path, "w"))
        p.log = path
        return p

    def run(self, argv, timeout=LONG, user=None):
        if user:
            argv = ["setpriv", "--reuid=" + user, "--regid=nogroup", "--clear-groups"] + argv
        t = time.monotonic()
        p = subprocess.run(argv, env=self.env, timeout=timeout, capture_output=True, text=True)
        return p, time.monotonic() - t

    def x(self, *argv):
        return subprocess.run(list(argv), env=self.env, capture_output=True, text=True).stdout

    def windows(self):
        """Top-level windows of the program: (id, width, height, viewable)."""
        out = []
        for line in self.x("xwininfo", "-root", "-children").splitlines():
            m = re.match(r'\s+(0x[0-9a-f]+) "Sorvil":', line)
            if not m:
                continue
            info = self.x("xwininfo", "-id", m.group(1))
            w = re.search(r"Width: (\d+)", info)
            h = re.search(r"Height: (\d+)", info)
            if w and h:
                out.append((m.group(1), int(w.group(1)), int(h.group(1)),
                            "IsViewable" in info))
        return out

    def main_window(self):
        """The main window, when it is shown."""
        shown = [w for w in self.windows() if w[3] and w[1] >= 300]
        return shown[0] if len(shown) == 1 else None

    def menu_window(self):
        shown = [w for w in self.windows() if w[3] and w[1] < 300 and w[2] < 300]
        return shown[0] if shown else None

    def icon(self):
        """The program's icon window inside the notification area, as (x, y) of its middle."""
        tree = self.x("xwininfo", "-root", "-tree")
        for line in tree.splitlines():
            m = re.match(r'(\s+)(0x[0-9a-f]+) "Sorvil": \("sorvil_desktop"', line)
            if m and len(m.group(1)) > 6:
                info = self.x("xwininfo", "-id", m.group(2))
                if "IsViewable" not in info:
                    continue
                ax = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
                ay = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
                w = int(re.search(r"Width: (\d+)", info).group(1))
                h = int(re.search(r"Height: (\d+)", info).group(1))
                return ax + w // 2, ay + h // 2
        return None

    def shot(self, window, name):
        os.makedirs(SHOTS, exist_ok=True)
        path = os.path.join(SHOTS, name + ".png")
        self.x("import", "-window", window, path)
        return path

    def stop_filter(self):
        """Stops, by its process id, a sound filter the program started for this session (it
        runs detached, so it outlives a scenario that fails before stopping it)."""
        try:
            with open(os.path.join(self.dir, "state", "Sorvil", "filter", "state.json")) as f:
                pid = int(json.loads(f.readline()).get("pid", 0))
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
        except (OSError, ValueError, AttributeError):
            return
        # Only ours: the filter program, run on this session's folder.
        if not argv or not argv[0].endswith(b"sorvil-filter") or \
                not any(self.dir.encode() in a for a in argv):
            return
        for sig, wait in ((signal.SIGTERM, 10), (signal.SIGKILL, 5)):
            try:
                os.kill(pid, sig)
            except OSError:
                return
            end = time.monotonic() + wait
            while time.monotonic() < end and running(pid):
                time.sleep(0.1)
            if not running(pid):
                return

    def close(self):
        self.stop_filter()
        for p in reversed(self.procs):
            if p.poll() is None:
                p.kill()
                p.wait()
        self.xvfb.kill()
        self.xvfb.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def wait_for(pred, what, timeout=LONG):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        v = pred()
        if v:
            return v
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def stays(pred, what, seconds=2.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not pred():
            raise AssertionError(what)
        time.sleep(0.1)


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def exits(proc, what, timeout=LONG):
    try:
        rc = proc.wait(timeout)
    except subprocess.TimeoutExpired:
        raise AssertionError(what + ": still running")
    if rc != 0 and hasattr(proc, "log"):
        with open(proc.log, errors="replace") as f:
            sys.stdout.write(f.read()[-6000:])
    check(rc == 0, "%s: exit code %d" % (what, rc))


def scenario_single_instance():
    s = Session(tray=True)
    try:
        a = s.app()
        win = wait_for(s.main_window, "A's window")
        wait_for(s.icon, "A's icon")
        # With the icon in place, closing the window hides it.
        s.x(X_CLOSE, win[0])
        wait_for(lambda: s.main_window() is None, "A's window hidden")
        check(a.poll() is None, "A ended on close with its icon in place")

        # C with "--tray" hands over and A shows nothing.
        p, took = s.run([PROG, "--tray"])
        check(p.returncode == 0, "C exit code %d" % p.returncode)
        stays(lambda: s.main_window() is None, "A showed its window for C --tray")

        # Another user cannot reach the running instance.
        sock = os.path.join(s.dir, "run", "sorvil", "app.sock")
        if os.getuid() == 0:
            os.chmod(s.dir, 0o755)
            p, _ = s.run([sys.executable, "-c",
                          "import socket,sys\n"
                          "s=socket.socket(socket.AF_UNIX)\n"
                          "try:\n s.connect(sys.argv[1]); s.sendall(b'show\\n')\n"
                          "except OSError: sys.exit(3)\n", sock], user="nobody")
            check(p.returncode == 3, "nobody could connect (%d)" % p.returncode)
            stays(lambda: s.main_window() is None, "A showed its window for another user")

        # B hands over at once: A shows its window, B opens none and exits 0.
        before = len(s.windows())
        p, took = s.run([PROG])
        check(p.returncode == 0, "B exit code %d" % p.returncode)
        print("second start handed over in %.3f s" % took)
        check(took < 10, "B took %.1f s" % took)
        win = wait_for(s.main_window, "A's window shown again for B")
        check(len(s.windows()) == before, "B left a window of its own")

        # A killed outright: the next start runs as the first, and takes over lock and socket.
        a.kill()
        a.wait()
        wait_for(lambda: s.main_window() is None, "A's window gone")
        d = s.app()
        wait_for(s.main_window, "D's window")
        wait_for(s.icon, "D's icon")
        s.x(X_CLOSE, s.main_window()[0])
        wait_for(lambda: s.main_window() is None, "D's window hidden")
        p, _ = s.run([PROG])
        check(p.returncode == 0, "E exit code %d" % p.returncode)
        wait_for(s.main_window, "D's window shown for E")
        check(d.poll() is None, "D ended")
        d.send_signal(signal.SIGTERM)
        exits(d, "D after SIGTERM")
    finally:
        s.close()


def scenario_no_tray():
    """Without a notification area closing ends the program, and a start in the tray shows the
    window after a while instead of leaving nothing to reach; a tray that appears later gets
    the icon."""
    s = Session()
    try:
        a = s.app()
        win = wait_for(s.main_window, "the window")
        s.x(X_CLOSE, win[0])
        exits(a, "close without a tray")

        a = s.app("--tray")
        time.sleep(1)
        check(s.main_window() is None, "--tray showed the window at once")
        wait_for(s.main_window, "the window after no tray appeared")
        s.start_tray()
        wait_for(s.icon, "the icon once the tray appeared")
        s.x(X_CLOSE, s.main_window()[0])
        wait_for(lambda: s.main_window() is None, "the window hidden into the late tray")
        check(a.poll() is None, "ended on close with the icon in place")
        a.send_signal(signal.SIGTERM)
        exits(a, "SIGTERM")
    finally:
        s.close()


def open_menu(s, x, y):
    """Right-clicks the icon until its menu shows (a click while the last menu is still
    closing is ignored)."""
    end = time.monotonic() + LONG
    while time.monotonic() < end:
        s.x("xdotool", "mousemove", str(x), str(y), "click", "3")
        try:
            return wait_for(s.menu_window, "the tray menu", timeout=5)
        except AssertionError:
            pass
    raise AssertionError("the tray menu did not open")


def scenario_tray_menu():
    s = Session(tray=True)
    try:
        a = s.app("--tray")
        x, y = wait_for(s.icon, "the icon")
        check(s.main_window() is None, "--tray showed the window")
        menu = open_menu(s, x, y)
        s.shot(menu[0], "tray_menu")
        # The first item opens the window.
        s.x("xdotool", "key", "Down", "Return")
        wait_for(s.main_window, "the window from the menu's open item")
        # Quit ends the program although the icon is there.
        open_menu(s, x, y)
        s.x("xdotool", "key", "Down", "Down", "Down", "Return")
        exits(a, "quit from the menu")
    finally:
        s.close()


def player_volume(s):
    """The test player's volume in percent on the private sound server (-80 dB reads as
    about 5%), or None."""
    out = s.x("pactl", "list", "sink-inputs")
    for block in out.split("Sink Input #")[1:]:
        if 'application.name = "runner-e2e-player"' in block:
            m = re.search(r"Volume:.*?/\s*(\d+)%", block)
            return int(m.group(1)) if m else None
    return None


def scenario_tray_filter():
    """The tray menu drives the real sound filter on a private PulseAudio server: start lowers
    the other app, stop shows the window and gives its level back, and quit ends the program."""
    s = Session(tray=True)
    try:
        pa = os.path.join(s.dir, "pulse")
        os.makedirs(os.path.join(pa, "rt"), mode=0o700)
        sock = os.path.join(pa, "rt", "native")
        with open(os.path.join(pa, "ci.pa"), "w") as f:
            f.write("load-module module-native-protocol-unix socket=%s auth-anonymous=1\n" % sock)
            f.write("load-module module-null-sink sink_name=ci format=float32le rate=48000 "
                    "channels=2\n")
            f.write("set-default-sink ci\n")
        s.env.update(PULSE_SERVER="unix:" + sock, PULSE_RUNTIME_PATH=os.path.join(pa, "rt"),
                     PULSE_STATE_PATH=pa)
        s.spawn(["pulseaudio", "-n", "-F", os.path.join(pa, "ci.pa"), "--daemonize=no",
                 "--exit-idle-time=-1", "--realtime=no", "--high-priority=no",
                 "--use-pid-file=no", "--disallow-exit"])
        wait_for(lambda: subprocess.run(["pactl", "info"], env=s.env,
                                        capture_output=True).returncode == 0, "pulseaudio")
        s.spawn(["paplay", "--raw", "--format=s16le", "--rate=48000", "--channels=2",
                 "--client-name=runner-e2e-player", "/dev/zero"])
        wait_for(lambda: player_volume(s) == 100, "the player at 100%")

        a = s.app("--tray")
        x, y = wait_for(s.icon, "the icon")
        open_menu(s, x, y)
        s.x("xdotool", "key", "Down", "Down", "Return")  # start
        wait_for(lambda: (player_volume(s) or 100) < 10, "the player lowered by the filter")
        check(s.main_window() is None, "start showed the window")
        # Now the menu offers stop in the same place; it shows the window first.
        end = time.monotonic() + LONG
        while player_volume(s) != 100 and time.monotonic() < end:
            open_menu(s, x, y)
            s.x("xdotool", "key", "Down", "Down", "Return")
            time.sleep(3)
        check(player_volume(s) == 100, "the player's level was not given back by stop")
        wait_for(s.main_window, "the window shown by stop")
        open_menu(s, x, y)
        s.x("xdotool", "key", "Down", "Down", "Down", "Return")  # quit
        exits(a, "quit from the menu")
        check(player_volume(s) == 100, "the player's level after quit")
    finally:
        s.close()


def scenario_screenshots():
    for lang in ("en", "ar", "ur", "bn"):
        s = Session(lang=lang)
        try:
            a = s.app()
            win = wait_for(s.main_window, "the window in " + lang)
            check((win[1], win[2]) == (520, 860), "window size %dx%d" % (win[1], win[2]))
            time.sleep(2)
            s.shot(win[0], "home_" + lang)
            a.send_signal(signal.SIGTERM)
            exits(a, "SIGTERM in " + lang)
        finally:
            s.close()


SCENARIOS = {
    "single_instance": scenario_single_instance,
    "no_tray": scenario_no_tray,
    "tray_menu": scenario_tray_menu,
    "tray_filter": scenario_tray_filter,
    "screenshots": scenario_screenshots,
}

failed = []
for name, fn in SCENARIOS.items():
    if ONLY and name not in ONLY:
        continue
    t = time.monotonic()
    try:
        fn()
        print("ok   %s (%.1f s)" % (name, time.monotonic() - t))
    except Exception as e:  # noqa: BLE001 - report every scenario
        print("FAIL %s: %s" % (name, e))
        failed.append(name)
    sys.stdout.flush()
sys.exit(1 if failed else 0)
