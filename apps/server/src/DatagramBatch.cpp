/*
 * Sends the queued datagrams in bulk, resuming after a partial send, and keeps the entries'
 * storage for reuse.
 */
#include "DatagramBatch.h"

namespace server {

void DatagramBatch::Send(asio::ip::udp::socket& socket)
{
    m_open = false;
    // Sized before the loop, since each header points into `m_pieces` and a later reallocation
    // would leave it dangling.
    m_headers.resize(m_count);
    m_pieces.resize(m_count);
    for (size_t i = 0; i < m_count; ++i) {
        Entry& entry = m_entries[i];
        m_pieces[i] = {entry.buffer.data(), entry.length};
        m_headers[i] = {};
        m_headers[i].msg_hdr.msg_name = entry.to.data();
        m_headers[i].msg_hdr.msg_namelen = static_cast<socklen_t>(entry.to.size());
        m_headers[i].msg_hdr.msg_iov = &m_pieces[i];
        m_headers[i].msg_hdr.msg_iovlen = 1;
    }
    for (size_t sent = 0; sent < m_count;) {
        const int count = sendmmsg(socket.native_handle(), m_headers.data() + sent,
                                   static_cast<unsigned>(m_count - sent), MSG_DONTWAIT);
        if (count > 0) {
            // With 5 queued and 3 taken, the next call starts at index 3.
            sent += static_cast<size_t>(count);
            continue;
        }
        // A full send buffer, or a datagram that the system refused: that one goes alone, as it did before.
        asio::error_code ignored;
        // Stepping past the entry even when its send fails is what ends the loop.
        const Entry& entry = m_entries[sent++];
        socket.send_to(asio::buffer(entry.buffer.data(), entry.length), entry.to, 0, ignored);
    }
    m_count = 0;
}

} // namespace server
