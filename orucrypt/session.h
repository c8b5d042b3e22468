// The inside of a session, and the steps on its keys. Each returns 0 or a negative value unless it says otherwise.
#pragma once

#include "orucrypt/key_history.h"
#include "orucrypt/provider.h"

#include <chrono>

struct ocrypt_Session_str {
    /// What the session's one KEK was derived for.
    struct KekSource {
        orucrypt::Salt salt;
        size_t keyLength = 0;
    };

    ocrypt_Session_str() = default;
    ocrypt_Session_str(const ocrypt_Session_str&) = delete;
    ocrypt_Session_str& operator=(const ocrypt_Session_str&) = delete;

    std::array<ocrypt_KeyCtx, 2> contexts; ///< even, odd
    ocrypt_KeyCtx* active = nullptr; ///< a sender's current key; in a receiver, the one that the last packet named
    const cryspr_Provider* provider = nullptr;
    cryspr_ControlBlock* state = nullptr; ///< the provider's; OruCrypt_Close gives it back
    KekSource kekSource;
    orucrypt::KeyHistory installedKeys;

    const ocrypt_TransportMsgInfo* transport = nullptr;
    uint8_t encapsulation = 0;
    size_t maxPayload = 0;
    std::vector<uint8_t> inputBuffer;

    uint32_t refreshRate = 0;
    uint32_t preAnnounce = 0;
    std::chrono::milliseconds announcePeriod{};
    std::chrono::steady_clock::time_point lastHandOut;

    ocrypt_KeyCtx& even() { return contexts[0]; }
    ocrypt_KeyCtx& other(const ocrypt_KeyCtx& context) { return contexts[1 - context.slot()]; }
    [[nodiscard]] const ocrypt_KeyCtx& activeOrEven() const { return active ? *active : contexts[0]; }
};

/// A session without secret or keys; null on failure.
OruCrypt_Handle OruCrypt_AllocSession(const OruCrypt_Config& config, bool transmit);

// Both directions (key_context.cpp).

int ocryptCtx_SetSecret(ocrypt_Session_str& session, ocrypt_KeyCtx& context, const OruCrypt_Secret& secret);
/// Derives the session's KEK from the context's passphrase and salt, as long as the context's stream key.
int ocryptCtx_GenSecret(ocrypt_Session_str& session, const ocrypt_KeyCtx& context);
int ocryptCtx_Tx_Init(ocrypt_Session_str& session, ocrypt_KeyCtx& context, const OruCrypt_Config& config);
/// Without a configuration the context keeps the secret that it has.
int ocryptCtx_Rx_Init(ocrypt_Session_str& session, ocrypt_KeyCtx& context, const OruCrypt_Config* config);

// The sender (sender_keys.cpp).

/// Gives the context a new salt and key.
int ocryptCtx_Tx_Rekey(ocrypt_Session_str& session, ocrypt_KeyCtx& context);
/// Gives the context the current salt and key of `source`.
int ocryptCtx_Tx_CloneKey(ocrypt_Session_str& session, ocrypt_KeyCtx& context, const ocrypt_Session_str& source);
/// Builds the context's KM message, with both keys if the other context's is given.
int ocryptCtx_Tx_AsmKM(ocrypt_Session_str& session, ocrypt_KeyCtx& context, const orucrypt::Key* otherKey);

// One rotation: make the next key, announce it, switch to it, and forget the previous one.
int ocryptCtx_Tx_Refresh(ocrypt_Session_str& session);
int ocryptCtx_Tx_PreSwitch(ocrypt_Session_str& session);
int ocryptCtx_Tx_Switch(ocrypt_Session_str& session);
int ocryptCtx_Tx_PostSwitch(ocrypt_Session_str& session);

/// Takes those of the four steps that the packet count calls for and the gate allows.
int ocryptCtx_Tx_ManageKM(ocrypt_Session_str& session, OruCrypt_RotationGate gate);
/// Hands out the KM messages that are due, as far as `out` has room, and returns their number.
int ocryptCtx_Tx_InjectKM(ocrypt_Session_str& session, std::span<OruCrypt_Bytes> out);

// The receiver (receiver_keys.cpp).

int ocryptCtx_Rx_Rekey(ocrypt_Session_str& session, ocrypt_KeyCtx& context, OruCrypt_Bytes key);
/// Installs the keys of a KM message; the results are those of OruCrypt_Rx_Process.
int ocryptCtx_Rx_ParseKM(ocrypt_Session_str& session, OruCrypt_Bytes message);
