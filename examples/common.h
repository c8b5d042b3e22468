/* What the examples share: ending on an error, and the two ways to get a connection. */
#pragma once

#include <zyt/zyt.h>

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>

/* Passes the result of a Zyt call through, or ends the program with the call's error. */
static inline int64_t check(int64_t result, const char* what)
{
    if (result == ZYT_ERROR) {
        fprintf(stderr, "%s: %s\n", what, zyt_getlasterror_str());
        exit(EXIT_FAILURE);
    }
    return result;
}

static inline struct sockaddr_in parse_address(const char* host, const char* port)
{
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(port))};
    if (inet_pton(AF_INET, host, &address.sin_addr) != 1) {
        fprintf(stderr, "not an IPv4 address: %s\n", host);
        exit(EXIT_FAILURE);
    }
    return address;
}

static inline ZYTSOCKET create_socket(ZYT_TRANSTYPE mode)
{
    const ZYTSOCKET socket = (ZYTSOCKET)check(zyt_create_socket(), "socket");
    check(zyt_setsockflag(socket, ZYTO_TRANSTYPE, &mode, sizeof mode), "mode");
    return socket;
}

static inline ZYTSOCKET connect_to(ZYT_TRANSTYPE mode, const char* host, const char* port)
{
    const struct sockaddr_in address = parse_address(host, port);
    const ZYTSOCKET socket = create_socket(mode);
    check(zyt_connect(socket, (const struct sockaddr*)&address, sizeof address), "connect");
    return socket;
}

/* Waits for one caller. Port 0 lets the system choose. */
static inline ZYTSOCKET accept_one(ZYT_TRANSTYPE mode, const char* host, const char* port)
{
    struct sockaddr_in address = parse_address(host, port);
    int length = sizeof address;
    const ZYTSOCKET listener = create_socket(mode);
    check(zyt_bind(listener, (const struct sockaddr*)&address, length), "bind");
    check(zyt_listen(listener, 1), "listen");
    check(zyt_getsockname(listener, (struct sockaddr*)&address, &length), "getsockname");
    fprintf(stderr, "listening on port %d\n", ntohs(address.sin_port));

    const ZYTSOCKET connection = (ZYTSOCKET)check(zyt_accept(listener, NULL, NULL), "accept");
    zyt_close(listener);
    return connection;
}
