#pragma once

using CmResult = int;

inline constexpr CmResult CM_OK = 0;
inline constexpr CmResult CM_ERROR_FAILURE = 10001;
inline constexpr CmResult CM_ERROR_INVALID_ARG = 10008;
/// The thread has been stopped, or the operation cannot be made from the calling thread.
inline constexpr CmResult CM_ERROR_NOT_AVAILABLE = 10009;
/// A message block has fewer bytes, or less room, than was asked for.
inline constexpr CmResult CM_ERROR_PARTIAL_DATA = 10013;
