#pragma once

#include "util/FuncParam.h"

#include <initializer_list>

namespace jvoutil {

/// Logs "<function> -- begin:" with the given parameters now, and "<function> -- end!" when it
/// leaves its scope.
class VYX_EXPORT LogFunction {
public:
    /// The value of the first parameter names the function.
    template <class... Params>
    explicit LogFunction(const FuncParam& function, const Params&... params) : m_function(function.value())
    {
        writeBegin({&params...});
    }
    ~LogFunction();

    LogFunction(const LogFunction&) = delete;
    LogFunction& operator=(const LogFunction&) = delete;

private:
    void writeBegin(std::initializer_list<const FuncParam*> params) const;

    std::string m_function;
};

} // namespace jvoutil
