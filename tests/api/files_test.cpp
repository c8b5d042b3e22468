/*
 * Sends files over a connection and compares what arrives on disk, for the zyt calls and their UDT
 * counterparts. The fixture gives each test a folder, a source file of 60,000 random bytes and a
 * fresh link. Both ends work in the same thread, so a send has to finish before its receive
 * starts.
 */
#include "tests/api/helpers.h"

#include <filesystem>

namespace zyt::test {
namespace {

using FileCall = int64_t(ZYTSOCKET, const char*, int64_t*, int64_t, int);

constexpr int BLOCK = 10'000;

class Files : public testing::Test {
protected:
    Files()
    {
        std::filesystem::create_directories(folder);
        store(source, contents);
    }

    ~Files() override { std::filesystem::remove_all(folder); }

    static void store(const std::string& path, const Bytes& bytes)
    {
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    static Bytes load(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(file), {});
    }

    /// Copies `size` bytes from `offset` of the source to the same place in the target.
    void copy(FileCall* send, FileCall* receive, int64_t offset, int64_t size)
    {
        int64_t sent = offset, received = offset;
        // The whole size must fit the buffers of the link, as nobody reads until this call
        // returns. Both calls advance the offset they are given to the end of the part.
        EXPECT_EQ(send(link.caller, source.c_str(), &sent, size, BLOCK), size);
        EXPECT_EQ(receive(link.accepted, target.c_str(), &received, size, BLOCK), size);
        EXPECT_EQ(sent, offset + size);
        EXPECT_EQ(received, offset + size);
    }

    const std::string folder = testing::TempDir() + "zyt-files-" + std::to_string(getpid());
    const std::string source = folder + "/source", target = folder + "/target";
    const Bytes contents = randomBytes(60'000);
    const Link link;
};

TEST_F(Files, ATransferReplacesTheFileOrResumesIt)
{
    for (const auto& [send, receive] : {std::pair{&zyt_sendfile, &zyt_recvfile}, {UDT::sendfile2, UDT::recvfile2}}) {
        // The old target is longer than the source and has other contents, so leftovers would
        // show. Receiving at offset 0 cuts it to 25,000 bytes, while receiving at 25,000 keeps
        // what is there and adds 35,000.
        store(target, randomBytes(100'000, 2));
        copy(send, receive, 0, 25'000);
        EXPECT_EQ(load(target).size(), 25'000u);
        copy(send, receive, 25'000, 35'000);
        EXPECT_EQ(load(target), contents);

        // With no target to resume, the file is created and the data still lands at its offset:
        // 59,000 + 1000 gives the full 60,000.
        std::filesystem::remove(target);
        copy(send, receive, 59'000, 1000);
        EXPECT_EQ(load(target).size(), contents.size());
    }
}

TEST_F(Files, StreamsOfTheCallerServeAsWell)
{
    std::fstream in(source, std::ios::in), out(target, std::ios::out);
    int64_t sent = 0, received = 0;
    // A size of -1 sends everything up to the end of the stream.
    EXPECT_EQ(UDT::sendfile(link.caller, in, sent, -1, BLOCK), 60'000);
    EXPECT_EQ(UDT::recvfile(link.accepted, out, received, 60'000, BLOCK), 60'000);
    // Closing flushes the stream; before that, load could miss the tail.
    out.close();
    EXPECT_EQ(load(target), contents);
}

TEST_F(Files, ATailThatTheDiskRefusesIsAFailure)
{
    // Every write to /dev/full fails for lack of space. Five bytes fit in a stream's buffer, so
    // the failure may show only when that is flushed, after all data was received.
    for (FileCall* receive : {zyt_recvfile, UDT::recvfile2}) {
        const Link fresh;
        fresh.caller.send(HELLO);
        int64_t offset = 0;
        EXPECT_EQ(errorOf(receive(fresh.accepted, "/dev/full", &offset, 5, BLOCK)), ZYT_E_WRITE);
    }
}

TEST_F(Files, BadArgumentsAreRefused)
{
    int64_t offset = 0;
    for (FileCall* transfer : {zyt_sendfile, zyt_recvfile, UDT::sendfile2, UDT::recvfile2}) {
        store(target, contents);
        EXPECT_EQ(errorOf(transfer(link.caller, nullptr, &offset, 1, BLOCK)), ZYT_E_BAD_PARAMS);
        EXPECT_EQ(errorOf(transfer(link.caller, target.c_str(), nullptr, 1, BLOCK)), ZYT_E_BAD_PARAMS);
        EXPECT_EQ(errorOf(transfer(UNKNOWN_SOCKET, target.c_str(), &offset, 1, BLOCK)), ZYT_E_BAD_SOCKET_ID);
    }

    const std::string nowhere = folder + "/missing/file";
    // The parent folder does not exist, so the file can be neither opened nor created. The error
    // differs between the zyt and the UDT call of the same direction.
    EXPECT_EQ(errorOf(zyt_sendfile(link.caller, nowhere.c_str(), &offset, 1, BLOCK)), ZYT_E_READ);
    EXPECT_EQ(errorOf(zyt_recvfile(link.caller, nowhere.c_str(), &offset, 1, BLOCK)), ZYT_E_SEEK_READ);
    EXPECT_EQ(errorOf(UDT::sendfile2(link.caller, nowhere.c_str(), &offset, 1, BLOCK)), ZYT_E_SEEK_READ);
    EXPECT_EQ(errorOf(UDT::recvfile2(link.caller, nowhere.c_str(), &offset, 1, BLOCK)), ZYT_E_WRITE);
}

} // namespace
} // namespace zyt::test
