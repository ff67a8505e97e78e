#pragma once

#include "settings/Globals.h"
#include "util/LoggingFixture.h"

#include <vyxaudio/Library.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace test {

/// A host's storage: it keeps the values by path and key, as the host would between two runs.
class MemoryStorage : public jvoutil::ILocalStorage {
public:
    bool saveAsStringWithPath(const std::string& path, const std::string& key, const std::string& value) override
    {
        std::lock_guard lock(m_mutex);
        m_values[path][key] = value;
        m_operations.push_back("save " + key + "=" + value);
        return true;
    }

    bool deleteKeyWithPath(const std::string& path, const std::string& key) override
    {
        std::lock_guard lock(m_mutex);
        m_values[path].erase(key);
        m_operations.push_back("delete " + key);
        return true;
    }

    /// The values below one path.
    std::map<std::string, std::string> Values(const std::string& path = kAudioSettingsPath) const
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_values.find(path);
        return found == m_values.end() ? std::map<std::string, std::string>{} : found->second;
    }

    /// Every save and delete in order, such as "save QORPlay.nWaveID=12" or "delete QORTEPlay.nSpkExist".
    std::vector<std::string> Operations() const
    {
        std::lock_guard lock(m_mutex);
        return m_operations;
    }

    void ClearOperations()
    {
        std::lock_guard lock(m_mutex);
        m_operations.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::map<std::string, std::string>> m_values;
    std::vector<std::string> m_operations;
};

} // namespace test

/// Starts every test from the settings of a fresh process, with a storage set and the lines captured.
class SettingsFixture : public LoggingFixture {
protected:
    SettingsFixture()
    {
        StdAudioRegValue defaults;
        MMSetAudioRegValue(&defaults);
        g_pLocalStorage = &storage;
        log->Clear();
    }

    ~SettingsFixture() override
    {
        g_pLocalStorage = nullptr;
        StdAudioRegValue defaults;
        MMSetAudioRegValue(&defaults);
    }

    static StdAudioRegValue Settings() { return g_RegValue.Load(); }

    test::MemoryStorage storage;
};
