// The option store of one socket, and what may be set when. The store has no lock: the engine that owns it holds its
// own locks around set and get. Fields that can change on a running connection are Relaxed, for the threads that read
// them without those locks.
#pragma once

#include "orucrypt/orucrypt.h"
#include "zytcore/queue/muxer_config.h"
#include "zytcore/runtime/clock.h"
#include "zytcore/runtime/relaxed.h"

#include <zyt/zyt.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zyt {

/// The system's `struct linger`.
struct Linger {
    Relaxed<int32_t> l_onoff;
    Relaxed<int32_t> l_linger; ///< seconds
};

/// Starts with the presets of live mode. <zyt/zyt.h> describes each option.
struct CZytConfig : CZytMuxerConfig {
    static constexpr size_t MAX_STREAM_ID_LENGTH = 512;
    static constexpr size_t MAX_CONGESTION_LENGTH = 16;
    static constexpr uint32_t DEFAULT_VERSION = 0x010404;
    static constexpr int32_t DEFAULT_LATENCY_MS = 120;

    CZytConfig();

    /// Stores an option and returns 0, or returns -1 for an id that cannot be set. A bad value or length throws
    /// MIN_BAD_PARAMS and changes nothing.
    int set(int id, const void* value, int length);

    /// Writes the stored value of an option. Throws MAJ_NOTSUP with MIN_GENERAL for an id that the store does not
    /// answer (the read-only ids among them), and with MIN_BAD_PARAMS if `length` is too short.
    void get(int id, void* out, int& length) const;

    int32_t mss = 1500; ///< bytes, with the IP and UDP headers
    int32_t payloadSize = ZYT_LIVE_DEF_PLSIZE;
    Relaxed<bool> sndSyn{true};
    Relaxed<bool> rcvSyn{true};
    int32_t flightFlagSize = 25600; ///< packets
    int32_t sndBufSize = 8192;      ///< packets
    int32_t rcvBufSize = 8192;      ///< packets
    Linger linger;
    bool rendezvous = false;
    sync::Duration connTimeout = std::chrono::seconds(3);
    Relaxed<bool> driftTracer{true};
    Relaxed<int32_t> sndTimeoutMs{-1};
    Relaxed<int32_t> rcvTimeoutMs{-1};
    Relaxed<int64_t> maxBw{-1}; ///< bytes per second
    OruCrypt_Secret passphrase; ///< wipes itself
    int32_t pbKeyLen = 0;       ///< bytes
    bool sender = false;
    bool messageApi = true;
    bool tsbpdMode = true;
    int32_t rcvLatency = DEFAULT_LATENCY_MS; ///< ms
    int32_t peerLatency = 0;                 ///< ms
    bool tooLateDrop = true;
    Relaxed<int32_t> sndDropDelay{0}; ///< ms
    bool enforcedEncryption = true;
    int32_t peerIdleTimeoutMs = 5000;
    int32_t retransmitAlgo = 1;
    Relaxed<int64_t> inputBw{0};    ///< bytes per second
    Relaxed<int64_t> minInputBw{0}; ///< bytes per second
    Relaxed<int32_t> overheadBwPercent{25};
    bool nakReport = true;
    Relaxed<int32_t> lossMaxTtl{0}; ///< packets
    uint32_t kmRefreshRate = 0;     ///< packets
    uint32_t kmPreAnnounce = 0;     ///< packets
    uint32_t ownVersion = DEFAULT_VERSION;
    uint32_t minPeerVersion = 0x010000;
    std::string congestionName = "live";
    std::string filterConfig;
    std::string streamId;
};

/// When an option may be set, and which options an accepted socket does not inherit.
struct ZytOptionAction {
    enum Restriction {
        Free = 0,
        BeforeBind = 1,
        BeforeConnect = 2, ///< and before listening
        Live = 4,          ///< at any time, and it acts on a running connection
    };

    /// Free for an unknown id.
    static Restriction restriction(int id);

    /// Resets, in a copy of a listener's store, what is private to each socket. Logs a failure and does not throw.
    static void applyPrivateDefaults(CZytConfig& config);
};

// How a value reaches the caller of a get, for the answers that come from a live connection. Each sets `length` to the
// size written, and throws MIN_BAD_PARAMS if the caller's `length` is too short.

void writeBoolOption(bool value, void* out, int& length);
void writeInt32Option(int32_t value, void* out, int& length);
/// With a terminating zero, which the resulting length does not count.
void writeTextOption(std::string_view text, void* out, int& length);
/// A text that needs room for the longest device name.
void writeDeviceOption(std::string_view name, void* out, int& length);

} // namespace zyt
