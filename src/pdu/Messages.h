#pragma once

// Every control message, and the choice of the class that decodes a received one.

#include "pdu/ConferenceMessages.h"
#include "pdu/HybridMessages.h"
#include "pdu/IgnoredMessages.h"
#include "pdu/IndexPayloads.h"
#include "pdu/MmNbrAppPdu.h"
#include "pdu/MmSessionSelectChange.h"
#include "pdu/ProbeMessages.h"
#include "pdu/StatusMessages.h"
#include "pdu/UserInfoMessages.h"

#include <memory>
#include <span>

/// Decodes a received message with the class that its first byte selects. Never null.
///
/// When GetType() of the result is a wire type, the result is of that type's class. Otherwise it is a bad-message
/// marker, or 0 for an empty block and for a type that has no decoder.
std::unique_ptr<IStreamDataPacket> DecodeMessage(CCmMessageBlock& block);
std::unique_ptr<IStreamDataPacket> DecodeMessage(std::span<const uint8_t> bytes);
