// The receiver's keys. Anyone can send a KM message, and the network can deliver a genuine one late, so a message is
// unwrapped and judged aside, and only then takes the place of anything.
#include "orucrypt/session.h"

#include <cstring>
#include <utility>

using namespace orucrypt;

namespace {

bool carries(const KmFields& fields, const ocrypt_KeyCtx& context)
{
    return (fields.keyFlags & context.parity) != 0;
}

OruCrypt_Bytes keyFor(const ocrypt_KeyCtx& context, const KmFields& fields, const KeyPair& keys)
{
    const size_t position = fields.keyFlags == KEY_BOTH ? context.slot() : 0;
    return keys.view().subspan(position * fields.keyLength, fields.keyLength);
}

bool holds(const ocrypt_KeyCtx& context, const KmFields& fields, OruCrypt_Bytes key)
{
    return context.hasKey() && context.key.equals(key) && context.salt.equals(fields.salt);
}

/// Keystream from a counter block that no packet reaches.
std::optional<uint64_t> checkValue(const cryspr_Provider& provider, OruCrypt_Bytes key)
{
    cryspr_CounterBlock counter;
    counter.fill(0xFF);
    cryspr_AesKey schedule;
    std::array<uint8_t, sizeof(uint64_t)> bytes{};
    if (provider.aesSetKey(true, key, schedule) < 0 ||
        provider.aesCtrCipher(true, schedule, counter, bytes, bytes.data()) < 0)
        return std::nullopt;
    uint64_t value;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

/// Installs the keys that are new, unless one of them has been here before: then the message is an old one.
int installKeys(ocrypt_Session_str& session, OruCrypt_Bytes message, const KmFields& fields, const KeyPair& keys)
{
    std::array<std::optional<uint64_t>, 2> newKeys;
    bool keepsAKey = false;
    for (const ocrypt_KeyCtx& context : session.contexts) {
        if (!carries(fields, context))
            continue;
        const OruCrypt_Bytes key = keyFor(context, fields, keys);
        if (holds(context, fields, key)) {
            keepsAKey = true;
            continue;
        }
        const auto check = newKeys[context.slot()] = checkValue(*session.provider, key);
        if (!check || session.installedKeys.contains(*check))
            return ORUCRYPT_ERROR;
    }

    // Each announcement repeats one key of the one before. A message that repeats none either follows announcements
    // that were lost, or is older than the history; once that has begun to forget, the two cannot be told apart.
    if (!keepsAKey && !session.installedKeys.complete())
        return ORUCRYPT_ERROR;

    for (ocrypt_KeyCtx& context : session.contexts) {
        if (const auto check = newKeys[context.slot()]) {
            if (ocryptCtx_Rx_Rekey(session, context, keyFor(context, fields, keys)) < 0)
                return ORUCRYPT_ERROR;
            context.salt.assign(fields.salt);
            session.installedKeys.add(*check);
        }
        if (carries(fields, context))
            context.message.assign(message);
    }
    return ORUCRYPT_OK;
}

int unwrapAndInstall(ocrypt_Session_str& session, OruCrypt_Bytes message, const KmFields& fields)
{
    KeyPair keys;
    uint8_t* const out = keys.reset(fields.wrappedKeys.size() - KEY_WRAP_OVERHEAD).data();
    if (session.provider->kmUnwrap(*session.state, out, fields.wrappedKeys) < 0)
        return ORUCRYPT_ERROR_WRONG_SECRET;
    return installKeys(session, message, fields, keys);
}

bool needsAnotherKek(ocrypt_Session_str& session, const KmFields& fields)
{
    return session.even().secret.type == ORUCRYPT_SECRET_PASSPHRASE &&
           (session.kekSource.keyLength != fields.keyLength || !session.kekSource.salt.equals(fields.salt));
}

/// Puts the KEK in use aside while the one for the message's salt is tried, and back again if that leads nowhere.
int installUnderAnotherKek(ocrypt_Session_str& session, OruCrypt_Bytes message, const KmFields& fields)
{
    ocrypt_KeyCtx trial = session.even();
    trial.salt.assign(fields.salt);
    trial.key.reset(fields.keyLength);

    cryspr_AesKey previousKek = std::exchange(session.state->kek, {});
    const auto previousSource = session.kekSource;
    const int result =
        ocryptCtx_GenSecret(session, trial) < 0 ? ORUCRYPT_ERROR : unwrapAndInstall(session, message, fields);
    if (result < 0) {
        session.state->kek = std::move(previousKek);
        session.kekSource = previousSource;
    }
    return result;
}

} // namespace

int ocryptCtx_Rx_Rekey(ocrypt_Session_str& session, ocrypt_KeyCtx& context, OruCrypt_Bytes key)
{
    if (session.provider->sekSetKey(*session.state, context, key) < 0)
        return ORUCRYPT_ERROR;
    context.key.assign(key);
    context.status = ocrypt_KeyCtx::Status::Keyed;
    return ORUCRYPT_OK;
}

int ocryptCtx_Rx_ParseKM(ocrypt_Session_str& session, OruCrypt_Bytes message)
{
    const auto fields = parseKm(message, session.encapsulation);
    if (!fields)
        return ORUCRYPT_ERROR;
    return needsAnotherKek(session, *fields) ? installUnderAnotherKek(session, message, *fields)
                                             : unwrapAndInstall(session, message, *fields);
}
