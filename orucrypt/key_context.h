// One of a session's two keys, even or odd, with all that belongs to it.
#pragma once

#include "orucrypt/message.h"

struct ocrypt_KeyCtx {
    enum class Status {
        Initialised = 1,
        SecretSet, ///< no key
        Keyed,
        Active,  ///< the sender's current key
        Retired, ///< the sender's previous key
    };
    enum class Mode { Clear = 0, AesEcb = 1, AesCtr = 2 };

    int parity = orucrypt::KEY_EVEN;
    bool transmit = false;
    bool announce = false; ///< its KM message is the one to announce
    bool sendNow = false;  ///< its KM message is to be handed out at the next chance
    Status status = Status::Initialised;
    Mode mode = Mode::AesCtr;
    size_t configuredKeyLength = 0; ///< 0 in a receiver, which takes what is announced
    OruCrypt_Secret secret;
    orucrypt::Salt salt;
    orucrypt::Key key;
    const ocrypt_TransportMsgInfo* transport = nullptr;
    uint64_t packets = 0;      ///< encrypted under this key
    orucrypt::KmBytes message; ///< the one that announces the key, or that brought it
    std::array<uint8_t, ORUCRYPT_HEADER_SIZE> prefixCache{};

    [[nodiscard]] bool hasKey() const { return status >= Status::Keyed; }
    [[nodiscard]] size_t slot() const { return parity == orucrypt::KEY_ODD ? 1 : 0; }
};
