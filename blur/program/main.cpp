// sorvil-blur: the blur program on the X11 back ends and the real system layer.
#include "kb_main.h"
#include "kb_sys.h"
#include "kb_x11.h"

int main(int argc, char** argv) {
    const kb_platform p = {kb_x11_capture_new, kb_x11_overlay_new, kb_sys_now_ms, kb_sys_wait,
                           nullptr};
    return kb_main(argc, argv, &p);
}
