#pragma once

#include <string>
#include <utility>

/// A byte string that takes a null pointer as the empty text.
class CCmString : public std::string {
public:
    CCmString() = default;
    CCmString(const char* text) : std::string(text ? text : "") {}
    CCmString(const char* text, size_type length) : std::string(text ? text : "", text ? length : 0) {}
    CCmString(std::string text) : std::string(std::move(text)) {}

    CCmString& operator=(const char* text)
    {
        assign(text ? text : "");
        return *this;
    }
};
