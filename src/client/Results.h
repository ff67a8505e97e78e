#pragma once

// What the client's operations return to the host.

inline constexpr int kClientOk = 0;
inline constexpr int kClientFailed = -1;
inline constexpr int kClientMissingObject = 2; ///< a null argument, or no session object
inline constexpr int kClientRefused = 4;       ///< the wrong mode, or an argument that cannot be used
