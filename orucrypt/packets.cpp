// The calls that a session gets for each packet and each KM message. Those for packets allocate nothing.
#include "orucrypt/session.h"

#include <utility>

using namespace orucrypt;

namespace {

bool canSend(const ocrypt_Session_str* session)
{
    // decrypt() sets active as well, so a non-null pointer alone does not show that the session
    // may send; the context's own flag decides.
    return session && session->active && session->active->transmit;
}

int encrypt(ocrypt_Session_str& session, const ocrypt_PacketParts& packet, OruCrypt_Bytes* out)
{
    ocrypt_KeyCtx& context = *session.active;
    session.transport->noteMsg(packet.prefix, context.prefixCache.data());
    const int result = session.provider->streamEncrypt(*session.state, context, packet, out);
    // Rotation compares this count with the refresh rate and the pre-announce, so a packet that
    // failed to encrypt must not bring the next key nearer.
    if (result >= 0)
        ++context.packets;
    return result;
}

/// 1 if the packet was decrypted, 0 if its key has not arrived, or -1.
int decrypt(ocrypt_Session_str& session, const ocrypt_PacketParts& packet, OruCrypt_Bytes* out)
{
    const int keyFlags = session.transport->readKeyFlags(packet.prefix);
    // A packet without key flags names no context. It is turned away before active changes.
    if (keyFlags == 0 || !session.provider->streamDecrypt)
        return ORUCRYPT_ERROR;
    // Zero is already excluded, so whatever is not KEY_EVEN selects the second context. The
    // pointer moves even if that context turns out to have no key.
    session.active = &session.contexts[keyFlags == KEY_EVEN ? 0 : 1];
    if (!session.active->hasKey())
        return 0;
    return session.provider->streamDecrypt(*session.state, *session.active, packet, out) < 0 ? ORUCRYPT_ERROR : 1;
}

bool isInstalled(const ocrypt_Session_str& session, OruCrypt_Bytes message)
{
    // Announcements repeat, and comparing bytes spares a repeat the unwrapping and perhaps a key
    // derivation. installKeys() stores the message in each context whose key it carries, so one
    // match is enough.
    return std::any_of(session.contexts.begin(), session.contexts.end(), [&](const ocrypt_KeyCtx& context) {
        return context.hasKey() && context.message.equals(message);
    });
}

} // namespace

int OruCrypt_Tx_GetKeyFlags(const ocrypt_Session_str* session)
{
    return session && session->active ? session->active->parity : ORUCRYPT_ERROR;
}

int OruCrypt_Tx_ManageKeys(ocrypt_Session_str* session, std::span<OruCrypt_Bytes> out, OruCrypt_RotationGate gate)
{
    // An empty out is refused before any rotation, since a new announcement would have nowhere to
    // go.
    if (!canSend(session) || out.empty())
        return ORUCRYPT_ERROR;
    // Rotation comes first because it may mark a message for sending, which the next call then
    // hands out in the same step.
    ocryptCtx_Tx_ManageKM(*session, gate);
    return ocryptCtx_Tx_InjectKM(*session, out);
}

int OruCrypt_Tx_Data(ocrypt_Session_str* session, const void* header, std::span<uint8_t> payload)
{
    // Passing the payload's own memory makes the result replace it, so there is no slice to
    // report.
    return canSend(session) ? encrypt(*session, {header, payload, payload.data()}, nullptr) : ORUCRYPT_ERROR;
}

int OruCrypt_Tx_Process(ocrypt_Session_str* session, OruCrypt_Bytes message, std::span<OruCrypt_Bytes> out)
{
    if (message.size() < ORUCRYPT_HEADER_SIZE)
        return ORUCRYPT_ERROR;
    const int announcements = OruCrypt_Tx_ManageKeys(session, out);
    // The packet needs an entry after the announcements, or out[announcements] would lie past the
    // end. With one announcement and two entries, the packet goes to out[1] and the call returns
    // 2.
    if (announcements < 0 || std::cmp_equal(announcements, out.size()))
        return announcements;

    // The key may have changed just now, which the caller could not know when it wrote the header.
    std::array<uint8_t, ORUCRYPT_HEADER_SIZE> header;
    // The caller's message is read-only, so the flags go into a copy. It can live on the stack
    // because a result in the ring has its own copy of the prefix.
    std::copy_n(message.begin(), header.size(), header.begin());
    session->transport->writeKeyFlags(header.data(), session->active->parity);

    const int result = encrypt(*session, {header.data(), message.subspan(header.size())}, &out[announcements]);
    // The announcements have been handed out and their sendNow cleared, so a failed packet must
    // not hide them from the caller.
    return result < 0 ? announcements : announcements + 1;
}

int OruCrypt_Tx_GetBuf(ocrypt_Session_str* session, size_t payloadLength, std::span<uint8_t>& out)
{
    out = {};
    // Bounding the bare length first keeps the rounding and the addition below from overflowing.
    if (!canSend(session) || payloadLength > session->inputBuffer.size())
        return ORUCRYPT_ERROR;
    if (session->active->mode == ocrypt_KeyCtx::Mode::AesEcb)
        payloadLength = roundUpToBlock(payloadLength);
    const size_t prefixLength = session->transport->prefixLength;
    if (prefixLength + payloadLength > session->inputBuffer.size())
        return ORUCRYPT_ERROR;
    out = session->inputBuffer;
    // The span covers the whole buffer; the result is the length to leave free at its start for
    // the prefix.
    return static_cast<int>(prefixLength);
}

int OruCrypt_Rx_Data(ocrypt_Session_str* session, const void* header, std::span<uint8_t> payload)
{
    // With null memory decrypt() would write into the ring, and with no out to point there the
    // result would be lost.
    if (!session || !payload.data())
        return ORUCRYPT_ERROR;
    const int result = decrypt(*session, {header, payload, payload.data()}, nullptr);
    // Only success is turned into a length; 0 still means that the key has not arrived.
    return result > 0 ? static_cast<int>(payload.size()) : result;
}

int OruCrypt_Rx_Process(ocrypt_Session_str* session, OruCrypt_Bytes message, std::span<OruCrypt_Bytes> out)
{
    if (!session)
        return ORUCRYPT_ERROR;
    switch (session->transport->classify(message)) {
    case PACKET_KM:
        // A KM message yields no payload, so a slice left from an earlier call must not look like
        // one.
        if (!out.empty())
            out.front() = {};
        return isInstalled(*session, message) ? ORUCRYPT_OK : ocryptCtx_Rx_ParseKM(*session, message);
    case PACKET_DATA:
        if (out.empty())
            return ORUCRYPT_ERROR;
        return decrypt(*session, {message.data(), message.subspan(session->transport->prefixLength)}, &out.front());
    default:
        return ORUCRYPT_ERROR;
    }
}
