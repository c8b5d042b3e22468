/* Sends standard input as a live stream, at the pace at which it comes. */
#include "common.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s HOST PORT\n", argv[0]);
        return EXIT_FAILURE;
    }
    const ZYTSOCKET connection = connect_to(ZYT_TRANSTYPE_LIVE, argv[1], argv[2]);

    char message[ZYT_LIVE_DEF_PLSIZE];
    size_t length;
    while ((length = fread(message, 1, sizeof message, stdin)) > 0)
        check(zyt_send(connection, message, (int)length), "send");

    /* A live socket would close at once, without the last messages. */
    const struct linger linger = {.l_onoff = 1, .l_linger = 5};
    check(zyt_setsockflag(connection, ZYTO_LINGERTIME, &linger, sizeof linger), "linger");
    zyt_close(connection);
    return zyt_cleanup();
}
