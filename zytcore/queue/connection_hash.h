// The established connections of a port by socket id. Receiver thread only.
#pragma once

#include "zytcore/queue/connection.h"

#include <cstdint>
#include <unordered_map>

namespace zyt {

/// It does not keep the connections alive: each is removed before its owner lets go.
class CHash {
public:
    /// Packets come in runs for one connection, so the last answer is kept at hand.
    Connection* lookup(int32_t id)
    {
        if (id != lastId_ || !last_) {
            const auto found = connections_.find(id);
            lastId_ = id;
            last_ = found == connections_.end() ? nullptr : found->second;
        }
        return last_;
    }

    void insert(Connection& connection)
    {
        last_ = nullptr;
        connections_[connection.id()] = &connection;
    }

    void remove(const Connection& connection)
    {
        if (lookup(connection.id()) == &connection)
            connections_.erase(connection.id());
        last_ = nullptr;
    }

private:
    std::unordered_map<int32_t, Connection*> connections_;
    int32_t lastId_ = 0;
    Connection* last_ = nullptr;
};

} // namespace zyt
