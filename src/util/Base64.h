#pragma once

#include <vyxaudio/Export.h>

#include <memory>
#include <string>

// Base64 in the alphabet of RFC 4648. Nothing here keeps state or writes a terminating zero.

namespace jvoutil {

/// Encoder flags. Without them the text is padded and broken into lines of 76 characters by CR LF.
inline constexpr int kBase64NoPadding = 1;
inline constexpr int kBase64NoLineBreaks = 2;

/// *length is the destination's capacity, at least Base64Util::getEncodeLength, and becomes the
/// number of characters written. On failure nothing is written.
VYX_EXPORT bool JVO_Base64Encode(const unsigned char* source, int sourceLength, char* destination, int* length,
                                 int flags);

/// Skips whatever is not in the alphabet; a zero byte at the start of a group ends the text.
/// *length is the destination's capacity and becomes the full decoded size, also when the call
/// fails because the destination is too small or null.
VYX_EXPORT bool JVO_Base64Decode(const char* text, int textLength, unsigned char* destination, int* length);

/// The character's value, 0 to 63, or -1.
VYX_EXPORT int CBase64Util_DecodeBase64Char(unsigned int character);

/// Whole groups of alphabet characters, with "=" allowed in the last two positions.
VYX_EXPORT bool isValidBase64Charactor(const std::string& text);

class VYX_EXPORT Base64Util {
public:
    struct Decoded {
        int length = 0;
        std::shared_ptr<unsigned char> bytes;
    };

    /// The capacity that the encoder demands; 0 for a length that it cannot encode.
    static int getEncodeLength(int sourceLength, int flags);
    /// A capacity that is always enough for the decoder.
    static int getDecodeLength(int textLength);

    /// Padded, on one line. Null input or a negative length gives an empty result.
    static std::string encode(const std::string& bytes);
    static std::string encode(const char* bytes, int length);

    static std::string decode(const std::string& text);
    static Decoded decode(const char* text, int length);

    /// Decodes a text that is very likely Base64 and returns any other unchanged.
    static std::string tryDecode(const std::string& text);

    /// One or more alphabet characters and at most two "=", of whatever length.
    static bool isBase64(const std::string& text);
};

} // namespace jvoutil
