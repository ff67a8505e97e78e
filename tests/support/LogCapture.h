/*
 * Keeps the log lines written to it in memory, so that a test can count, search or compare them
 * afterwards. One mutex guards the list for writer and readers alike, so lines may arrive from
 * other threads while a test looks at them. A test that cares only about what comes next clears
 * the list first.
 */
#pragma once

#include <vyxaudio/Logger.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string_view>
#include <vector>

namespace test {

/// A host logger that keeps its lines; make it with std::make_shared. VYX_TEST_LOG=1 also prints them.
class LogCapture : public jvoutil::ILogger {
public:
    struct Line {
        jvoutil::log_level level;
        std::string module;
        std::string text;

        /// How a failing expectation shows the line.
        friend void PrintTo(const Line& line, std::ostream* out)
        {
            *out << static_cast<int>(line.level) << ' ' << line.module << " \"" << line.text << '"';
        }
    };

    void write(jvoutil::log_level level, const std::string& module, const std::string& text) override
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back({level, module, text});
        if (m_print)
            std::cerr << static_cast<int>(level) << ' ' << module << ' ' << text << '\n';
    }

    // Returns a copy, so the caller can walk it without the lock while more lines arrive.
    std::vector<Line> Lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    // Counts lines, not occurrences, and looks at the text alone, not at module or level.
    size_t Count(std::string_view text) const
    {
        std::lock_guard lock(m_mutex);
        return std::count_if(m_lines.begin(), m_lines.end(),
                             [&](const Line& line) { return line.text.find(text) != std::string::npos; });
    }

    // Takes no lock itself: Count does, and the mutex is not recursive.
    bool Contains(std::string_view text) const { return Count(text) > 0; }

    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    // Only the presence of the variable counts, so "0" prints too.
    const bool m_print = std::getenv("VYX_TEST_LOG") != nullptr;
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

} // namespace test
