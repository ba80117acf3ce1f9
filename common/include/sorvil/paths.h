// Folders shared by every program of the system (the Linux homes of the per-user folders).
#pragma once

#include <string>

namespace sorvil::paths {

// $XDG_STATE_HOME, else $HOME/.local/state; empty when neither is known.
// Holds per-machine state such as the filter folder ("Sorvil/filter").
std::string local_app_data();

// $XDG_CONFIG_HOME, else $HOME/.config; empty when neither is known.
// Holds the user's settings ("Sorvil/settings.json").
std::string roaming_app_data();

// $XDG_RUNTIME_DIR when set, else empty. Per-user named objects live under it.
std::string runtime_dir();

// The user's videos and music folders from $XDG_CONFIG_HOME/user-dirs.dirs (XDG_VIDEOS_DIR,
// XDG_MUSIC_DIR), else $HOME/Videos and $HOME/Music; empty when no home is known.
std::string user_videos();
std::string user_music();

// $HOME, empty when unset.
std::string home();

// Joins two path pieces with exactly one '/' between them; an empty base gives the piece alone.
std::string join(const std::string& base, const std::string& piece);

// Creates the folder and all its parents (mode 0700 for new ones). True when it exists afterwards.
bool make_dirs(const std::string& path);

}  // namespace sorvil::paths
