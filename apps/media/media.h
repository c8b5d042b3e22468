// Media: sources that deliver chunks of data from an endpoint, and targets that take chunks to one.
// A medium belongs to one thread at a time, and is closed by destroying it.
//
//   zyt://[host]:port?...   a connection, as caller, listener or in rendezvous   zyt_common.h
//   udp://[host]:port?...   datagrams, unicast or IPv4 multicast                 udp_media.h
//   file://con              standard input or output; also file://console        console_media.h
#pragma once

#include "apps/support/uri.h"

#include <zyt/zyt.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

/// A call to the library or to the system has failed while a medium was being set up.
class TransmissionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One chunk. Reading into the same packet again reuses its storage.
struct MediaPacket {
    std::vector<char> payload;
    int64_t time = 0; ///< Microseconds on the clock of zyt_time_now.
};

struct Location {
    /// Empty unless a `Create` made the medium.
    UriParser uri;
};

class Source : public Location {
public:
    /// Opens the source that `uri` names; null if it names none. Throws std::invalid_argument for a port outside
    /// 1024..65535, and whatever the medium's constructor throws.
    static std::unique_ptr<Source> Create(const std::string& uri);

    virtual ~Source() = default;

    /// Reads up to `chunk` bytes and returns their number. With 0 or less the payload is empty, and `End` tells the end
    /// from a pause. Only the console blocks. Statistics reports that fall due go to `out`.
    virtual int Read(size_t chunk, MediaPacket& packet, std::ostream& out = std::cout) = 0;
    virtual bool IsOpen() = 0;
    /// No more data will arrive. What a connection has already received can still be read for a while.
    virtual bool End() = 0;
    virtual void Close() {}

    /// What to poll: a library socket or a system descriptor, each -1 if the medium has none.
    virtual ZYTSOCKET GetZYTSocket() const { return ZYT_INVALID_SOCK; }
    virtual int GetSysSocket() const { return -1; }

    /// For a listener whose socket is ready to read: takes the waiting caller. False for a medium without connections.
    virtual bool AcceptNewClient() { return false; }
};

class Target : public Location {
public:
    /// As `Source::Create`.
    static std::unique_ptr<Target> Create(const std::string& uri);

    virtual ~Target() = default;

    /// Returns the bytes taken, or -1; `Broken` then tells the end from a full buffer. Only the console blocks.
    /// `src_time` is when the data arose, as in MediaPacket, or 0 for now. Reports that fall due go to `out`.
    virtual int Write(const char* data, size_t size, int64_t src_time, std::ostream& out = std::cout) = 0;
    virtual bool IsOpen() = 0;
    virtual bool Broken() = 0;
    virtual void Close() {}
    /// The bytes that were written and have yet to reach the peer.
    virtual size_t Still() { return 0; }

    /// These three are as for a source.
    virtual ZYTSOCKET GetZYTSocket() const { return ZYT_INVALID_SOCK; }
    virtual int GetSysSocket() const { return -1; }
    virtual bool AcceptNewClient() { return false; }
};
