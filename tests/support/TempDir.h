/*
 * Owns one uniquely named folder for the life of an object and builds paths inside it without
 * creating the files.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace test {

/// A private folder that is removed with everything in it.
class TempDir {
public:
    TempDir() : m_path(std::filesystem::temp_directory_path() / "vyx-test-XXXXXX")
    {
        // mkdtemp replaces the X's in place, so m_path holds the real name afterwards.
        if (!mkdtemp(m_path.data()))
            throw std::runtime_error("cannot make " + m_path);
    }
    ~TempDir()
    {
        // Keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // A copy would remove the folder while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + '/' + name; }

private:
    std::string m_path;
};

} // namespace test
