#pragma once

#include "DatagramBatch.h"
#include "Room.h"
#include "server/Server.h"

#include <asio/io_context.hpp>
#include <asio/ssl/context.hpp>

#include <chrono>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>

namespace server {

class Peer;

constexpr uint32_t kFirstUserId = 1001;

/// Everything of one running server; lives on its thread.
struct Hub {
    const Config& config;
    asio::io_context& io;
    asio::ssl::context& tls;
    asio::ip::udp::socket& udpSocket;
    DatagramBatch batch;
    std::set<std::shared_ptr<Peer>> peers;
    std::map<wire::RoomId, Room> rooms;
    std::map<uint64_t, Peer*> byToken;
    uint64_t droppedDatagrams = 0;
    std::list<Peer*> strangers; ///< the connections that have not shown the ticket, oldest first
    size_t mostStrangers = 0;   ///< since there were none
    uint32_t nextUserId = kFirstUserId;
    uint32_t nextSessionId = 1;
    uint32_t nextChannel = 1;
    /// Those whose roster changes wait for the next turn of the thread, which tells each a frame in turn.
    std::deque<std::weak_ptr<Peer>> rosterLine;
    size_t rosterTold = 0;                                 ///< on this turn, in bytes of entries
    bool rosterTurnPosted = false;                         ///< the next turn's start
    std::chrono::steady_clock::time_point rosterTurnStart; ///< when this turn began to tell of the roster
};

} // namespace server
