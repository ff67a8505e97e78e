#pragma once

// The three messages in which the server says who is speaking.

#include "pdu/StreamDataPacket.h"

#include <vector>

struct SelectChange {
    static constexpr uint32_t kActiveSpeaker = 0;

    uint32_t kind = 0; ///< Only kActiveSpeaker means anything to the client.
    CMmSID user;
    uint32_t value = 0;
    uint32_t secondValue = 0; ///< Type 179 only.
    uint32_t nodeId = 0;      ///< Type 179 only.
    uint32_t fourthValue = 0; ///< In neither message.
};
using SelectChangeList = std::vector<SelectChange>;

/// Appends the entries of a change list to a list that it does not own.
class CSelectChangeDecoder {
public:
    /// Returns 0, STREAM_RESULT_DECODE_FAILED when the list is cut short, or STREAM_RESULT_NULL_TARGET.
    uint32_t Decode(CCmMessageBlock& block);

protected:
    enum class Layout {
        Plain,
        Extended,
    };

    CSelectChangeDecoder(SelectChangeList* list, Layout layout)
        : m_changeInfo(list), m_count(list ? static_cast<uint16_t>(list->size()) : 0), m_layout(layout)
    {}

public:
    /// The count of the last list read, or the size of the list when nothing has been read yet.
    uint16_t GetCount() const { return m_count; }

private:
    SelectChangeList* m_changeInfo;
    uint16_t m_count;
    Layout m_layout;
};

class CSelectChangePdu2 : public CSelectChangeDecoder {
public:
    explicit CSelectChangePdu2(SelectChangeList* list = nullptr) : CSelectChangeDecoder(list, Layout::Plain) {}
};

class CSelectChangePduExt : public CSelectChangeDecoder {
public:
    explicit CSelectChangePduExt(SelectChangeList* list = nullptr) : CSelectChangeDecoder(list, Layout::Extended) {}
};

/// What the two change-list messages have in common. One that fails to decode keeps its type.
class CChangeListPdu : public IStreamDataPacket {
public:
    /// Null until the message has been decoded whole.
    const SelectChangeList* GetSelectChanges() const { return m_decoded ? &m_changes : nullptr; }

protected:
    using IStreamDataPacket::IStreamDataPacket;

    /// Reads nothing once it has succeeded.
    bool DecodeWith(CSelectChangeDecoder decoder, CCmMessageBlock& block);

    SelectChangeList m_changes;

private:
    bool m_decoded = false;
};

/// Type 205: speakers by user id.
class CMmPduActiveChangeNotify : public CChangeListPdu {
public:
    CMmPduActiveChangeNotify() : CChangeListPdu(MMMSG_TYPE_ACTIVE_CHANGE_NOTIFY) {}

    bool Decode(CCmMessageBlock& block) { return DecodeWith(CSelectChangePdu2(&m_changes), block); }
};

/// Type 179: speakers with their node ids.
class CMmPduActiveChangeNotifyExt : public CChangeListPdu {
public:
    CMmPduActiveChangeNotifyExt() : CChangeListPdu(MMMSG_TYPE_ACTIVE_CHANGE_NOTIFY_EXT) {}

    bool Decode(CCmMessageBlock& block) { return DecodeWith(CSelectChangePduExt(&m_changes), block); }
};

/// Type 181: speakers as JSON for the host. A text above 1024 bytes comes out empty.
class CMmNewASNPdu : public IStreamDataPacket {
public:
    explicit CMmNewASNPdu(CCmMessageBlock& block);

    CCmString GetASNInfo() const { return m_text; }

private:
    CCmString m_text;
};
