// A scriptable stand-in for the blur helper, for the driver's tests. It plays the script named by
// STANDIN_SCRIPT (the file STANDIN_SCRIPT.N instead, when it exists, for its N-th start, counted
// from 0) and records its arguments, the variable STANDIN_MARK and every input line to the file
// STANDIN_RECORD. Script lines:
//   out TEXT      writes TEXT and a line feed to standard output
//   raw HEX       writes the bytes given in hex, without a line feed
//   err TEXT      writes TEXT and a line feed to standard error
//   sleep MS      waits
//   every MS TEXT writes TEXT every MS milliseconds until the script is ended from outside
//   exit CODE     ends with that code
//   ignore_quit   from now on neither "quit" nor the end of its input ends it
//   only_eof      from now on "quit" does not end it, the end of its input does
// After the last line it waits for "quit" or the end of its input and then exits 0.
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::mutex g_lock;
std::string g_record;
bool g_ignoreQuit = false;
bool g_ignoreEof = false;

void record(const std::string& line) {
    std::lock_guard<std::mutex> guard(g_lock);
    std::ofstream f(g_record, std::ios::app);
    f << line << '\n';
}

void writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void readInput() {
    std::string line;
    while (std::getline(std::cin, line)) {
        record("in " + line);
        bool ignore;
        {
            std::lock_guard<std::mutex> guard(g_lock);
            ignore = g_ignoreQuit;
        }
        if (line == "quit" && !ignore) std::_Exit(0);
    }
    record("eof");
    bool ignore;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        ignore = g_ignoreEof;
    }
    if (!ignore) std::_Exit(0);
}

int startIndex() {
    std::ifstream f(g_record);
    std::string line;
    int n = 0;
    while (std::getline(f, line))
        if (line.rfind("args", 0) == 0) ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const char* rec = std::getenv("STANDIN_RECORD");
    const char* script = std::getenv("STANDIN_SCRIPT");
    if (!rec || !script) return 2;
    g_record = rec;
    const int index = startIndex();
    std::string args = "args";
    for (int i = 1; i < argc; ++i)
        args += std::string(" ") + argv[i];
    record(args);
    const char* mark = std::getenv("STANDIN_MARK");
    record(std::string("mark ") + (mark ? mark : "-") + (std::getenv("HOME") ? " home" : ""));

    // The pipes it holds besides its standard streams.
    std::string pipes = "pipes";
    for (int fd = 3; fd < 1024; ++fd) {
        char link[64];
        char target[256];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        if (std::string(target).rfind("pipe:", 0) == 0) pipes += std::string(" ") + target;
    }
    record(pipes);

    std::string path = std::string(script) + "." + std::to_string(index);
    std::ifstream in(path);
    if (!in) in = std::ifstream(script);
    std::thread(readInput).detach();

    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        std::string rest;
        std::getline(words, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        if (verb == "out") {
            writeAll(1, rest + "\n");
        } else if (verb == "err") {
            writeAll(2, rest + "\n");
        } else if (verb == "raw") {
            std::string bytes;
            for (size_t i = 0; i + 1 < rest.size(); i += 2)
                bytes.push_back(static_cast<char>(std::stoi(rest.substr(i, 2), nullptr, 16)));
            writeAll(1, bytes);
        } else if (verb == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rest)));
        } else if (verb == "every") {
            std::istringstream r(rest);
            int ms = 0;
            r >> ms;
            std::string text;
            std::getline(r, text);
            if (!text.empty() && text[0] == ' ') text.erase(0, 1);
            for (;;) {
                writeAll(1, text + "\n");
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            }
        } else if (verb == "exit") {
            std::_Exit(std::stoi(rest));
        } else if (verb == "ignore_quit") {
            std::lock_guard<std::mutex> guard(g_lock);
            g_ignoreQuit = true;
            g_ignoreEof = true;
        } else if (verb == "only_eof") {
            std::lock_guard<std::mutex> guard(g_lock);
            g_ignoreQuit = true;
        }
    }
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}
