// The AES key wrap of RFC 3394, over the provider's single-block cipher.
#include "orucrypt/provider.h"

using namespace orucrypt;

namespace {

constexpr size_t HALF_BLOCK = AES_BLOCK_BYTES / 2;
constexpr size_t ROUNDS = 6;

/// The RFC's register A.
using Check = std::array<uint8_t, HALF_BLOCK>;
constexpr Check INITIAL_VALUE{0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};

// XORs the step number into the end of the register, lowest byte last: step 300, or 0x012C,
// changes the last byte by 0x2C and the one before by 0x01. A second XOR with the same step undoes
// it.
void mixInStep(Check& check, uint64_t step)
{
    for (auto byte = check.rbegin(); step != 0; ++byte, step >>= 8)
        *byte ^= static_cast<uint8_t>(step);
}

/// Passes `check` and the half block at `half` through the cipher together, and puts the two halves back.
bool cipherStep(cryspr_ControlBlock& state, bool encrypt, Check& check, uint8_t* half)
{
    WipedBytes<2 * AES_BLOCK_BYTES> scratch;
    const auto blocks = scratch.reset(2 * AES_BLOCK_BYTES);
    const auto in = blocks.first(AES_BLOCK_BYTES);
    const auto out = blocks.last(AES_BLOCK_BYTES);
    // The inner copy returns the position behind the register, so the half block lands in bytes 8
    // to 15.
    std::copy_n(half, HALF_BLOCK, std::copy(check.begin(), check.end(), in.begin()));
    if (state.provider->aesEcbCipher(encrypt, state.kek, in, out.data()) < 0)
        return false;
    std::copy_n(out.begin(), HALF_BLOCK, check.begin());
    std::copy_n(out.begin() + HALF_BLOCK, HALF_BLOCK, half);
    return true;
}

} // namespace

int crysprFallback_AES_WrapKey(cryspr_ControlBlock& state, uint8_t* out, OruCrypt_Bytes in)
{
    if (in.empty() || in.size() % HALF_BLOCK != 0)
        return ORUCRYPT_ERROR;
    const size_t halves = in.size() / HALF_BLOCK;
    uint8_t* const data = out + HALF_BLOCK;
    std::copy(in.begin(), in.end(), data);

    Check check = INITIAL_VALUE;
    // Six passes over the half blocks, one per step: a 32-byte input has 4 halves and 24 steps,
    // and step 5 comes back to half 0.
    for (size_t step = 1; step <= ROUNDS * halves; ++step) {
        if (!cipherStep(state, true, check, data + (step - 1) % halves * HALF_BLOCK)) {
            // Halves that have not had their first step are still plain key bytes, so they must
            // not stay in the caller's buffer.
            wipe(data, in.size());
            return ORUCRYPT_ERROR;
        }
        mixInStep(check, step);
    }
    std::copy(check.begin(), check.end(), out);
    return ORUCRYPT_OK;
}

int crysprFallback_AES_UnwrapKey(cryspr_ControlBlock& state, uint8_t* out, OruCrypt_Bytes in)
{
    if (in.size() < 2 * HALF_BLOCK || in.size() % HALF_BLOCK != 0)
        return ORUCRYPT_ERROR;
    const size_t halves = in.size() / HALF_BLOCK - 1;
    Check check;
    std::copy_n(in.begin(), HALF_BLOCK, check.begin());
    std::copy(in.begin() + HALF_BLOCK, in.end(), out);

    bool ciphered = true;
    // The exact reverse of wrapping, with the mixing before the cipher: 4 halves start at step 24,
    // on half 3.
    for (size_t step = ROUNDS * halves; ciphered && step > 0; --step) {
        mixInStep(check, step);
        ciphered = cipherStep(state, false, check, out + (step - 1) % halves * HALF_BLOCK);
    }
    if (ciphered && check == INITIAL_VALUE)
        return ORUCRYPT_OK;
    // Reached when the cipher fails or the register does not come back to its initial value, as
    // with a wrong KEK; the output is then unusable.
    wipe(out, halves * HALF_BLOCK);
    return ORUCRYPT_ERROR;
}
