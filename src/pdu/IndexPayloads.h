#pragma once

// The big-endian payloads of the recording index (message 171).
//
// For each packer `length` is the buffer's capacity on entry. It returns 1 and sets `length` to the bytes written, or
// returns 0 and writes nothing when the buffer is null or too small, or when bytes are announced but not given.

#include <cstdint>

/// What a recording index carries.
enum NbrIndexKind : uint8_t {
    kNbrIndexKey = 19,          ///< encode_encrypt_info
    kNbrIndexUser = 20,         ///< encode_user_info
    kNbrIndexKeyWithIv = 21,    ///< encode_encrypt_IV_info, key version 2
    kNbrIndexKeyWithIvExt = 22, ///< encode_encrypt_IV_info, later key versions
};

class CIndexPacker {
public:
    /// Turns a number of `size` bytes from host order to big-endian, in place.
    static void swap(void* number, int size);
};

/// Tells the recorder how the media are encrypted.
class CEncrypt_info : public CIndexPacker {
public:
    static constexpr int kFixedLength = 15;       ///< Without the random bytes.
    static constexpr int kFixedLengthWithIv = 19; ///< Without the random and IV bytes.

    static int encode_encrypt_info(uint8_t* buffer, int& length, uint8_t mode, uint32_t meetingKey, uint32_t siteId,
                                   uint32_t confId, uint16_t randomLength, const uint8_t* random);

    static int encode_encrypt_IV_info(uint8_t* buffer, int& length, uint8_t mode, uint32_t meetingKey, uint32_t siteId,
                                      uint32_t confId, uint16_t randomLength, const uint8_t* random, uint32_t ivLength,
                                      const uint8_t* iv);
};

/// Tells the recorder whom the recording belongs to.
class CAudioUserinfoNBRIndex : public CIndexPacker {
public:
    static constexpr int kFixedLength = 10; ///< Without the name.

    static int encode_user_info(uint8_t* buffer, int& length, uint32_t nodeId, uint32_t userId, uint16_t nameLength,
                                const char* name);
};
