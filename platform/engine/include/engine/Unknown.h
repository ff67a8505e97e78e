#pragma once

#include <vyxaudio/MediaTypes.h>

#include <atomic>
#include <cstdint>

namespace qor {

/// What the engine's operations return: kOk, or one of the failures below or in <vyxaudio/MediaTypes.h>.
using QorResult = int;

inline constexpr QorResult kOk = 0;
inline constexpr QorResult kFail = 0x46000001; ///< The generic failure.
inline constexpr QorResult kInvalidArgument = 0x46000003;
inline constexpr QorResult kNotSupported = 0x46000004; ///< Valid, but not a thing this engine does.
inline constexpr QorResult kNotFound = 0x46000005;
inline constexpr QorResult kWrongState = 0x46000006;
inline constexpr QorResult kBadPacket = 0x46000007;
inline constexpr QorResult kBadSdp = 0x46000008;
inline constexpr QorResult kCipherFailed = 0x46000009;

// What ciphers and renderers answer to the engine.
inline constexpr QorResult kNoInterface = 0x46004001;
inline constexpr QorResult kOutOfMemory = 0x46004002;
inline constexpr QorResult kNullPointer = 0x46004003; ///< A null buffer or a zero length.

/// Names an interface.
struct _tagUUID {
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    bool operator==(const _tagUUID&) const = default;
};

/// The base of every reference-counted engine object.
///
/// An object handed out through an out parameter carries one reference, which the receiver gives
/// back with Release (the few exceptions say so). An object passed as an argument carries none:
/// whoever keeps it calls AddRef. Both operations may be called on any thread.
class IQorUnknown {
public:
    /// Both return the new count.
    virtual unsigned long AddRef() = 0;
    virtual unsigned long Release() = 0;

protected:
    virtual ~IQorUnknown() = default;
};

/// Implements the counting for `Interface`. The count starts at 0: create with MakeRef (Ref.h).
template <class Interface>
class RefCounted : public Interface {
public:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    unsigned long AddRef() override { return m_references.fetch_add(1, std::memory_order_relaxed) + 1; }

    unsigned long Release() override
    {
        const unsigned long left = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    ~RefCounted() override = default;

private:
    std::atomic<unsigned long> m_references{0};
};

} // namespace qor
