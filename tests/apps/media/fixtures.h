// What the tests of the media share.
#pragma once

#include "apps/media/media.h"
#include "apps/media/settings.h"
#include "apps/support/verbose.h"
#include "tests/support/loopback.h"
#include "tests/support/wait.h"

#include <gmock/gmock.h>

#include <sstream>

namespace zyt::test {

using testing::HasSubstr;
using testing::Not;

inline constexpr size_t CHUNK = ZYT_LIVE_MAX_PLSIZE;

/// A medium is told its port, so the system cannot pick one for it. This holds a port on 127.0.0.1, which keeps it from
/// every other test, and offers the same port on another loopback host.
class Endpoint {
public:
    static constexpr const char* HOST = "127.77.0.1";

    int port() const { return holder_.address().port(); }
    Address address() const { return Address::ipv4(ntohl(inet_addr(HOST)), holder_.address().port()); }

    std::string uri(const std::string& scheme, const std::string& query = "", const std::string& host = HOST) const
    {
        return scheme + "://" + host + ':' + std::to_string(port()) + '?' + query;
    }

private:
    LoopbackSocket holder_;
};

/// Puts the media's settings back after each test.
class MediaTest : public testing::Test {
protected:
    ~MediaTest() override
    {
        transmit_chunk_size = CHUNK;
        transmit_stats_writer = nullptr;
        transmit_stats_report = transmit_bw_report = 0;
        transmit_total_stats = g_stats_are_printed_to_stdout = false;
        Verbose::on = false;
        Verbose::cverb = &std::cerr;
    }

    void beVerbose()
    {
        Verbose::on = true;
        Verbose::cverb = &verbose;
    }

    std::ostringstream verbose;
};

/// What `action` writes to standard error.
template <typename Action>
std::string standardErrorOf(Action action)
{
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(action());
    return testing::internal::GetCapturedStderr();
}

/// The kind and the text of what `action` throws.
template <typename Action>
std::string failureOf(Action action)
try {
    action();
    return "nothing";
} catch (const TransmissionError& error) {
    return std::string("transmission: ") + error.what();
} catch (const std::runtime_error& error) {
    return std::string("runtime: ") + error.what();
} catch (const std::invalid_argument& error) {
    return std::string("argument: ") + error.what();
} catch (const std::out_of_range& error) {
    return std::string("range: ") + error.what();
}

/// Waits for the next chunk. Its payload is empty if none comes.
inline MediaPacket nextPacket(Source& source, std::ostream& reports = std::cout)
{
    MediaPacket packet;
    int count = 0;
    EXPECT_TRUE(eventually([&] { return (count = source.Read(CHUNK, packet, reports)) > 0; }));
    EXPECT_EQ(count, std::ssize(packet.payload));
    return packet;
}

inline void write(Target& target, const Bytes& bytes, int64_t time = 0, std::ostream& reports = std::cout)
{
    EXPECT_EQ(target.Write(bytes.data(), bytes.size(), time, reports), std::ssize(bytes));
}

inline bool becomesConnected(ZYTSOCKET socket)
{
    return eventually([&] { return zyt_getsockstate(socket) == ZYT_SOCK_CONNECTED; });
}

/// Accepts as an application does: once the listener is ready.
template <typename Medium>
void acceptCaller(Medium& medium)
{
    const int container = zyt_epoll_create();
    zyt_epoll_add_usock(container, medium.GetZYTSocket(), nullptr);
    ZYT_EPOLL_EVENT_STR event{};
    EXPECT_EQ(zyt_epoll_uwait(container, &event, 1, std::chrono::milliseconds(PATIENCE).count()), 1);
    zyt_epoll_release(container);
    EXPECT_TRUE(medium.AcceptNewClient());
}

/// A query with which neither a packet nor the connection is given up on a slow machine.
inline const std::string PATIENT = "tlpktdrop=no&snddropdelay=-1&conntimeo=30000&peeridletimeo=90000&";

} // namespace zyt::test
