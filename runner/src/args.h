#pragma once

#include <string>
#include <vector>

namespace sorvil::runner {

struct RunnerArgs {
    // Every argument after the program name, in order; one that is not valid UTF-8 is "".
    std::vector<std::string> args;
    // "--tray", byte for byte, among them: start in the tray without a window.
    bool startHidden = false;
};

bool isValidUtf8(const std::string& s);
RunnerArgs parseArgs(int argc, const char* const* argv);

}  // namespace sorvil::runner
