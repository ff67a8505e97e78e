/*
 * Keeps bytes in a chain of blocks, each with a read and a write pointer. Write fills this block
 * alone, while Read, Peek, GetChainedLength and DuplicateChained follow m_next through the chain.
 * Read lets Peek check and copy first and moves the read pointers only after that succeeds.
 */
#include "framework/MessageBlock.h"

#include "framework/Trace.h"

#include <algorithm>

CCmMessageBlock::CCmMessageBlock(uint32_t size, const void* data, uint32_t flags, uint32_t advance) : m_Flag(flags)
{
    // Borrowed bytes leave m_storage empty, so WRITE_LOCKED must make Write return before it
    // measures a position from that storage. The caller keeps the bytes alive as long as the block
    // uses them.
    if (data && (flags & DONT_DELETE)) {
        m_Flag |= WRITE_LOCKED;
        m_pReadPtr = static_cast<const uint8_t*>(data);
    } else {
        m_storage = data ? MakeSecret(data, size) : SecretBytes(size);
        m_pReadPtr = m_storage.data();
    }
    m_pWritePtr = m_pReadPtr + std::min(advance, size);
}

CmResult CCmMessageBlock::Write(const void* source, uint32_t count, uint32_t* written)
{
    if (written)
        *written = 0;
    if (m_Flag & WRITE_LOCKED)
        return CM_ERROR_NOT_AVAILABLE;
    if (!source && count != 0)
        return CM_ERROR_INVALID_ARG;
    const size_t position = m_pWritePtr - m_storage.data();
    // All or nothing: with 8 of 10 bytes filled, a count of 3 is refused and nothing is stored.
    // Reading does not give room back.
    if (count > m_storage.size() - position)
        return CM_ERROR_PARTIAL_DATA;

    std::copy_n(static_cast<const uint8_t*>(source), count, m_storage.data() + position);
    m_pWritePtr += count;
    if (written)
        *written = count;
    return CM_OK;
}

CmResult CCmMessageBlock::Read(void* target, uint32_t count, uint32_t* read, bool advance)
{
    const CmResult result = Peek(static_cast<uint8_t*>(target), count);
    if (read)
        *read = result == CM_OK ? count : 0;
    if (result != CM_OK || !advance)
        return result;

    // With 3 and 5 unread bytes in two blocks, a Read of 4 takes 3 and then 1, leaving 0 and 4.
    for (CCmMessageBlock* block = this; block; block = block->m_next.get()) {
        const uint32_t step = std::min(count, block->GetTopLevelLength());
        block->m_pReadPtr += step;
        count -= step;
    }
    return CM_OK;
}

CmResult CCmMessageBlock::Peek(uint8_t* target, uint32_t count) const
{
    if (m_Flag & READ_LOCKED)
        return CM_ERROR_NOT_AVAILABLE;
    if (count > GetChainedLength())
        return CM_ERROR_PARTIAL_DATA;

    // A null target skips the copying but not the checks above, so Read can pass over bytes
    // without storing them.
    for (const CCmMessageBlock* block = this; block && target; block = block->m_next.get()) {
        const uint32_t step = std::min(count, block->GetTopLevelLength());
        target = std::copy_n(block->m_pReadPtr, step, target);
        count -= step;
    }
    return CM_OK;
}

void CCmMessageBlock::Append(std::unique_ptr<CCmMessageBlock> block)
{
    CCmMessageBlock* last = this;
    while (last->m_next)
        last = last->m_next.get();
    last->m_next = std::move(block);
}

uint32_t CCmMessageBlock::GetChainedLength() const
{
    uint32_t length = 0;
    for (const CCmMessageBlock* block = this; block; block = block->m_next.get())
        length += block->GetTopLevelLength();
    return length;
}

uint32_t CCmMessageBlock::GetTopLevelLength() const
{
    if (m_pWritePtr < m_pReadPtr)
        CM_ASSERT_FAILED("m_pWritePtr >= m_pReadPtr");
    return static_cast<uint32_t>(m_pWritePtr - m_pReadPtr);
}

const char* CCmMessageBlock::GetTopLevelReadPtr() const
{
    if (m_Flag & READ_LOCKED) {
        CM_ASSERT_FAILED("CM_BIT_DISABLED(m_Flag, READ_LOCKED)");
        return nullptr;
    }
    return reinterpret_cast<const char*>(m_pReadPtr);
}

CCmMessageBlock* CCmMessageBlock::DuplicateChained() const
{
    // Joins the chain's unread bytes into one block that the caller must delete. Dropping the
    // flags other than READ_LOCKED lets Write fill it; Peek is no use here, as it refuses a
    // read-locked block.
    auto copy = std::make_unique<CCmMessageBlock>(GetChainedLength(), nullptr, m_Flag & READ_LOCKED);
    for (const CCmMessageBlock* block = this; block; block = block->m_next.get())
        copy->Write(block->m_pReadPtr, block->GetTopLevelLength());
    return copy.release();
}
