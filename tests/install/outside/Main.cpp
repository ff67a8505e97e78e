// Creates and destroys an audio client through the installed library, on the library's virtual sound devices, and
// prints one line. Exits with 1 when a step fails.

#include <vyxaudio/AudioClient.h>
#include <vyxaudio/AudioClientSink.h>
#include <vyxaudio/Library.h>
#include <vyxaudio/Wizard.h>

#include <cstdio>
#include <cstdlib>

namespace {

class Sink : public IMMAudioClientSink {};

int Fail(const char* step, long result)
{
    std::fprintf(stderr, "outside: %s gave %ld\n", step, result);
    return 1;
}

} // namespace

int main()
{
    setenv("VYX_AUDIO_DEVICES", "virtual", 0);

    InitQor4Audio(false);
    const int devices = MMIsAudioDeviceNormal();
    if (devices != kAudioDevicesNormal)
        return Fail("MMIsAudioDeviceNormal", devices);

    Sink sink;
    IMMAudioClient* client = nullptr;
    if (const long result = MMCreateAudioCC(&sink, &client, false, nullptr); result != kAudioCCOk || !client)
        return Fail("MMCreateAudioCC", result);
    if (const long result = MMDestroyAudioCC(client, nullptr); result != kAudioCCOk)
        return Fail("MMDestroyAudioCC", result);
    UnInitQor4Audio();

    std::printf("outside: created and destroyed an audio client on virtual devices\n");
    return 0;
}
