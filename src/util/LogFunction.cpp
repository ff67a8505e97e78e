#include "util/LogFunction.h"

#include "util/UtilityLog.h"

namespace jvoutil {

void LogFunction::writeBegin(std::initializer_list<const FuncParam*> params) const
{
    std::string text = m_function + " -- begin:";
    for (const FuncParam* param : params)
        param->appendString(text);
    UtilityLog().writeInfoLog(FuncParam(text));
}

LogFunction::~LogFunction()
{
    try {
        UtilityLog().writeInfoLog(FuncParam(m_function + " -- end!"));
    } catch (...) {
        // Out of a destructor, an exception of the host's logger would end the process.
    }
}

} // namespace jvoutil
