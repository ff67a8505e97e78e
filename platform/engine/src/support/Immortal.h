#pragma once

namespace qor {

/// A static object that is never destroyed, for what other static objects use in their destructors.
template <class T>
union Immortal {
public:
    Immortal() : m_object() {}
    ~Immortal() {}

    T& operator*() { return m_object; }

private:
    T m_object;
};

} // namespace qor
