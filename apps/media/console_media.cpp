// Reading standard input and writing standard output.
#include "apps/media/console_media.h"

#include "apps/media/chunk.h"
#include "apps/media/settings.h"
#include "apps/support/verbose.h"

// Copies between the process's standard streams and the caller's buffers. Failures are not thrown;
// they stay in the stream state, which IsOpen, End and Broken look at.
int ConsoleSource::Read(size_t chunk, MediaPacket& packet, std::ostream&)
{
    // A short last block fails the stream, but its bytes have been read.
    const int count = readChunk(
        chunk, packet, [](char* buffer, int room) { return static_cast<int>(std::cin.read(buffer, room).gcount()); });
    if (count > 0)
        packet.time = zyt_time_now();
    return count;
}

ConsoleTarget::ConsoleTarget()
{
    // Text between the chunks would corrupt the output, so the object refuses to exist.
    if ((Verbose::on && Verbose::cverb == &std::cout) || g_stats_are_printed_to_stdout) {
        std::cerr << "ERROR: file://con with -v or -r or -s would result in mixing the data and text info.\n"
                  << "ERROR: HINT: you can stream through a FIFO (named pipe)\n";
        throw std::invalid_argument("incorrect parameter combination");
    }
}

int ConsoleTarget::Write(const char* data, size_t size, int64_t, std::ostream&)
{
    const int count = countable(size);
    // Once a write has failed the stream tests false, so later writes return -1 too.
    return std::cout.write(data, count) ? count : -1;
}
