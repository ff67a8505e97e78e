#pragma once

#include "framework/Mutex.h"

#include <atomic>
#include <cstdint>

/// A lock-free counter; the mutex type only says that several threads may use it.
template <typename Mutex>
class CCmAtomicOperationT {
public:
    explicit CCmAtomicOperationT(int32_t value = 0) : m_value(value) {}

    int32_t operator++() { return ++m_value; }
    int32_t operator--() { return --m_value; }
    int32_t GetValue() const { return m_value; }

private:
    std::atomic<int32_t> m_value;
};

/// Base of an object that ends with its last reference. It starts with none: its creator takes the first.
template <typename Mutex>
class CCmReferenceControlT {
public:
    virtual ~CCmReferenceControlT() = default;
    virtual void OnReferenceDestory() { delete this; }

    uint32_t AddReference() { return ++m_references; }
    uint32_t GetReference() const { return m_references.GetValue(); }

    uint32_t ReleaseReference()
    {
        const int32_t left = --m_references;
        if (left == 0)
            OnReferenceDestory();
        return left;
    }

private:
    CCmAtomicOperationT<Mutex> m_references;
};
