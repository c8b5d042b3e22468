/*
 * The C interface of Zyt: reliable (file mode) and fixed-latency (live mode) transport over UDP.
 *
 * Every function may be called from any thread. A function blocks only where it says so. Unless it says otherwise it
 * returns 0 on success; on failure it returns ZYT_ERROR and leaves a ZYT_ERRNO code as the calling thread's last
 * error. A successful call does not reset the last error.
 *
 * Two errors are not listed with each function: ZYT_E_BAD_SOCKET_ID for a socket that is unknown or closed, and
 * ZYT_E_NO_BUFFER (or ZYT_E_UNKNOWN) when memory runs out. The lists leave out the prefix ZYT_E_.
 */
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

/** Marks what the shared library exports. */
#define ZYT_API __attribute__((visibility("default")))

#ifdef __cplusplus
/* Lets an enumeration hold any int, as it can in C. */
#define ZYT_ANY_INT : int
extern "C" {
#else
#define ZYT_ANY_INT
#endif

/* ---- Constants and records ---- */

/** A socket id, from 1 to 0x3FFFFFFF. */
typedef int32_t ZYTSOCKET;

#define ZYT_ERROR (-1)           /**< the result of a failed call */
#define ZYT_INVALID_SOCK (-1)    /**< the result of a failed call that returns a socket */
#define ZYT_LIVE_DEF_PLSIZE 1316 /**< the default size limit of a live message, in bytes */
#define ZYT_LIVE_MAX_PLSIZE 1456 /**< the most that this limit can be: 1500 less the IP, UDP and Zyt headers */

typedef enum ZYT_SOCKSTATUS ZYT_ANY_INT {
    ZYT_SOCK_INIT = 1,   /**< created */
    ZYT_SOCK_OPENED,     /**< bound */
    ZYT_SOCK_LISTENING,  /**< accepts connections */
    ZYT_SOCK_CONNECTING, /**< a connection attempt is under way */
    ZYT_SOCK_CONNECTED,  /**< carries data */
    ZYT_SOCK_BROKEN,     /**< the connection or the attempt has ended; also a listener that was just closed */
    ZYT_SOCK_CLOSING,    /**< never reported */
    ZYT_SOCK_CLOSED,     /**< closed, and about to be forgotten */
    ZYT_SOCK_NONEXIST    /**< no such socket */
} ZYT_SOCKSTATUS;

/** Error codes: a group times 1000, plus a detail. */
typedef enum ZYT_ERRNO ZYT_ANY_INT {
    ZYT_E_UNKNOWN = -1000,
    ZYT_SUCCESS = 0,

    ZYT_E_SETUP = 1000,
    ZYT_E_CONN_TIMEOUT = 1001,
    ZYT_E_CONN_REJECTED = 1002,
    ZYT_E_NO_SOCKET_RESOURCE = 1003,
    ZYT_E_SECURITY_ABORT = 1004,
    ZYT_E_CLOSED_IN_SETUP = 1005,

    ZYT_E_CONNECTION = 2000,
    ZYT_E_BROKEN = 2001,
    ZYT_E_NO_CONNECTION = 2002,

    ZYT_E_SYSTEMRES = 3000,
    ZYT_E_NO_THREAD = 3001,
    ZYT_E_NO_BUFFER = 3002,
    ZYT_E_NO_SYSOBJECT = 3003,

    ZYT_E_FILESYSTEM = 4000,
    ZYT_E_SEEK_READ = 4001,
    ZYT_E_READ = 4002,
    ZYT_E_SEEK_WRITE = 4003,
    ZYT_E_WRITE = 4004,

    ZYT_E_NOTSUP = 5000,
    ZYT_E_BOUND_SOCKET = 5001,
    ZYT_E_CONNECTED_SOCKET = 5002,
    ZYT_E_BAD_PARAMS = 5003,
    ZYT_E_BAD_SOCKET_ID = 5004,
    ZYT_E_UNBOUND_SOCKET = 5005,
    ZYT_E_NOT_LISTENING = 5006,
    ZYT_E_RENDEZVOUS_LISTEN = 5007,
    ZYT_E_RENDEZVOUS_UNBOUND = 5008,
    ZYT_E_MESSAGE_API = 5009,
    ZYT_E_BUFFER_API = 5010,
    ZYT_E_ALREADY_LISTENING = 5011,
    ZYT_E_MESSAGE_TOO_LARGE = 5012,
    ZYT_E_BAD_EPOLL_ID = 5013,
    ZYT_E_EPOLL_EMPTY = 5014,
    ZYT_E_PORT_NOT_REUSABLE = 5015,

    ZYT_E_AGAIN = 6000,
    ZYT_E_NO_SEND_SPACE = 6001,
    ZYT_E_NO_DATA = 6002,
    ZYT_E_XMIT_TIMEOUT = 6003,
    ZYT_E_EARLY_CONGESTION = 6004,

    ZYT_E_PEERERROR = 7000
} ZYT_ERRNO;

/** Why a connection attempt failed. */
typedef enum ZYT_REJECT_REASON ZYT_ANY_INT {
    ZYT_REJECT_UNKNOWN,    /**< no reason was given */
    ZYT_REJECT_SYSTEM,     /**< a system call failed */
    ZYT_REJECT_PEER,       /**< the peer refused */
    ZYT_REJECT_RESOURCE,   /**< memory or another resource ran out */
    ZYT_REJECT_ROGUE,      /**< the handshake was malformed */
    ZYT_REJECT_BACKLOG,    /**< the listener's queue is full */
    ZYT_REJECT_IPE,        /**< internal program error */
    ZYT_REJECT_CLOSE,      /**< the socket is being closed */
    ZYT_REJECT_VERSION,    /**< the peer is older than ZYTO_MINVERSION */
    ZYT_REJECT_RDVCOOKIE,  /**< both rendezvous sides drew the same cookie */
    ZYT_REJECT_BADSECRET,  /**< the passphrases differ */
    ZYT_REJECT_UNSECURE,   /**< only one side has a passphrase */
    ZYT_REJECT_MESSAGEAPI, /**< ZYTO_MESSAGEAPI differs */
    ZYT_REJECT_CONGESTION, /**< ZYTO_CONGESTION differs */
    ZYT_REJECT_FILTER,     /**< the packet filter settings do not agree */
    ZYT_REJECT_GROUP,      /**< the peer asked for a group */
    ZYT_REJECT_TIMEOUT,    /**< the peer did not answer */
    ZYT_REJECT_COUNT,
    ZYT_REJECT_APPLICATION = 1000 /**< the first of the reasons that applications define */
} ZYT_REJECT_REASON;

/** The state of the encryption keys of one direction. */
typedef enum ZYT_KM_STATE ZYT_ANY_INT {
    ZYT_KM_UNSECURED, /**< no encryption */
    ZYT_KM_SECURING,  /**< the keys are being exchanged */
    ZYT_KM_SECURED,   /**< both sides have the keys */
    ZYT_KM_NOSECRET,  /**< the stream is encrypted, and one side has no passphrase */
    ZYT_KM_BADSECRET  /**< the stream is encrypted, and the passphrases differ */
} ZYT_KM_STATE;

/** The values of ZYTO_TRANSTYPE. */
typedef enum ZYT_TRANSTYPE ZYT_ANY_INT {
    ZYT_TRANSTYPE_LIVE, /**< messages, delivered after a fixed latency or dropped; the default */
    ZYT_TRANSTYPE_FILE  /**< a reliable byte stream, with a close that lingers for up to 180 s */
} ZYT_TRANSTYPE;

/**
 * Socket options, each with its type, its default and when it may be set: before [bind], before [connect] or listen,
 * at [any] time, or never ([read] only). A bool is set as one byte or as an int32_t, and read as one byte. A text is
 * set with its length; it is read with a terminating zero that the length does not count.
 */
typedef enum ZYT_SOCKOPT ZYT_ANY_INT {
    ZYTO_MSS = 0,         /**< int32 1500 [bind]: largest IP packet, at least 76 bytes */
    ZYTO_SNDBLOCKING = 1, /**< bool on [any]: sending and a lingering close block */
    ZYTO_RCVBLOCKING = 2, /**< bool on [any]: receiving, accept and connect block */
    ZYTO_INITSEQ = 3,     /**< int32 [read]: initial sequence number */
    ZYTO_FC = 4,          /**< int32 25600 [connect]: most packets in flight, at least 32 */
    ZYTO_SNDBUF = 5,      /**< int32 [bind]: send buffer in bytes, 8192 packets by default */
    ZYTO_RCVBUF = 6,      /**< int32 [bind]: receive buffer in bytes, from 32 up to ZYTO_FC packets */
    ZYTO_LINGERTIME = 7,  /**< struct linger off [any]: how long a close waits for unsent data */
    ZYTO_UDPSNDBUF = 8,   /**< int32 65536 [bind]: send buffer of the UDP socket, bytes */
    ZYTO_UDPRCVBUF = 9,   /**< int32 12288000 [bind]: receive buffer of the UDP socket, bytes */
    ZYTO_RESERVED10 = 10,
    ZYTO_RESERVED11 = 11,
    ZYTO_RENDEZVOUSMODE = 12,   /**< bool off [connect]: both sides connect to each other */
    ZYTO_SENDTIMEOUT = 13,      /**< int32 -1 [any]: limit of a blocking send in ms, -1 for none */
    ZYTO_RECVTIMEOUT = 14,      /**< int32 -1 [any]: limit of a blocking receive in ms, -1 for none */
    ZYTO_SHAREPORT = 15,        /**< bool on [bind]: sockets with equal UDP settings may share the port */
    ZYTO_MAXBW = 16,            /**< int64 -1 [any]: bytes per second; -1 no limit, 0 follows ZYTO_INPUTBW */
    ZYTO_SOCKSTATE = 17,        /**< int32 [read]: a ZYT_SOCKSTATUS */
    ZYTO_EVENTS = 18,           /**< int32 [read]: the ZYT_EPOLL_OPT events that hold now */
    ZYTO_SNDBUFFERED = 19,      /**< int32 [read]: packets in the send buffer */
    ZYTO_RCVBUFFERED = 20,      /**< int32 [read]: packets ready in the receive buffer */
    ZYTO_SENDER = 21,           /**< bool off [connect]: this side sends (for version 4 handshakes) */
    ZYTO_TSBPDMODE = 22,        /**< bool on [connect]: deliver by timestamp, after the latency */
    ZYTO_LATENCY = 23,          /**< int32 [connect]: sets both latencies, reads as ZYTO_RCVLATENCY */
    ZYTO_INPUTBW = 24,          /**< int64 0 [any]: the source's bytes per second, 0 to measure them */
    ZYTO_OHEADBW = 25,          /**< int32 25 [any]: percent allowed above the input rate, 5 to 100 */
    ZYTO_PASSPHRASE = 26,       /**< text [connect]: 10 to 80 bytes, or empty; cannot be read */
    ZYTO_PBKEYLEN = 27,         /**< int32 0 [connect]: AES key bytes, 16, 24 or 32; 0 for no preference */
    ZYTO_KMSTATE = 28,          /**< int32 [read]: the sending ZYT_KM_STATE with ZYTO_SENDER, else the receiving */
    ZYTO_IPTTL = 29,            /**< int32 -1 [bind]: IP time to live, 1 to 255; -1 for the system's */
    ZYTO_IPTOS = 30,            /**< int32 -1 [bind]: IP type of service; -1 for the system's */
    ZYTO_TLPKTDROP = 31,        /**< bool on [connect]: drop packets that come too late */
    ZYTO_SNDDROPDELAY = 32,     /**< int32 0 [any]: extra ms before the sender drops; -1 for never */
    ZYTO_NAKREPORT = 33,        /**< bool on [connect]: repeat loss reports */
    ZYTO_OWNVERSION = 34,       /**< int32 [connect]: the version announced, ZYT_DEF_VERSION by default */
    ZYTO_PEERPROTOVERSION = 35, /**< int32 [read]: the version that the peer announced */
    ZYTO_CONNTIMEO = 36,        /**< int32 3000 [connect]: limit of a connect in ms; ten times that in rendezvous */
    ZYTO_DRIFTTRACER = 37,      /**< bool on [any]: follow the drift of the sender's clock */
    ZYTO_MININPUTBW = 38,       /**< int64 0 [any]: floor of the measured input rate, bytes per second */
    ZYTO_RESERVED39 = 39,
    ZYTO_SENDKMSTATE = 40,        /**< int32 [read]: the sending ZYT_KM_STATE */
    ZYTO_RECVKMSTATE = 41,        /**< int32 [read]: the receiving ZYT_KM_STATE */
    ZYTO_LOSSMAXTTL = 42,         /**< int32 0 [any]: most packets of reordering before a gap is reported */
    ZYTO_RCVLATENCY = 43,         /**< int32 120 [connect]: ms by which this side delays what it receives */
    ZYTO_PEERLATENCY = 44,        /**< int32 0 [connect]: the least latency asked of the peer, ms */
    ZYTO_MINVERSION = 45,         /**< int32 0x010000 [connect]: the oldest peer version accepted */
    ZYTO_STREAMID = 46,           /**< text [connect]: up to 512 bytes that a caller passes to the listener */
    ZYTO_CONGESTION = 47,         /**< text "live" [connect]: "live" or "file"; length -1 for a C string */
    ZYTO_MESSAGEAPI = 48,         /**< bool on [connect]: messages, as against a byte stream */
    ZYTO_PAYLOADSIZE = 49,        /**< int32 1316 [connect]: largest live message; 0 for a whole packet */
    ZYTO_TRANSTYPE = 50,          /**< int32 [bind]: applies the presets of a ZYT_TRANSTYPE; cannot be read */
    ZYTO_KMREFRESHRATE = 51,      /**< int32 0 [connect]: packets sent with one key; 0 for 2^24 */
    ZYTO_KMPREANNOUNCE = 52,      /**< int32 0 [connect]: packets by which keys overlap, less than half of
                                       ZYTO_KMREFRESHRATE; 0 for 65536, or for the most allowed if that is less,
                                       and refused if the most allowed is less than 4096 */
    ZYTO_ENFORCEDENCRYPTION = 53, /**< bool on [connect]: refuse a peer whose passphrase differs */
    ZYTO_IPV6ONLY = 54,           /**< int32 -1 [bind]: IPV6_V6ONLY; -1 for the system's */
    ZYTO_PEERIDLETIMEO = 55,      /**< int32 5000 [connect]: ms of silence that break the connection */
    ZYTO_BINDTODEVICE = 56,       /**< text [bind]: network device, up to 15 bytes; length -1 for a C string */
    ZYTO_RESERVED57 = 57,
    ZYTO_RESERVED58 = 58,
    ZYTO_RESERVED59 = 59,
    ZYTO_PACKETFILTER = 60,   /**< text [connect]: up to 64 bytes, such as "fec,cols:10,rows:5" */
    ZYTO_RETRANSMITALGO = 61, /**< int32 1 [connect]: 1 resends a packet once a round trip, 0 on every report */
    ZYTO_COUNT = 62
} ZYT_SOCKOPT;

/** The events of a socket. */
enum ZYT_EPOLL_OPT ZYT_ANY_INT {
    ZYT_EPOLL_READ = 0x1,    /**< there is data to read, or a connection to accept */
    ZYT_EPOLL_WRITE = 0x4,   /**< there is room to send, or the socket has just connected */
    ZYT_EPOLL_ERROR = 0x8,   /**< the connection or the attempt has ended */
    ZYT_EPOLL_CHANGE = 0x10, /**< always edge-triggered; the library posts none */
    ZYT_EPOLL_ET = INT32_MIN /**< in a subscription: report each event once, when it begins to hold */
};

/** The flags of an event container. */
enum ZYT_EPOLL_FLAGS ZYT_ANY_INT {
    ZYT_EPOLL_EMPTY_OK = 0x1,   /**< waiting without any subscription is no error */
    ZYT_EPOLL_NEED_OUTPUT = 0x2 /**< waiting without a place for the results is an error */
};

typedef struct ZYT_EPOLL_EVENT_STR {
    ZYTSOCKET fd;
    int32_t events; /**< ZYT_EPOLL_OPT bits */
} ZYT_EPOLL_EVENT_STR;

/** What travels beside one message. Start from zyt_msgctrl_default. */
typedef struct ZYT_MsgCtrl_ {
    int32_t flags;    /**< unused */
    int32_t ttlMs;    /**< sending: give the message up after this long; -1 for never */
    int32_t inOrder;  /**< sending: non-zero if the message must not overtake earlier ones */
    int32_t boundary; /**< unused */
    /** Microseconds on the clock of zyt_time_now. Sending: when the message arose, 0 for now. Receiving: play time. */
    int64_t sourceTime;
    int32_t packetSeq;    /**< out: the sequence number of the message's first packet */
    int32_t msgNo;        /**< out: the message number; a sender may force one from 1 to 0x3FFFFFF, or pass -1 */
    void* groupData;      /**< unused */
    size_t groupDataSize; /**< unused */
} ZYT_MsgCtrl_;

/** The statistics of a connection. Byte counts include 44 bytes of headers for each packet, unless noted. */
typedef struct CBytePerfMon {
    /* Since the connection began */
    int64_t msTimeStamp;          /**< its age */
    int64_t pktSentTotal;         /**< data packets sent, retransmissions included */
    int64_t pktRecvTotal;         /**< data packets received */
    int32_t pktSndLossTotal;      /**< sent packets taken for lost */
    int32_t pktRcvLossTotal;      /**< packets found missing */
    int32_t pktRetransTotal;      /**< packets sent again */
    int32_t pktSentACKTotal;      /**< acknowledgements sent */
    int32_t pktRecvACKTotal;      /**< acknowledgements received */
    int32_t pktSentNAKTotal;      /**< loss reports sent */
    int32_t pktRecvNAKTotal;      /**< loss reports received */
    int64_t usSndDurationTotal;   /**< time during which there was data to send */
    int32_t pktSndDropTotal;      /**< dropped by the sender as too late */
    int32_t pktRcvDropTotal;      /**< skipped by the receiver as too late, or not decrypted */
    int32_t pktRcvUndecryptTotal; /**< not decrypted */
    uint64_t byteSentTotal;
    uint64_t byteRecvTotal;
    uint64_t byteRcvLossTotal; /**< an estimate */
    uint64_t byteRetransTotal;
    uint64_t byteSndDropTotal;
    uint64_t byteRcvDropTotal;
    uint64_t byteRcvUndecryptTotal; /**< payload only */

    /* Since the statistics were last cleared */
    int64_t pktSent;
    int64_t pktRecv;
    int32_t pktSndLoss;
    int32_t pktRcvLoss;
    int32_t pktRetrans;
    int32_t pktRcvRetrans; /**< retransmitted packets received */
    int32_t pktSentACK;
    int32_t pktRecvACK;
    int32_t pktSentNAK;
    int32_t pktRecvNAK;
    double mbpsSendRate;
    double mbpsRecvRate;
    int64_t usSndDuration;
    int32_t pktReorderDistance;  /**< the largest seen; never cleared */
    double pktRcvAvgBelatedTime; /**< average lateness of belated packets, ms; never cleared */
    int64_t pktRcvBelated;       /**< packets that came after their place was passed */
    int32_t pktSndDrop;
    int32_t pktRcvDrop;
    int32_t pktRcvUndecrypt;
    uint64_t byteSent;
    uint64_t byteRecv;
    uint64_t byteRcvLoss;
    uint64_t byteRetrans;
    uint64_t byteSndDrop;
    uint64_t byteRcvDrop;
    uint64_t byteRcvUndecrypt; /**< payload only */

    /* At this moment */
    double usPktSndPeriod; /**< time between two packets */
    int32_t pktFlowWindow; /**< the room that the peer announced */
    int32_t pktCongestionWindow;
    int32_t pktFlightSize; /**< sent and not acknowledged */
    double msRTT;          /**< smoothed round-trip time */
    double mbpsBandwidth;  /**< estimated capacity of the link */
    int32_t byteAvailSndBuf;
    int32_t byteAvailRcvBuf;
    double mbpsMaxBW; /**< the limit on the sending rate */
    int32_t byteMSS;
    int32_t pktSndBuf; /**< in the send buffer */
    int32_t byteSndBuf;
    int32_t msSndBuf;        /**< the time that they span */
    int32_t msSndTsbPdDelay; /**< the peer's latency */
    int32_t pktRcvBuf;       /**< ready in the receive buffer */
    int32_t byteRcvBuf;      /**< payload only */
    int32_t msRcvBuf;        /**< the time that they span */
    int32_t msRcvTsbPdDelay; /**< this side's latency */

    /* The packet filter: since the connection began, then since the last clearing */
    int32_t pktSndFilterExtraTotal;  /**< filter packets sent */
    int32_t pktRcvFilterExtraTotal;  /**< filter packets received */
    int32_t pktRcvFilterSupplyTotal; /**< packets rebuilt */
    int32_t pktRcvFilterLossTotal;   /**< losses left unrepaired */
    int32_t pktSndFilterExtra;
    int32_t pktRcvFilterExtra;
    int32_t pktRcvFilterSupply;
    int32_t pktRcvFilterLoss;

    int32_t pktReorderTolerance; /**< at this moment */

    /* Without retransmissions and duplicates: since the connection began, then since the last clearing */
    int64_t pktSentUniqueTotal;
    int64_t pktRecvUniqueTotal;
    uint64_t byteSentUniqueTotal;
    uint64_t byteRecvUniqueTotal;
    int64_t pktSentUnique;
    int64_t pktRecvUnique;
    uint64_t byteSentUnique;
    uint64_t byteRecvUnique;
} CBytePerfMon;

/**
 * Decides on a caller: -1 refuses it, anything else admits it. The hook may set options and a reject reason on the
 * new socket. It runs on the thread that receives for the listener's port, and so should return soon.
 */
typedef int zyt_listen_callback_fn(void* opaque, ZYTSOCKET accepted, int handshakeVersion, const struct sockaddr* peer,
                                   const char* streamId);

/** Hears that a non-blocking connect failed or a connection broke. Runs on a library thread; `token` is -1. */
typedef void zyt_connect_callback_fn(void* opaque, ZYTSOCKET socket, int errorCode, const struct sockaddr* peer,
                                     int token);

/** Takes one log line. Runs on any thread, one call at a time, and must not call the library. */
typedef void zyt_log_handler_fn(void* opaque, int level, const char* file, int line, const char* function,
                                const char* message);

/** The version that a socket announces by default: major << 16 | minor << 8 | patch. */
ZYT_API extern const uint32_t ZYT_DEF_VERSION;

/** No time to live, no order, no source time, and numbers that the library chooses. */
ZYT_API extern const ZYT_MsgCtrl_ zyt_msgctrl_default;

/** The options that may be set on a connected socket. */
ZYT_API extern const ZYT_SOCKOPT zyt_post_opt_list[12];

/** The text of each reject reason. */
ZYT_API extern const char* const zyt_rejectreason_msg[ZYT_REJECT_COUNT];

/** The short names of the reject reasons up to ZYT_REJECT_FILTER. */
ZYT_API extern const char* const zyt_rejectreason_name[ZYT_REJECT_FILTER + 1];

/* ---- The library ---- */

/**
 * Starts the library, or counts one more user of it. Creating the first socket does the same.
 * Returns 0 if it started now, 1 if it ran already, and -1 if its thread could not be started.
 */
ZYT_API int zyt_startup(void);

/**
 * Undoes one start, and returns 0. The last one closes every open socket without lingering and ends the calls that are
 * blocked. It then blocks until the library's threads have ended, and so for a close that still lingers in the
 * background. Not to be called from a hook. An exit handler, set at the first start, does the same.
 */
ZYT_API int zyt_cleanup(void);

/** The library's version: major << 16 | minor << 8 | patch. */
ZYT_API uint32_t zyt_getversion(void);

/** The time on the library's clock, in microseconds. */
ZYT_API int64_t zyt_time_now(void);

/** The kind of that clock: always 1, the system's monotonic clock. */
ZYT_API int zyt_clock_type(void);

/* ---- Sockets and connections ---- */

/** Returns a new socket, set up for live mode, or ZYT_INVALID_SOCK. Errors: CLOSED_IN_SETUP (during clean-up). */
ZYT_API ZYTSOCKET zyt_create_socket(void);

/** The same as zyt_create_socket. */
ZYT_API ZYTSOCKET zyt_socket(void);

/**
 * Binds to a local IPv4 or IPv6 address; port 0 lets the system choose. Sockets with equal UDP settings share a port.
 * Errors: BAD_PARAMS (the address, or an unknown socket), NOTSUP (already bound), PORT_NOT_REUSABLE,
 * NO_SOCKET_RESOURCE (the system refused), NO_THREAD.
 */
ZYT_API int zyt_bind(ZYTSOCKET socket, const struct sockaddr* address, int length);

/**
 * Binds by taking over a bound UDP socket, which the library will close. If the call fails, the UDP socket stays the
 * caller's: open, and with the settings that it had.
 * Errors: BAD_PARAMS (either socket is unknown), NOTSUP (already bound), NO_SOCKET_RESOURCE, NO_THREAD.
 */
ZYT_API int zyt_bind_acquire(ZYTSOCKET socket, int udpSocket);

/**
 * Lets a bound socket admit callers, of which up to `backlog` wait to be accepted.
 * Errors: BAD_PARAMS (backlog below 1), UNBOUND_SOCKET, RENDEZVOUS_LISTEN, ALREADY_LISTENING (another socket does).
 */
ZYT_API int zyt_listen(ZYTSOCKET socket, int backlog);

/**
 * Returns a waiting connection, or ZYT_INVALID_SOCK. It has the listener's options. Blocks with ZYTO_RCVBLOCKING.
 * `peer` may be null; otherwise `*length` gives its size and receives that of the address.
 * Errors: BAD_PARAMS (no length, or too short a one: the connection stays queued), NOT_LISTENING, NO_DATA (none is
 * waiting), CLOSED_IN_SETUP (the listener or the connection was closed).
 */
ZYT_API ZYTSOCKET zyt_accept(ZYTSOCKET listener, struct sockaddr* peer, int* length);

/**
 * Accepts from whichever listener has a connection first. Blocks for up to `timeoutMs`; negative means no limit.
 * Errors: XMIT_TIMEOUT, EPOLL_EMPTY (none of the sockets exists), and those of zyt_accept.
 */
ZYT_API ZYTSOCKET zyt_accept_bond(const ZYTSOCKET listeners[], int count, int64_t timeoutMs);

/**
 * Connects to a listener or a rendezvous peer, binding first if need be. With ZYTO_RCVBLOCKING it blocks for up to
 * ZYTO_CONNTIMEO. Without, it only starts the attempt, which ends in ZYT_EPOLL_WRITE or ZYT_EPOLL_ERROR.
 * Errors: BAD_PARAMS (the address, or its family), CONNECTED_SOCKET, RENDEZVOUS_UNBOUND, CONN_TIMEOUT, CONN_REJECTED
 * (see zyt_getrejectreason), SECURITY_ABORT, CLOSED_IN_SETUP, NO_SOCKET_RESOURCE, NO_THREAD.
 */
ZYT_API int zyt_connect(ZYTSOCKET socket, const struct sockaddr* target, int length);

/** zyt_connect with a chosen initial sequence number; -1 leaves it to chance. */
ZYT_API int zyt_connect_debug(ZYTSOCKET socket, const struct sockaddr* target, int length, int32_t initialSeq);

/** zyt_bind, then zyt_connect, with the errors of both. `length` holds for both addresses. */
ZYT_API int zyt_connect_bind(ZYTSOCKET socket, const struct sockaddr* source, const struct sockaddr* target,
                             int length);

/** Sets ZYTO_RENDEZVOUSMODE, binds and connects, with the errors of both and BAD_PARAMS for unlike families. */
ZYT_API int zyt_rendezvous(ZYTSOCKET socket, const struct sockaddr* local, int localLength,
                           const struct sockaddr* remote, int remoteLength);

/**
 * Closes the socket and ends the calls that are blocked on it. With ZYTO_LINGERTIME and unsent data it blocks until
 * the data are delivered, or without ZYTO_SNDBLOCKING leaves that to the background. An unknown socket is no error.
 */
ZYT_API int zyt_close(ZYTSOCKET socket);

/** The peer's address; `*length` as for zyt_accept. Errors: BAD_PARAMS, NO_CONNECTION (an unknown socket too). */
ZYT_API int zyt_getpeername(ZYTSOCKET socket, struct sockaddr* address, int* length);

/**
 * The local address; `*length` as for zyt_accept.
 * Errors: BAD_PARAMS, NO_CONNECTION (not bound), BAD_SOCKET_ID (also for a broken socket).
 */
ZYT_API int zyt_getsockname(ZYTSOCKET socket, struct sockaddr* address, int* length);

/** The state of a socket. Sets no error. */
ZYT_API ZYT_SOCKSTATUS zyt_getsockstate(ZYTSOCKET socket);

/** When the connection began, on the clock of zyt_time_now, or ZYT_ERROR. */
ZYT_API int64_t zyt_connection_time(ZYTSOCKET socket);

/** Installs the hook that decides on a listener's callers. Errors: BAD_PARAMS (null hook). */
ZYT_API int zyt_listen_callback(ZYTSOCKET listener, zyt_listen_callback_fn* hook, void* opaque);

/**
 * Installs the hook that hears of a failed or broken connection. A call that has begun may still be running when
 * zyt_close returns, so `opaque` must outlive the socket. Errors: BAD_PARAMS (null hook).
 */
ZYT_API int zyt_connect_callback(ZYTSOCKET socket, zyt_connect_callback_fn* hook, void* opaque);

/** Why the socket's connection attempt failed: a ZYT_REJECT_REASON, 0 for an unknown socket. Sets no error. */
ZYT_API int zyt_getrejectreason(ZYTSOCKET socket);

/** Sets the reason that a caller refused by the hook is told. Errors: BAD_PARAMS (below ZYT_REJECT_APPLICATION). */
ZYT_API int zyt_setrejectreason(ZYTSOCKET socket, int reason);

/** The constant text of a reject reason. */
ZYT_API const char* zyt_rejectreason_str(int reason);

/* ---- Options ---- */

/**
 * Sets an option. Errors: BAD_PARAMS (the option, the value or its length), BOUND_SOCKET and CONNECTED_SOCKET (too
 * late for this option), BROKEN.
 */
ZYT_API int zyt_setsockflag(ZYTSOCKET socket, ZYT_SOCKOPT option, const void* value, int length);

/**
 * Reads an option. `*length` gives the size of `value` and receives the size of what was written.
 * Errors: BAD_PARAMS (null or too small), NOTSUP (the option cannot be read).
 */
ZYT_API int zyt_getsockflag(ZYTSOCKET socket, ZYT_SOCKOPT option, void* value, int* length);

/** The same as zyt_setsockflag; `level` is ignored. */
ZYT_API int zyt_setsockopt(ZYTSOCKET socket, int level, ZYT_SOCKOPT option, const void* value, int length);

/** The same as zyt_getsockflag; `level` is ignored. */
ZYT_API int zyt_getsockopt(ZYTSOCKET socket, int level, ZYT_SOCKOPT option, void* value, int* length);

/* ---- Data ---- */

/** Copies zyt_msgctrl_default into the record; does nothing if it is null. */
ZYT_API void zyt_msgctrl_init(ZYT_MsgCtrl_* control);

/**
 * Queues one message, or as much of a stream as fits, and returns the bytes taken. With ZYTO_SNDBLOCKING it blocks for
 * room, for up to ZYTO_SENDTIMEOUT. `control` may be null.
 * Errors: NO_CONNECTION, BROKEN, NO_SEND_SPACE, XMIT_TIMEOUT, MESSAGE_TOO_LARGE, MESSAGE_API and BUFFER_API (the
 * length or source time does not suit the mode), BAD_PARAMS (the message number, or null data of a positive length),
 * PEERERROR.
 */
ZYT_API int zyt_sendmsg2(ZYTSOCKET socket, const char* data, int length, ZYT_MsgCtrl_* control);

/** zyt_sendmsg2 with a time to live (-1 for none) and the in-order flag. */
ZYT_API int zyt_sendmsg(ZYTSOCKET socket, const char* data, int length, int ttlMs, int inOrder);

/** zyt_sendmsg2 with the default control record. */
ZYT_API int zyt_send(ZYTSOCKET socket, const char* data, int length);

/**
 * Takes one message, or up to `length` bytes of a stream, and returns the size; 0 ends a stream that the peer closed.
 * With ZYTO_RCVBLOCKING it blocks for data, for up to ZYTO_RECVTIMEOUT. `control` may be null.
 * Errors: NO_CONNECTION, BROKEN (once nothing is left to read), NO_DATA, XMIT_TIMEOUT, BAD_PARAMS (length below 1, or a
 * null buffer), MESSAGE_API and BUFFER_API (the length does not suit the mode).
 */
ZYT_API int zyt_recvmsg2(ZYTSOCKET socket, char* buffer, int length, ZYT_MsgCtrl_* control);

/** zyt_recvmsg2 without a control record. */
ZYT_API int zyt_recvmsg(ZYTSOCKET socket, char* buffer, int length);

/** The same as zyt_recvmsg. */
ZYT_API int zyt_recv(ZYTSOCKET socket, char* buffer, int length);

/**
 * Sends `size` bytes of a file (-1: up to its end) from `*offset`, which it advances, reading `block` bytes at a time.
 * For file mode. Blocks until all is queued, and returns the bytes sent.
 * Errors: BAD_PARAMS (null), READ (cannot open), SEEK_READ, WRITE (the file failed), BUFFER_API (live mode),
 * NO_CONNECTION, BROKEN, SECURITY_ABORT, PEERERROR.
 */
ZYT_API int64_t zyt_sendfile(ZYTSOCKET socket, const char* path, int64_t* offset, int64_t size, int block);

/**
 * Receives `size` bytes into a file at `*offset`, which it advances, writing `block` bytes at a time. At offset 0 the
 * file is emptied first. For file mode. Blocks until all has come, and returns the bytes received.
 * Errors: BAD_PARAMS (null), SEEK_READ (cannot open), SEEK_WRITE, WRITE, BUFFER_API (live mode), NO_CONNECTION, BROKEN.
 */
ZYT_API int64_t zyt_recvfile(ZYTSOCKET socket, const char* path, int64_t* offset, int64_t size, int block);

/* ---- Statistics ---- */

/**
 * Fills `stats`, and with `clear` starts a new interval. The buffer levels are averages unless `instantaneous`.
 * Errors: BAD_PARAMS (null), NO_CONNECTION, BROKEN.
 */
ZYT_API int zyt_bistats(ZYTSOCKET socket, CBytePerfMon* stats, int clear, int instantaneous);

/** zyt_bistats with averaged buffer levels. */
ZYT_API int zyt_bstats(ZYTSOCKET socket, CBytePerfMon* stats, int clear);

/**
 * Returns the milliseconds that the unacknowledged data span, and their amount through the pointers that are not null.
 * Returns -1, and sets no error, for a socket that is unknown or was never connected.
 */
ZYT_API int zyt_getsndbuffer(ZYTSOCKET socket, size_t* packets, size_t* bytes);

/* ---- Errors ---- */

/** The calling thread's last error, a ZYT_ERRNO. Stores the system's errno for it unless `systemError` is null. */
ZYT_API int zyt_getlasterror(int* systemError);

/** The constant text of the calling thread's last error. */
ZYT_API const char* zyt_getlasterror_str(void);

/** Resets the calling thread's last error to ZYT_SUCCESS. */
ZYT_API void zyt_clearlasterror(void);

/** The constant text of an error code; `systemError` is ignored. */
ZYT_API const char* zyt_strerror(int code, int systemError);

/* ---- Event polling. Every function that takes a container fails with BAD_EPOLL_ID for an unknown one. ---- */

/** Returns a new event container. Errors: SETUP. */
ZYT_API int zyt_epoll_create(void);

/** Destroys a container; a wait on it fails. */
ZYT_API int zyt_epoll_release(int container);

/** Adds ZYT_EPOLL_FLAGS to a container; 0 clears all and -1 changes nothing. Returns the flags as they were. */
ZYT_API int32_t zyt_epoll_set(int container, int32_t flags);

/**
 * Subscribes a socket to ZYT_EPOLL_OPT events, in place of an earlier subscription. Null means read, write and error;
 * 0 unsubscribes, as closing the socket does. Errors: BAD_PARAMS (ZYT_EPOLL_ET alone).
 */
ZYT_API int zyt_epoll_add_usock(int container, ZYTSOCKET socket, const int* events);

/** The same as zyt_epoll_add_usock. */
ZYT_API int zyt_epoll_update_usock(int container, ZYTSOCKET socket, const int* events);

/** Unsubscribes a socket, which need not exist any more. */
ZYT_API int zyt_epoll_remove_usock(int container, ZYTSOCKET socket);

/** Unsubscribes all sockets, but no system descriptor. */
ZYT_API int zyt_epoll_clear_usocks(int container);

/**
 * Subscribes a system descriptor, always level-triggered. Null means read, write and error.
 * If the system refuses, the call fails with error code 0 and the system's errno.
 */
ZYT_API int zyt_epoll_add_ssock(int container, int descriptor, const int* events);

/** Changes the events of a subscribed system descriptor. Fails as zyt_epoll_add_ssock does. */
ZYT_API int zyt_epoll_update_ssock(int container, int descriptor, const int* events);

/** Unsubscribes a system descriptor. Fails as zyt_epoll_add_ssock does. */
ZYT_API int zyt_epoll_remove_ssock(int container, int descriptor);

/**
 * Blocks for up to `timeoutMs` (negative: no limit) until something is ready, and returns how much is, which may be
 * more than fitted. A socket in error counts as both readable and writable. Each array may be null; its count gives
 * its capacity and receives the number written.
 * Errors: XMIT_TIMEOUT, EPOLL_EMPTY, BAD_PARAMS (no arrays and no limit, or see ZYT_EPOLL_NEED_OUTPUT),
 * CLOSED_IN_SETUP (clean-up).
 */
ZYT_API int zyt_epoll_wait(int container, ZYTSOCKET* readable, int* readableCount, ZYTSOCKET* writable,
                           int* writableCount, int64_t timeoutMs, int* systemReadable, int* systemReadableCount,
                           int* systemWritable, int* systemWritableCount);

/**
 * Blocks for up to `timeoutMs` (negative: no limit) until a socket has events. Returns the number of records written,
 * `capacity` + 1 if more were ready than fitted, or 0 when the time is up.
 * Errors: EPOLL_EMPTY, BAD_PARAMS (the array, or a container that holds system descriptors), CLOSED_IN_SETUP
 * (clean-up).
 */
ZYT_API int zyt_epoll_uwait(int container, ZYT_EPOLL_EVENT_STR* events, int capacity, int64_t timeoutMs);

/* ---- Logging. <zyt/logging.h> lists the areas. An area outside 0 to 63 throws std::out_of_range. ---- */

/** Sets the most detailed level that is logged: 2 fatal, 3 error, 4 warning (the default), 5 note, 7 debug. */
ZYT_API void zyt_setloglevel(int level);

/** Turns one functional area on. */
ZYT_API void zyt_addlogfa(int area);

/** Turns one functional area off. */
ZYT_API void zyt_dellogfa(int area);

/** Turns these functional areas on and all others off. A null array with a count does nothing. */
ZYT_API void zyt_resetlogfa(const int* areas, size_t count);

/** Sends the log lines to a handler; null sends them to standard error again. */
ZYT_API void zyt_setloghandler(void* opaque, zyt_log_handler_fn* handler);

/** Leaves parts out of each line: 1 the time, 2 the thread name, 4 the level and area, 8 the line end. */
ZYT_API void zyt_setlogflags(int flags);

#ifdef __cplusplus
}
#endif
