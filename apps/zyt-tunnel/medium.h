// One end of a tunnel, or the listener: a socket of either kind behind blocking reads and writes.
//
// The main thread creates a medium. Then one engine reads it and the other writes it, and one of them closes it.
// Closing only ends the connection: the socket is released with the object, when both engines have left, so that its
// number cannot pass to another connection while they still use it.
#pragma once

#include "apps/support/uri.h"
#include "zytcore/runtime/address.h"
#include "zytcore/runtime/relaxed.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

class Medium {
public:
    enum Mode { MODE_LISTEN, MODE_CALL };
    enum ReadResult { READ_DATA, READ_END, READ_FAILED };

    /// What the peer should learn from a close: that it has had the whole stream, or that the stream was cut.
    enum Ending { END_CLEAN, END_CUT };

    struct TransmissionError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    struct ReadEOF : std::runtime_error {
        ReadEOF() : std::runtime_error("EOF while reading file: ") {}
    };

    /// Room for one read, allocated once and never cleared, so that only the pages in use cost memory.
    struct Buffer {
        explicit Buffer(size_t room) : bytes(std::make_unique_for_overwrite<char[]>(room)), capacity(room) {}

        std::unique_ptr<char[]> bytes;
        size_t capacity;
        size_t size = 0;
    };

    /// How long a peer that takes nothing is waited for once its tunnel is ending.
    static constexpr std::chrono::seconds STALL_LIMIT{180};

    /// A medium that listens, or one that is ready for `Connect`. Throws TransmissionError.
    static std::unique_ptr<Medium> Create(const std::string& uriText, size_t chunk, Mode mode);

    /// Throws TransmissionError unless the URI has a port of decimal digits from 1 to 65535, or 0 for a listener.
    static void CheckPort(const UriParser& uri, Mode mode);

    [[noreturn]] static void Error(const std::string& text);

    virtual ~Medium() = default;
    Medium(const Medium&) = delete;
    Medium& operator=(const Medium&) = delete;

    virtual const char* type() const = 0;
    /// The URI as it may be shown, without its secrets.
    std::string UriText() const;
    /// The type and a serial number, such as "zyt2".
    std::string IdText() const;

    /// Both block, and throw TransmissionError.
    virtual std::unique_ptr<Medium> Accept() = 0;
    virtual void Connect() = 0;

    /// The room that a read needs.
    virtual size_t ReadSize() const { return chunk_; }
    /// Waits for data, however long the peer is silent.
    ReadResult Read(Buffer& buffer);
    /// Writes all of the buffer, or throws TransmissionError.
    void Write(const Buffer& buffer);

    /// The peer will send nothing more, so a reader comes to the end without anyone's help.
    virtual bool PeerHasLeft() const = 0;

    /// Waits until the peer has what was written, for as long as it goes on taking it. Then ends the connection and
    /// wakes the blocked calls. Reads work until then: a peer that cannot get rid of its output may never take ours.
    virtual void Close(Ending ending) = 0;

    /// From now on a write fails when the peer has taken nothing for STALL_LIMIT. Any thread.
    void LimitStalls() { stallsLimited_ = true; }

    /// Makes reads and writes fail within WAKE_PERIOD, and a close impatient. Any thread; never blocks.
    void Interrupt() { broken_ = true; }

protected:
    static constexpr int BACKLOG = 5;

    /// The time-out of every blocking read and write, after which it looks whether it should go on.
    static constexpr std::chrono::seconds WAKE_PERIOD{1};

    /// Results of ReadInternal and WriteInternal beside a count of bytes.
    static constexpr int FAILED = -1;
    static constexpr int TIMED_OUT = -2;

    Medium(UriParser uri, size_t chunk);

    virtual void CreateListener() = 0;
    virtual void CreateCaller() = 0;

    /// One receiving call: the bytes received, 0 at the end of the stream, FAILED or TIMED_OUT.
    virtual int ReadInternal(std::span<char> room) = 0;
    /// One sending call: the bytes taken, or TIMED_OUT. Throws TransmissionError.
    virtual int WriteInternal(std::span<const char> data) = 0;

    /// The bytes that the peer has yet to acknowledge; 0 if there is no point in waiting for them.
    virtual size_t Still() const = 0;

    /// The medium for a connection that this listener has accepted.
    template <typename M, typename Socket>
    std::unique_ptr<M> CreateAcceptor(const zyt::sockaddr_any& peer, Socket socket) const
    {
        return std::make_unique<M>(UriParser(std::string(type()) + "://" + peer.str()), chunk_, std::move(socket));
    }

    /// Waits until nothing is `Still` on its way. False if that stalls, or lasts longer than `limit` in all.
    bool awaitDelivery(std::chrono::seconds limit = std::chrono::seconds::max()) const;

    bool Broken() const { return broken_; }
    const UriParser& uri() const { return uri_; }
    /// The address that the URI names. May block in the resolver.
    zyt::sockaddr_any resolve() const;

    [[noreturn]] static void callFailed(const std::string& call, const std::string& reason);

private:
    static int s_counter; ///< Only the main thread creates media.

    const int serial_;
    const UriParser uri_;
    const size_t chunk_;
    std::atomic<bool> broken_{false};
    zyt::Relaxed<bool> stallsLimited_{false};
};
