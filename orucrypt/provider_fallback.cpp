// The default provider table: what can be written over the primitives without knowing who supplies them.
#include "orucrypt/provider.h"

#include <cstring>
#include <new>

using namespace orucrypt;

namespace {

// In units of the largest payload, rounded up to whole blocks. Prefixes take their room from the
// same ring, so it may hold fewer full packets than this.
constexpr size_t RING_PAYLOADS = 6;
constexpr size_t COUNTER_INDEX_OFFSET = 10;
constexpr size_t COUNTER_NONCE_SIZE = 14;

int crysprStub_Prng(std::span<uint8_t>)
{
    return ORUCRYPT_OK;
}

int crysprStub_AES_SetKey(bool, OruCrypt_Bytes, cryspr_AesKey&)
{
    return ORUCRYPT_OK;
}

// The OpenSSL table keeps this stub, because its own key wraps replace the fallback ones that run
// over AES-ECB.
int crysprStub_AES_EcbCipher(bool, cryspr_AesKey&, OruCrypt_Bytes, uint8_t*)
{
    return ORUCRYPT_ERROR;
}

int crysprStub_AES_CtrCipher(bool, cryspr_AesKey&, const cryspr_CounterBlock&, OruCrypt_Bytes, uint8_t*)
{
    return ORUCRYPT_ERROR;
}

int crysprStub_SHA1_MsgDigest()
{
    return ORUCRYPT_OK;
}

int crysprStub_KmPbkdf2(cryspr_ControlBlock&, OruCrypt_Bytes, OruCrypt_Bytes, int, std::span<uint8_t>)
{
    return ORUCRYPT_ERROR;
}

cryspr_ControlBlock* crysprFallback_CbCreate(const cryspr_Provider* provider, size_t maxPayload)
try {
    // Ownership stays here until release(), so the state is freed if the ring cannot be allocated.
    auto state = std::make_unique<cryspr_ControlBlock>();
    // The fallback operations reach the primitives through this pointer, so that they use whatever
    // the provider put in its table.
    state->provider = provider;
    state->ring.resize(RING_PAYLOADS * roundUpToBlock(maxPayload));
    return state.release();
} catch (const std::bad_alloc&) {
    return nullptr;
}

int crysprFallback_CbDestroy(cryspr_ControlBlock* state)
{
    // Takes ownership only to delete the state, with its keys and ring, on return.
    const std::unique_ptr<cryspr_ControlBlock> released(state);
    return ORUCRYPT_OK;
}

int crysprFallback_KekSetKey(cryspr_ControlBlock& state, bool encrypt, OruCrypt_Bytes key)
{
    return state.provider->aesSetKey(encrypt, key, state.kek);
}

int crysprFallback_SekSetKey(cryspr_ControlBlock& state, const ocrypt_KeyCtx& context, OruCrypt_Bytes key)
{
    // Counter mode runs the cipher forwards in both directions.
    const bool encrypt = context.transmit || context.mode == ocrypt_KeyCtx::Mode::AesCtr;
    // Each parity has its own schedule, so the sender can prepare the next key while the current
    // one is still encrypting.
    return state.provider->aesSetKey(encrypt, key, state.streamKeys[context.slot()]);
}

/// Fourteen bytes of salt with the packet index XORed into the last four, and two bytes that count the blocks.
cryspr_CounterBlock counterBlock(const ocrypt_KeyCtx& context, const void* prefix)
{
    // The last two bytes stay zero, so each packet starts at block 0. They can number 65536 blocks
    // of 16 bytes, or 1 MiB, before a carry would reach the packet index.
    cryspr_CounterBlock counter{};
    const uint32_t index = context.transport->readPki(prefix, true);
    // The index fills bytes 10 to 13, in the byte order in which readPki() returns it.
    std::memcpy(&counter[COUNTER_INDEX_OFFSET], &index, sizeof index);
    // Bytes 0 to 9 are still zero, so there the XOR simply copies the salt.
    for (size_t at = 0; at < COUNTER_NONCE_SIZE; ++at)
        counter[at] ^= context.salt.padded()[at];
    return counter;
}

int transform(bool encrypt, cryspr_ControlBlock& state, const ocrypt_KeyCtx& context, const ocrypt_PacketParts& packet,
              uint8_t* out)
{
    switch (context.mode) {
    case ocrypt_KeyCtx::Mode::AesCtr:
        return state.provider->aesCtrCipher(encrypt, state.streamKeys[context.slot()],
                                            counterBlock(context, packet.prefix), packet.payload, out);
    case ocrypt_KeyCtx::Mode::Clear:
        // The two areas are the same memory when the packet is handled in place, which memcpy does
        // not allow.
        std::memmove(out, packet.payload.data(), packet.payload.size());
        return ORUCRYPT_OK;
    default:
        return ORUCRYPT_ERROR;
    }
}

/// The next `size` bytes of the ring; empty if it is too small for them.
std::span<uint8_t> takeFromRing(cryspr_ControlBlock& state, size_t size)
{
    if (size > state.ring.size())
        return {};
    // A result must be contiguous, so a tail that is too short is skipped. With a ring of 8736
    // bytes and results of 1472, five end at 7360 and leave 1376; the sixth starts at 0 and
    // overwrites the first. Callers must be done with a slice by then.
    if (size > state.ring.size() - state.ringPosition)
        state.ringPosition = 0;
    const auto area = std::span(state.ring).subspan(state.ringPosition, size);
    state.ringPosition += size;
    return area;
}

int processPacket(bool encrypt, cryspr_ControlBlock& state, const ocrypt_KeyCtx& context,
                  const ocrypt_PacketParts& packet, OruCrypt_Bytes* out)
{
    // Without this a decrypted result could have size 0, which is also how takeFromRing() reports
    // failure.
    if (packet.payload.empty())
        return ORUCRYPT_ERROR;
    // The prefix stays where the caller has it, and out is left untouched.
    if (packet.inPlace)
        return transform(encrypt, state, context, packet, packet.inPlace);

    // An encrypted result is a whole packet, ready to send, while a decrypted one is the payload
    // alone. With length 0 the copy of the prefix below does nothing.
    const size_t prefixLength = encrypt ? context.transport->prefixLength : 0;
    const auto area = takeFromRing(state, prefixLength + packet.payload.size());
    if (area.empty() || transform(encrypt, state, context, packet, &area[prefixLength]) < 0)
        return ORUCRYPT_ERROR;
    std::memcpy(area.data(), packet.prefix, prefixLength);
    if (out)
        *out = area;
    return ORUCRYPT_OK;
}

int crysprFallback_StreamEncrypt(cryspr_ControlBlock& state, const ocrypt_KeyCtx& context,
                                 const ocrypt_PacketParts& packet, OruCrypt_Bytes* out)
{
    return processPacket(true, state, context, packet, out);
}

int crysprFallback_StreamDecrypt(cryspr_ControlBlock& state, const ocrypt_KeyCtx& context,
                                 const ocrypt_PacketParts& packet, OruCrypt_Bytes* out)
{
    return processPacket(false, state, context, packet, out);
}

} // namespace

// Overwrites the whole table, so a provider must call it before it puts in its own operations.
cryspr_Provider* crysprInit(cryspr_Provider* table)
{
    *table = {
        .prng = crysprStub_Prng,
        .aesSetKey = crysprStub_AES_SetKey,
        .aesEcbCipher = crysprStub_AES_EcbCipher,
        .aesCtrCipher = crysprStub_AES_CtrCipher,
        .sha1MsgDigest = crysprStub_SHA1_MsgDigest,
        .createState = crysprFallback_CbCreate,
        .destroyState = crysprFallback_CbDestroy,
        .kmPbkdf2 = crysprStub_KmPbkdf2,
        .kekSetKey = crysprFallback_KekSetKey,
        .kmWrap = crysprFallback_AES_WrapKey,
        .kmUnwrap = crysprFallback_AES_UnwrapKey,
        .sekSetKey = crysprFallback_SekSetKey,
        .streamEncrypt = crysprFallback_StreamEncrypt,
        .streamDecrypt = crysprFallback_StreamDecrypt,
    };
    return table;
}
