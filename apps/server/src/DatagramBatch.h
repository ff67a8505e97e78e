#pragma once

#include "conference/Wire.h"

#include <asio/ip/udp.hpp>

#include <deque>
#include <sys/socket.h>
#include <vector>

namespace server {

/// The datagrams that one relayed packet makes, which leave in one system call.
class DatagramBatch {
public:
    bool IsOpen() const { return m_open; }
    void Open() { m_open = true; }

    /// The buffer for the next datagram, which `Add` then counts in.
    wire::Datagram::Buffer& Next()
    {
        if (m_count == m_entries.size())
            m_entries.emplace_back();
        return m_entries[m_count].buffer;
    }

    void Add(const asio::ip::udp::endpoint& to, size_t length)
    {
        m_entries[m_count].to = to;
        m_entries[m_count].length = length;
        ++m_count;
    }

    /// Sends what was added, and closes the batch. An error costs only its datagram.
    void Send(asio::ip::udp::socket& socket);

private:
    struct Entry {
        wire::Datagram::Buffer buffer;
        asio::ip::udp::endpoint to;
        size_t length = 0;
    };

    bool m_open = false;
    std::deque<Entry> m_entries; ///< kept from packet to packet, so that relaying allocates nothing
    size_t m_count = 0;
    std::vector<mmsghdr> m_headers;
    std::vector<iovec> m_pieces;
};

} // namespace server
