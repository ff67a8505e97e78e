// The speaker test's chime: 83 iLBC frames of 50 bytes (30 ms at 8000 Hz each), with nothing before or between them.
#pragma once

extern const unsigned char music_ilbc[];
extern const unsigned int music_ilbc_len;
