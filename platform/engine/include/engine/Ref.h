#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace qor {

/// Holds one reference on an object that has AddRef and Release.
///
///     Ref<IQorMediaDevice> device;
///     enumerator->GetDevice(0, device.Receive()); // takes over the reference handed out
///     Ref<IQorMediaTrackBase> kept(track);        // takes a reference of its own
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}

    /// Takes a reference of its own.
    explicit Ref(T* object) : m_object(object)
    {
        if (m_object)
            m_object->AddRef();
    }

    Ref(const Ref& other) : Ref(other.m_object) {}
    Ref(Ref&& other) noexcept : m_object(other.Detach()) {}

    template <class U>
    requires std::is_convertible_v<U*, T*> Ref(Ref<U> other) : m_object(other.Detach()) {}

    ~Ref() { Reset(); }

    Ref& operator=(Ref other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }

    /// Takes over a reference that the caller holds.
    static Ref Adopt(T* object)
    {
        Ref ref;
        ref.m_object = object;
        return ref;
    }

    void Reset()
    {
        if (T* object = Detach())
            object->Release();
    }

    /// Gives the reference to the caller, as when filling an out parameter.
    [[nodiscard]] T* Detach() { return std::exchange(m_object, nullptr); }

    /// Drops what is held and returns the address for an out parameter that carries a reference.
    T** Receive()
    {
        Reset();
        return &m_object;
    }

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    friend bool operator==(const Ref& a, const Ref& b) { return a.m_object == b.m_object; }
    friend bool operator==(const Ref& a, const T* b) { return a.m_object == b; }
    friend bool operator==(const Ref& a, std::nullptr_t) { return a.m_object == nullptr; }

private:
    T* m_object = nullptr;
};

/// Creates an object whose count starts at 0 and holds its first reference.
template <class T, class... Args>
Ref<T> MakeRef(Args&&... args)
{
    return Ref<T>(new T(std::forward<Args>(args)...));
}

} // namespace qor
