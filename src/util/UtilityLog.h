#pragma once

#include "util/LoggerUtil.h"

// The utility classes log under a module of their own, without the audio client's prefix.

namespace jvoutil {

inline LoggerUtil& UtilityLog()
{
    return *LoggerUtil::sharedInstance("JVOUtility");
}

} // namespace jvoutil

/// The calling function's qualified name, as a parameter of a structured line.
#define JVO_FUNCTION_NAME                                                                                              \
    ::jvoutil::FuncParam(::jvoutil::UtilityLog().getDetailedFuncName(__func__, __PRETTY_FUNCTION__))
