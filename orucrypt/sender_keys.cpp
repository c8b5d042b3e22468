// The sender's keys: making, announcing and rotating them.
//
// With refresh rate R and pre-announce P, counted in packets under the current key: after R - P the next key is made
// and announced together with the current one, after R it takes over, and P packets later the old one is forgotten.
#include "orucrypt/session.h"

using namespace orucrypt;
using Status = ocrypt_KeyCtx::Status;

namespace {

bool announcesBothKeys(const ocrypt_KeyCtx& context)
{
    return kmKeyFlags(context.message.view()) == KEY_BOTH;
}

int announceAlone(ocrypt_Session_str& session, ocrypt_KeyCtx& context)
{
    return context.hasKey() && announcesBothKeys(context) ? ocryptCtx_Tx_AsmKM(session, context, nullptr) : ORUCRYPT_OK;
}

/// Makes the salt and the key that the context has just been given ready for use.
int installFirstKey(ocrypt_Session_str& session, ocrypt_KeyCtx& context)
{
    if (session.provider->sekSetKey(*session.state, context, context.key.view()) < 0)
        return ORUCRYPT_ERROR;
    if (context.secret.type == ORUCRYPT_SECRET_PASSPHRASE && ocryptCtx_GenSecret(session, context) < 0)
        return ORUCRYPT_ERROR;
    if (ocryptCtx_Tx_AsmKM(session, context, nullptr) < 0 || announceAlone(session, session.other(context)) < 0)
        return ORUCRYPT_ERROR;
    context.status = Status::Keyed;
    context.packets = 1;
    return ORUCRYPT_OK;
}

void rotate(ocrypt_Session_str& session, OruCrypt_RotationGate gate)
{
    const uint64_t packets = session.active->packets;
    const ocrypt_KeyCtx& other = session.other(*session.active);

    // However overdue it is, the switch is never part of the step that makes the key: the announcement goes out first.
    if (other.status == Status::Keyed) {
        if (packets > session.refreshRate && gate.maySwitch)
            ocryptCtx_Tx_Switch(session);
        return;
    }
    if (other.status == Status::Retired && packets > session.preAnnounce)
        ocryptCtx_Tx_PostSwitch(session);

    // If no key can be made, the current one stays in use and the next step tries again.
    if (packets > session.refreshRate - session.preAnnounce && gate.mayAnnounce &&
        ocryptCtx_Tx_Refresh(session) == ORUCRYPT_OK)
        ocryptCtx_Tx_PreSwitch(session);
}

bool announcesPeriodically(const ocrypt_Session_str& session)
{
    return session.announcePeriod.count() != 0;
}

} // namespace

int ocryptCtx_Tx_Rekey(ocrypt_Session_str& session, ocrypt_KeyCtx& context)
{
    if (session.provider->prng(context.salt.reset(SALT_SIZE)) < 0 ||
        session.provider->prng(context.key.reset(context.configuredKeyLength)) < 0)
        return ORUCRYPT_ERROR;
    return installFirstKey(session, context);
}

int ocryptCtx_Tx_CloneKey(ocrypt_Session_str& session, ocrypt_KeyCtx& context, const ocrypt_Session_str& source)
{
    context.salt = source.activeOrEven().salt;
    context.key = source.activeOrEven().key;
    return installFirstKey(session, context);
}

int ocryptCtx_Tx_AsmKM(ocrypt_Session_str& session, ocrypt_KeyCtx& context, const Key* otherKey)
{
    context.message.clear();

    const size_t keyLength = context.key.size();
    KeyPair keys;
    const auto plain = keys.reset(otherKey ? 2 * keyLength : keyLength);
    const size_t ownOffset = otherKey ? context.slot() * keyLength : 0;
    std::copy_n(context.key.padded().begin(), keyLength, plain.subspan(ownOffset).begin());
    if (otherKey)
        std::copy_n(otherKey->padded().begin(), keyLength, plain.subspan(keyLength - ownOffset).begin());

    std::array<uint8_t, 2 * MAX_KEY_SIZE + KEY_WRAP_OVERHEAD> wrapped;
    if (session.provider->kmWrap(*session.state, wrapped.data(), plain) < 0)
        return ORUCRYPT_ERROR;
    const KmFields fields{
        .keyFlags = otherKey ? KEY_BOTH : context.parity,
        .keyLength = keyLength,
        .salt = context.salt.view(),
        .wrappedKeys = std::span(wrapped).first(plain.size() + KEY_WRAP_OVERHEAD),
    };
    writeKm(*session.transport, session.encapsulation, fields, context.message);
    return ORUCRYPT_OK;
}

int ocryptCtx_Tx_Refresh(ocrypt_Session_str& session)
{
    const ocrypt_KeyCtx& current = *session.active;
    ocrypt_KeyCtx& next = session.other(current);

    // Same secret, salt and length, so the KEK stays as it is.
    next.configuredKeyLength = current.configuredKeyLength;
    next.secret = current.secret;
    next.salt = current.salt;
    if (session.provider->prng(next.key.reset(current.key.size())) < 0 ||
        session.provider->sekSetKey(*session.state, next, next.key.view()) < 0 ||
        ocryptCtx_Tx_AsmKM(session, next, &current.key) < 0)
        return ORUCRYPT_ERROR;
    next.status = Status::Keyed;
    next.packets = 0;
    return ORUCRYPT_OK;
}

int ocryptCtx_Tx_PreSwitch(ocrypt_Session_str& session)
{
    ocrypt_KeyCtx& next = session.other(*session.active);
    next.announce = true;
    next.sendNow = true;
    if (announcesBothKeys(next))
        session.active->announce = false;
    return ORUCRYPT_OK;
}

int ocryptCtx_Tx_Switch(ocrypt_Session_str& session)
{
    session.active->status = Status::Retired;
    session.active = &session.other(*session.active);
    session.active->status = Status::Active;
    session.active->announce = true;
    return ORUCRYPT_OK;
}

int ocryptCtx_Tx_PostSwitch(ocrypt_Session_str& session)
{
    ocrypt_KeyCtx& previous = session.other(*session.active);
    previous.announce = false;
    previous.sendNow = false;
    previous.status = Status::SecretSet;
    previous.key.clear();
    announceAlone(session, *session.active);
    return ORUCRYPT_OK;
}

int ocryptCtx_Tx_ManageKM(ocrypt_Session_str& session, OruCrypt_RotationGate gate)
{
    rotate(session, gate);
    if (announcesPeriodically(session) &&
        std::chrono::steady_clock::now() > session.lastHandOut + session.announcePeriod) {
        for (ocrypt_KeyCtx& context : session.contexts)
            context.sendNow |= context.announce;
    }
    return ORUCRYPT_OK;
}

int ocryptCtx_Tx_InjectKM(ocrypt_Session_str& session, std::span<OruCrypt_Bytes> out)
{
    size_t count = 0;
    for (ocrypt_KeyCtx& context : session.contexts) {
        if (context.sendNow && count < out.size()) {
            out[count++] = context.message.view();
            context.sendNow = false;
        }
    }
    if (count > 0 && announcesPeriodically(session))
        session.lastHandOut = std::chrono::steady_clock::now();
    return static_cast<int>(count);
}
