#pragma once

#include <vyxaudio/Export.h>

/// Has no effect and returns 0; it is exported because hosts link against it.
VYX_EXPORT int GetSystemInfo();
