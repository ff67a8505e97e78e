#pragma once

/// Marks what libvyxaudio.so exports; everything else in it is hidden.
#define VYX_EXPORT __attribute__((visibility("default")))
