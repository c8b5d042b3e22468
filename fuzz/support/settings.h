// The options of a simulated socket, as an input chooses them.
#pragma once

#include "fuzz/support/target.h"

namespace zyt {
class CUDT;
} // namespace zyt

namespace zyt::fuzz {

/// A byte of the input for each field, so any value may be there; it counts modulo the number of choices.
struct Settings {
    enum Mode : uint8_t { Stream, Messages, Live, LiveWithoutDrop, LiveUntimed, MODES };
    enum Secret : uint8_t { Clear, Aes128, Aes256, OtherPassphrase, SECRETS };
    enum Filter : uint8_t { NoFilter, Rows, Matrix, Staircase, Columns, FILTERS };
    enum Flag : uint8_t {
        Rendezvous = 1 << 0,
        Version4 = 1 << 1, ///< The link makes each side take the other for an old peer.
        Sender = 1 << 2,
        Lenient = 1 << 3, ///< Encryption is not enforced.
        SmallPackets = 1 << 4,
        SmallBuffers = 1 << 5,
        Reordering = 1 << 6,
        NearWrap = 1 << 7, ///< The sequence numbers start just below their end, and not at 0.
    };

    uint8_t mode = Stream;
    uint8_t secret = Clear;
    uint8_t filter = NoFilter;
    uint8_t flags = 0;

    static Settings read(Input& input);
    /// A spread of valid ones, each with `flags` added.
    static std::vector<Settings> samples(uint8_t flags = 0);

    Seed seed() const { return Seed().add(mode, secret, filter, flags); }
    /// Those of a peer that agrees with these: of two old peers, one is the sender.
    Settings counterpart() const { return {mode, secret, filter, static_cast<uint8_t>(flags ^ Sender)}; }
    bool has(Flag flag) const { return (flags & flag) != 0; }
    bool timed() const { return mode == Live || mode == LiveWithoutDrop; }
    int32_t isn() const { return has(NearWrap) ? 0x7FFFFFFC : 0; }
    void applyTo(CUDT& engine) const;
};

} // namespace zyt::fuzz
