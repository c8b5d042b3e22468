/* Accepts one live stream and writes each message to standard output, 120 ms after it was sent. */
#include "common.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s HOST PORT\n", argv[0]);
        return EXIT_FAILURE;
    }
    const ZYTSOCKET connection = accept_one(ZYT_TRANSTYPE_LIVE, argv[1], argv[2]);

    char message[ZYT_LIVE_MAX_PLSIZE];
    int length;
    while ((length = zyt_recv(connection, message, sizeof message)) > 0) {
        if (fwrite(message, 1, (size_t)length, stdout) != (size_t)length || fflush(stdout) != 0) {
            perror("write");
            return EXIT_FAILURE;
        }
    }

    /* A live stream ends only when its connection does. */
    fprintf(stderr, "the stream has ended: %s\n", zyt_getlasterror_str());
    zyt_close(connection);
    return zyt_cleanup();
}
