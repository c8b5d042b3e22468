/* Copies one file in file mode: first its size as a line of text, then its contents. */
#include "common.h"

#include <string.h>
#include <sys/stat.h>

enum { HEADER_BYTES = 21, BLOCK_BYTES = 1 << 20 };

static int send_file(const char* host, const char* port, const char* path)
{
    struct stat file;
    if (stat(path, &file) != 0) {
        perror(path);
        return EXIT_FAILURE;
    }
    const ZYTSOCKET connection = connect_to(ZYT_TRANSTYPE_FILE, host, port);

    char header[HEADER_BYTES + 1];
    snprintf(header, sizeof header, "%20lld\n", (long long)file.st_size);
    check(zyt_send(connection, header, HEADER_BYTES), "send");
    int64_t offset = 0;
    check(zyt_sendfile(connection, path, &offset, file.st_size, BLOCK_BYTES), path);

    /* In file mode this waits until the peer has everything. */
    zyt_close(connection);
    return EXIT_SUCCESS;
}

static int receive_file(const char* host, const char* port, const char* path)
{
    const ZYTSOCKET connection = accept_one(ZYT_TRANSTYPE_FILE, host, port);

    /* The header was sent as one packet, and so comes in one piece. */
    char header[HEADER_BYTES + 1] = "";
    const int64_t header_bytes = check(zyt_recv(connection, header, HEADER_BYTES), "receive");
    const int64_t size = strtoll(header, NULL, 10);
    int64_t offset = 0;
    if (header_bytes != HEADER_BYTES ||
        check(zyt_recvfile(connection, path, &offset, size, BLOCK_BYTES), path) != size) {
        fprintf(stderr, "the sender has left early\n");
        return EXIT_FAILURE;
    }

    zyt_close(connection);
    return EXIT_SUCCESS;
}

int main(int argc, char** argv)
{
    if (argc == 5 && strcmp(argv[1], "send") == 0)
        return send_file(argv[2], argv[3], argv[4]);
    if (argc == 5 && strcmp(argv[1], "receive") == 0)
        return receive_file(argv[2], argv[3], argv[4]);
    fprintf(stderr, "usage: %s send|receive HOST PORT FILE\n", argv[0]);
    return EXIT_FAILURE;
}
