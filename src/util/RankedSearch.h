#pragma once

#include <span>
#include <string_view>

namespace jvoutil {

/// Searches a text for the highest-ranking of several marks, even where a lower one is nearer.
class RankedSearch {
public:
    /// Both must outlive the search. The first mark ranks highest.
    RankedSearch(std::string_view text, std::span<const std::string_view> marks) : m_text(text), m_marks(marks) {}

    /// The mark's position at or after from, or npos. Successive calls must not move backwards: a
    /// mark that has run out is never looked for again, which keeps a whole walk linear.
    size_t next(size_t from)
    {
        for (; !m_marks.empty(); m_marks = m_marks.subspan(1)) {
            if (const size_t at = m_text.find(m_marks.front(), from); at != std::string_view::npos)
                return at;
        }
        return std::string_view::npos;
    }

private:
    std::string_view m_text;
    std::span<const std::string_view> m_marks;
};

} // namespace jvoutil
