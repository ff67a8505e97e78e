/*
 * Returns a constant zero and neither reads nor changes any state.
 */
#include "util/SystemInfo.h"

int GetSystemInfo()
{
    return 0;
}
