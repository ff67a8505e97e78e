#pragma once

#include "framework/Result.h"
#include "framework/Secret.h"

#include <cstdint>
#include <memory>

/// A buffer with a read and a write position, optionally followed by further blocks. A transfer moves all of its
/// bytes or none. Storage of its own is wiped when freed, since messages carry tickets and keys.
class CCmMessageBlock {
public:
    enum Flag : uint32_t {
        /// Use the given bytes in place; they must outlive the block.
        DONT_DELETE = 1 << 0,
        READ_LOCKED = 1 << 1,
        WRITE_LOCKED = 1 << 2,
    };

    /// Room for `size` bytes, of which the first `advance` count as written. `data`, when given, holds `size` bytes;
    /// they are copied unless the flags hold DONT_DELETE, which makes a block that can only be read.
    explicit CCmMessageBlock(uint32_t size, const void* data = nullptr, uint32_t flags = 0, uint32_t advance = 0);

    CCmMessageBlock(const CCmMessageBlock&) = delete;
    CCmMessageBlock& operator=(const CCmMessageBlock&) = delete;

    /// Appends to this block.
    CmResult Write(const void* source, uint32_t count, uint32_t* written = nullptr);
    /// Reads along the chain. A null target skips the bytes.
    CmResult Read(void* target, uint32_t count, uint32_t* read = nullptr, bool advance = true);

    /// Puts a block at the end of the chain.
    void Append(std::unique_ptr<CCmMessageBlock> block);

    /// The unread bytes of the whole chain.
    uint32_t GetChainedLength() const;
    /// The unread bytes of this block.
    uint32_t GetTopLevelLength() const;
    const char* GetTopLevelReadPtr() const;

    /// A copy of the chain's unread bytes in one block, to be freed with DestroyChained.
    CCmMessageBlock* DuplicateChained() const;
    void DestroyChained() { delete this; }

private:
    CmResult Peek(uint8_t* target, uint32_t count) const;

    SecretBytes m_storage;
    const uint8_t* m_pReadPtr;
    const uint8_t* m_pWritePtr;
    uint32_t m_Flag;
    std::unique_ptr<CCmMessageBlock> m_next;
};

struct MessageBlockDeleter {
    void operator()(CCmMessageBlock* block) const { block->DestroyChained(); }
};
/// Owns the result of DuplicateChained.
using MessageBlockPtr = std::unique_ptr<CCmMessageBlock, MessageBlockDeleter>;
