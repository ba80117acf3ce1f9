/* The X11 back ends: the capture of the root window per RandR monitor (MIT-SHM, with XGetImage
 * when shared memory is not available) and one override-redirect ARGB cover window per monitor,
 * shaped to its covers and passing every click through. X11 cannot leave a window out of
 * captures, so the cover windows report not excluded. */
#ifndef KB_X11_H
#define KB_X11_H

#include "kb_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

kb_capture* kb_x11_capture_new(char* err, int size);
kb_overlay* kb_x11_overlay_new(char* err, int size);

#ifdef __cplusplus
}
#endif

#endif
