#include "core/sessions.h"
