// Link saving for the desktop backend: the tools are looked for in the engine folder, and a
// backend with a filter host gets a link saver whose progress it publishes.
#pragma once

#include "desktop_backend.h"

namespace sorvil {

// Sets the link hooks of the options (left alone when the caller has set them).
void useLinkSaver(DesktopOptions& options);

}  // namespace sorvil
