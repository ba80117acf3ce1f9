#include "platform/audio.h"

namespace sorvil::plat {

Status create_audio_system(std::unique_ptr<AudioSystem>& out) {
    out.reset();
    return kServiceNotRunning;
}

}  // namespace sorvil::plat
