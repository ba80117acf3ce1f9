"""A small web site for the link tests, bound to 127.0.0.1 on a free port.

Usage: link_server.py FOLDER. Makes the clips and pages in FOLDER (with ffmpeg), then prints
"PORT <n>" and serves FOLDER until killed. Routes beyond the files: /429 answers
"429 Too Many Requests"; /slow/<file> sends <file> at 64 KiB a second; /trickle sends a page
one byte every half second, for ten minutes.
"""
import http.server
import os
import subprocess
import sys
import time

folder = sys.argv[1]
os.chdir(folder)


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], check=True)


def clips():
    video = ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=25"]
    tone = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"]
    h264 = ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"]
    ffmpeg(*video, *tone, "-t", "3", *h264, "-c:a", "aac", "-movflags", "+faststart", "clip.mp4")
    os.makedirs("dash", exist_ok=True)
    ffmpeg("-i", "clip.mp4", "-map", "0:v", "-map", "0:a", "-c", "copy", "-f", "dash",
           "-seg_duration", "1", "-use_template", "1", "-use_timeline", "1",
           "-adaptation_sets", "id=0,streams=v id=1,streams=a", "dash/m.mpd")
    os.makedirs("adash", exist_ok=True)
    ffmpeg("-i", "clip.mp4", "-map", "0:a", "-c", "copy", "-f", "dash", "-seg_duration", "1",
           "-use_template", "1", "-use_timeline", "1", "adash/a.mpd")
    ffmpeg(*tone, "-t", "3", "-c:a", "aac", "tone.m4a")
    # Long enough to be caught while downloading slowly or while filtering.
    ffmpeg(*video, *tone, "-t", "20", *h264, "-b:v", "400k", "-c:a", "aac",
           "-movflags", "+faststart", "long.mp4")
    ffmpeg(*tone, "-t", "240", "-c:a", "aac", "-b:a", "64k", "long.m4a")


def page(name, body):
    with open(name, "w", encoding="utf-8") as f:
        f.write("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%s</title>%s"
                "</head><body><p>A page.</p></body></html>" % (name, body))


def video_object(title, seconds, url):
    return ('<script type="application/ld+json">{"@context": "https://schema.org", '
            '"@type": "VideoObject", "name": "%s", "duration": "PT%dS", "contentUrl": "%s"}'
            "</script>" % (title, seconds, url))


def pages(base):
    page("video.html", video_object("Song: a/b", 3, base + "/dash/m.mpd"))
    page("muxed.html", video_object("Muxed clip", 3, base + "/clip.mp4"))
    page("audio.html", video_object("Tone only", 3, base + "/adash/a.mpd"))
    page("slow.html", video_object("Slow clip", 20, base + "/slow/long.mp4"))
    page("playlist.html", "</head><body><video src=\"%s/clip.mp4\"></video>"
         "<video src=\"%s/long.mp4\"></video><head>" % (base, base))
    page("plain.html", "")
    page("login.html", "")


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/429":
            self.send_response(429, "Too Many Requests")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path == "/trickle":
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", "1200")
            self.end_headers()
            try:
                for _ in range(1200):
                    self.wfile.write(b" ")
                    self.wfile.flush()
                    time.sleep(0.5)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if self.path.startswith("/slow/"):
            name = self.path[len("/slow/"):]
            if "/" in name or not os.path.isfile(name):
                self.send_error(404)
                return
            data = open(name, "rb").read()
            self.send_response(200)
            self.send_header("Content-Type", "video/mp4")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            try:
                for at in range(0, len(data), 16384):
                    self.wfile.write(data[at:at + 16384])
                    self.wfile.flush()
                    time.sleep(0.25)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        super().do_GET()


clips()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
port = server.server_address[1]
pages("http://127.0.0.1:%d" % port)
print("PORT %d" % port, flush=True)
server.serve_forever()
